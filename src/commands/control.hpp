#pragma once

#include <algorithm>
#include <atomic>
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
};

}  // namespace klarix
