#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "platform/sysinfo.hpp"

namespace klarix {

// The dashboard's figures of this machine, measured, never estimated.
struct SystemOverview {
    std::string disk_root;
    std::uint64_t disk_total_bytes = 0;
    std::uint64_t disk_free_bytes = 0;  // available to the current user
    std::uint64_t disk_used_bytes = 0;  // total - free, as `df` and Explorer count it
    std::uint64_t disk_reserved_bytes = 0;  // free, yet kept back from the current user
    unsigned cpu_percent = 0;
    std::optional<unsigned> battery_percent;  // null without a battery
    bool on_battery = false;
};

void to_json(Json& j, const SystemOverview& overview);

// How long each processor reading spans. Short samples taken when a screen opens mostly
// measure the opening itself; a running sample of a second or more shows what the machine does.
constexpr std::chrono::milliseconds cpu_sample_period{1000};

// The whole percent of processor time that was busy between two readings; 0 when no time
// passed between them.
unsigned busy_percent(const platform::CpuTimes& before, const platform::CpuTimes& after);

// Keeps a running figure of how busy the processors are: from the first request on, a thread
// of its own reads the processor times once per period and keeps the share of the last whole
// period. Requests answer at once with that figure; only the very first waits for one period.
// The thread stops when the sampler goes.
class CpuSampler {
  public:
    using Reader = std::function<std::optional<platform::CpuTimes>()>;

    explicit CpuSampler(std::chrono::milliseconds period = cpu_sample_period,
                        Reader read = platform::cpu_times);
    ~CpuSampler();
    CpuSampler(const CpuSampler&) = delete;
    CpuSampler& operator=(const CpuSampler&) = delete;

    // The busy percent of the last whole period; nullopt when the system gave no readings.
    std::optional<unsigned> percent();

  private:
    void run();

    std::chrono::milliseconds m_period;
    Reader m_read;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_started = false;
    bool m_stopping = false;
    std::uint64_t m_rounds = 0;  // periods completed, whether or not their reading worked
    std::optional<unsigned> m_latest;
    std::thread m_thread;
};

// Measures the machine now, the processors from `cpu`'s running sample. Throws when the system
// drive cannot be measured, as there is then nothing honest to show.
SystemOverview system_overview(CpuSampler& cpu);

}  // namespace klarix
