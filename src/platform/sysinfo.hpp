#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_result.hpp"

// Figures about the machine as a whole: memory, the processes holding it, the system drive, the
// processors and the battery. Every call asks the system afresh; nothing is cached.
namespace klarix::platform {

struct MemoryFigures {
    std::uint64_t total_bytes = 0;      // physical memory
    std::uint64_t available_bytes = 0;  // available for use now
};

// nullopt when the system does not answer.
std::optional<MemoryFigures> memory_figures();

struct ProcessMemory {
    std::string image_name;  // as the system names the program (UTF-8), e.g. "notepad.exe"
    std::uint64_t working_set_bytes = 0;
    std::uint32_t process_id = 0;
};

// Every running process the system lets us see, in no particular order. Processes that end
// while they are listed, and kernel threads (which hold no memory of their own), are left out.
std::vector<ProcessMemory> running_processes();

// As `df` and Explorer count them: used = total - free, where free includes the blocks the file
// system keeps back for the administrator (Linux) or that a quota withholds from this user
// (Windows); those are `reserved_bytes`, and what the user can still write is `free_bytes`.
struct DiskSpace {
    std::string root;  // "C:\" or "/"
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;      // available to the current user
    std::uint64_t used_bytes = 0;      // taken by files and the file system's own records
    std::uint64_t reserved_bytes = 0;  // free, yet not available to the current user
};

// The figures from the counts a file system reports: all its bytes, the bytes not in use, and the
// part of those the current user may use. Counts that contradict each other are clamped.
DiskSpace disk_space_from(std::string root, std::uint64_t total, std::uint64_t free_for_anyone,
                          std::uint64_t available);

// The drive the system runs from.
OsResult<DiskSpace> system_disk_space();

// Time the processors spent since start, in the system's own ticks, summed over all of them.
struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
};

std::optional<CpuTimes> cpu_times();

// The logical processors this process may run on: fewer than the machine has when it is confined
// to some of them (taskset, a container's CPU set, a job object). At least 1.
std::size_t usable_processors();

struct PowerStatus {
    std::optional<unsigned> battery_percent;  // nullopt without a battery
    bool on_battery = false;                  // running from the battery, not from mains
};

PowerStatus power_status();

}  // namespace klarix::platform
