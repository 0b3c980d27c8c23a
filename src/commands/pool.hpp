#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace klarix {

// A pool for blocking work: it starts a thread whenever every thread is busy (up to a bound)
// and keeps idle threads for the next job. Jobs never wait behind a long scan or shred unless
// the bound is reached. Threads are detached from the caller's lifetime only at process exit:
// the destructor lets running jobs finish.
class BlockingPool {
public:
    explicit BlockingPool(std::size_t max_threads = 64);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void submit(std::function<void()> job);

private:
    void worker();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    std::size_t m_max;
    bool m_stopping = false;
};

}  // namespace klarix
