#include "commands/memory_overview.hpp"

#include <algorithm>
#include <unordered_map>

namespace klarix {

void to_json(Json& j, const TopApp& app) {
    j = Json::object();
    j["name"] = app.name;
    j["bytes"] = app.bytes;
    j["processes"] = app.processes;
}

void to_json(Json& j, const MemoryOverview& overview) {
    j = Json::object();
    j["total_bytes"] = overview.total_bytes;
    j["used_bytes"] = overview.used_bytes;
    j["available_bytes"] = overview.available_bytes;
    j["top_apps"] = overview.top_apps;
}

std::string program_name(std::string_view image_name) {
    constexpr std::string_view suffix = ".exe";
    while (image_name.ends_with(suffix)) image_name.remove_suffix(suffix.size());
    return std::string(image_name);
}

MemoryOverview summarize_memory(const std::optional<platform::MemoryFigures>& memory,
                                const std::vector<platform::ProcessMemory>& processes) {
    MemoryOverview overview;
    if (memory) {
        overview.total_bytes = memory->total_bytes;
        // A system that reports more available than it has cannot make used negative.
        overview.available_bytes = std::min(memory->available_bytes, memory->total_bytes);
        overview.used_bytes = overview.total_bytes - overview.available_bytes;
    }

    // The list keeps the order in which programs were first met, so equal sizes come out in
    // the system's process order rather than a hash table's.
    std::unordered_map<std::string, std::size_t> index;
    std::vector<TopApp>& apps = overview.top_apps;
    for (const auto& process : processes) {
        std::string name = program_name(process.image_name);
        auto [it, added] = index.try_emplace(name, apps.size());
        if (added) apps.push_back(TopApp{std::move(name), 0, 0});
        TopApp& app = apps[it->second];
        app.bytes += process.working_set_bytes;
        app.processes += 1;
    }
    std::stable_sort(apps.begin(), apps.end(),
                     [](const TopApp& a, const TopApp& b) { return a.bytes > b.bytes; });
    if (apps.size() > top_app_limit) apps.resize(top_app_limit);
    return overview;
}

MemoryOverview memory_overview() {
    return summarize_memory(platform::memory_figures(), platform::running_processes());
}

}  // namespace klarix
