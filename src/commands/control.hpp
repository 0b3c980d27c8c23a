#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "commands/settings.hpp"

namespace klarix {

// Stop requests for one kind of long command. Each run takes a flag of its own; a stop request
// raises the flags of every run of that kind going on at that moment, and none of later runs.
class Cancellation {
  public:
    using Flag = std::shared_ptr<std::atomic<bool>>;

    Flag start() {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(m_lock);
        std::erase_if(m_running, [](const std::weak_ptr<std::atomic<bool>>& f) { return f.expired(); });
        m_running.push_back(flag);
        return flag;
    }

    // A flag registered by start() from the command's on_accept, taken by its body; a body
    // called without one (tests calling it directly) starts its own.
    Flag accepted(const std::shared_ptr<void>& token) {
        if (token) return std::static_pointer_cast<std::atomic<bool>>(token);
        return start();
    }

    // The number of runs that were asked to stop.
    std::size_t cancel_all() {
        std::lock_guard lock(m_lock);
        std::size_t stopped = 0;
        for (auto& weak : m_running)
            if (auto flag = weak.lock()) {
                flag->store(true);
                ++stopped;
            }
        m_running.clear();
        return stopped;
    }

  private:
    std::mutex m_lock;
    std::vector<std::weak_ptr<std::atomic<bool>>> m_running;
};

// What the commands of one process share: the settings file and the stop requests. Made once
// with the command table and held by the commands that use it.
struct Session {
    settings::Store settings{settings::system_app_folder};
    Cancellation scans;
    Cancellation cleans;
    Cancellation duplicate_searches;
    // Raised while the person holds the duplicate search; each search starts unheld.
    std::atomic<bool> duplicate_search_paused{false};
};

}  // namespace klarix
