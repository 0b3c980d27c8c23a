/*
 * Runs jobs from one queue on threads started when none is idle; m_lock guards all shared state
 * and is released while a job runs.
 */
#include "commands/pool.hpp"

namespace klarix {

// With 0 allowed, no thread would ever start.
BlockingPool::BlockingPool(std::size_t max_threads) : m_max(max_threads == 0 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() {
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads) t.join();
}

void BlockingPool::submit(std::function<void()> job) {
    std::lock_guard lock(m_lock);
    m_jobs.push_back(std::move(job));
    if (m_idle == 0 && m_threads.size() < m_max) {
        m_threads.emplace_back([this] { worker(); });
    } else {
        m_wake.notify_one();
    }
}

void BlockingPool::worker() {
    std::unique_lock lock(m_lock);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        --m_idle;
        // A stop still drains the queue: threads leave only once it is empty.
        if (m_jobs.empty()) return;  // stopping, nothing left
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace klarix
