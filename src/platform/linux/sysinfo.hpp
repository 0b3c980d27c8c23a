#pragma once

#include <filesystem>

#include "platform/sysinfo.hpp"

// The readers behind platform/sysinfo.hpp, with the folders they read as parameters, so that
// tests can hand them a made-up /proc or /sys tree.
namespace klarix::platform::linux_sysinfo {

std::optional<MemoryFigures> memory_figures_from(const std::filesystem::path& meminfo);
std::vector<ProcessMemory> running_processes_from(const std::filesystem::path& proc);
std::optional<CpuTimes> cpu_times_from(const std::filesystem::path& stat);
PowerStatus power_status_from(const std::filesystem::path& power_supply);

}  // namespace klarix::platform::linux_sysinfo
