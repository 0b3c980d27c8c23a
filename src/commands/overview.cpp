#include "commands/overview.hpp"

#include <stdexcept>
#include <thread>

#include "platform/system.hpp"

namespace klarix {

void to_json(Json& j, const SystemOverview& overview) {
    j = Json::object();
    j["disk_root"] = overview.disk_root;
    j["disk_total_bytes"] = overview.disk_total_bytes;
    j["disk_free_bytes"] = overview.disk_free_bytes;
    j["cpu_percent"] = overview.cpu_percent;
    j["battery_percent"] =
        overview.battery_percent ? Json(*overview.battery_percent) : Json(nullptr);
    j["on_battery"] = overview.on_battery;
}

unsigned busy_percent(const platform::CpuTimes& before, const platform::CpuTimes& after) {
    if (after.total <= before.total || after.busy < before.busy) return 0;
    std::uint64_t total = after.total - before.total;
    std::uint64_t busy = std::min(after.busy - before.busy, total);
    // Rounded to the nearest whole percent.
    return static_cast<unsigned>((busy * 200 + total) / (total * 2));
}

SystemOverview system_overview() {
    SystemOverview overview;
    auto disk = platform::system_disk_space();
    if (!disk) {
        throw std::runtime_error("the system drive cannot be measured: " +
                                 platform::system_error_text(disk.error().code));
    }
    overview.disk_root = disk->root;
    overview.disk_total_bytes = disk->total_bytes;
    overview.disk_free_bytes = std::min(disk->free_bytes, disk->total_bytes);

    auto before = platform::cpu_times();
    std::this_thread::sleep_for(cpu_sample_time);
    auto after = platform::cpu_times();
    if (before && after) overview.cpu_percent = busy_percent(*before, *after);

    auto power = platform::power_status();
    overview.battery_percent = power.battery_percent;
    overview.on_battery = power.on_battery;
    return overview;
}

}  // namespace klarix
