#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.hpp"

namespace klarix::rules {

using platform::Path;

enum class CategoryGroup { System, Browsers, Apps, Developer };

// "system", "browsers", "apps" or "developer".
std::string_view group_text(CategoryGroup group);

// The folder a pattern is relative to, resolved for the current user when the catalogue is
// expanded. On Linux LocalAppData is $XDG_CACHE_HOME and RoamingAppData $XDG_CONFIG_HOME.
enum class BaseFolder { Temp, LocalAppData, RoamingAppData, Downloads, Profile, FileSystemRoot };

struct FolderPattern {
    BaseFolder base;
    // Components separated by "/", a component may hold "*"; empty means the base itself.
    std::string_view pattern;
};

struct CleaningRule {
    std::string_view id;
    std::string_view name;
    std::string_view description;
    CategoryGroup group;
    std::vector<FolderPattern> patterns;
    std::uint64_t min_age_hours;
};

// The fixed catalogues, in their observable order: the one for Windows' known folders and the
// one for a freedesktop Linux system (same ids, names, descriptions, groups and ages).
const std::vector<CleaningRule>& windows_catalogue();
const std::vector<CleaningRule>& freedesktop_catalogue();
const std::vector<CleaningRule>& catalogue(platform::FolderLayout layout);

}  // namespace klarix::rules
