#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "platform/sysinfo.hpp"

namespace klarix {

// The dashboard's figures of this machine, measured, never estimated.
struct SystemOverview {
    std::string disk_root;
    std::uint64_t disk_total_bytes = 0;
    std::uint64_t disk_free_bytes = 0;  // available to the current user
    unsigned cpu_percent = 0;
    std::optional<unsigned> battery_percent;  // null without a battery
    bool on_battery = false;
};

void to_json(Json& j, const SystemOverview& overview);

// How long the processors are watched for the CPU figure.
constexpr std::chrono::milliseconds cpu_sample_time{250};

// The whole percent of processor time that was busy between two readings; 0 when no time
// passed between them.
unsigned busy_percent(const platform::CpuTimes& before, const platform::CpuTimes& after);

// Measures the machine now; takes cpu_sample_time. Throws when the system drive cannot be
// measured, as there is then nothing honest to show.
SystemOverview system_overview();

}  // namespace klarix
