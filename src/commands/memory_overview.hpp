#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "platform/sysinfo.hpp"

namespace klarix {

// One program and the memory its processes hold together.
struct TopApp {
    std::string name;
    std::uint64_t bytes = 0;
    std::uint32_t processes = 0;
};

struct MemoryOverview {
    std::uint64_t total_bytes = 0;
    std::uint64_t used_bytes = 0;
    std::uint64_t available_bytes = 0;
    std::vector<TopApp> top_apps;
};

void to_json(Json& j, const TopApp& app);
void to_json(Json& j, const MemoryOverview& overview);

// How many programs the overview lists.
constexpr std::size_t top_app_limit = 12;

// A process's image name as the program's name: every trailing ".exe" removed, matched exactly
// (case-sensitive), so "a.exe.exe" gives "a" and "SETUP.EXE" stays as it is.
std::string program_name(std::string_view image_name);

// Adds up the processes by program name and keeps the programs holding most memory, largest
// first. Without memory figures all three sizes are 0; the programs are still listed.
MemoryOverview summarize_memory(const std::optional<platform::MemoryFigures>& memory,
                                const std::vector<platform::ProcessMemory>& processes);

// The overview of this machine now.
MemoryOverview memory_overview();

}  // namespace klarix
