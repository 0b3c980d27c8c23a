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

// What cleaning a category does: remove the files its roots hold, or empty the user's Trash
// (Recycle Bin) for good.
enum class CategoryKind { Files, Trash };

// "files" or "trash".
std::string_view kind_text(CategoryKind kind);

// Whether the page ticks a category before the user chose.
enum class Default { Selected, NotSelected };

// The folder a pattern is relative to, resolved for the current user when the catalogue is
// expanded. On Linux LocalAppData is $XDG_CACHE_HOME, RoamingAppData $XDG_CONFIG_HOME and
// DataHome $XDG_DATA_HOME (Windows has no DataHome).
enum class BaseFolder {
    Temp,
    LocalAppData,
    RoamingAppData,
    Downloads,
    Profile,
    FileSystemRoot,
    DataHome
};

struct FolderPattern {
    BaseFolder base;
    // Components separated by "/", a component may hold "*"; empty means the base itself.
    std::string_view pattern;
    // Empty: the whole tree below each folder found. Otherwise a name pattern (may hold "*"):
    // only the files directly in the folder whose names match, nothing below it. This is how a
    // rule takes a few files out of a folder that is not junk as a whole (the home folder).
    std::string_view files = {};
    // Names the "*" components do not take: folders another category of the catalogue
    // already covers, so that no byte is counted by two categories.
    std::vector<std::string_view> except = {};
};

struct CleaningRule {
    std::string_view id;
    std::string_view name;
    std::string_view description;
    CategoryGroup group;
    std::vector<FolderPattern> patterns;
    std::uint64_t min_age_hours;
    Default selection = Default::Selected;
    CategoryKind kind = CategoryKind::Files;
};

// The fixed catalogues, in their observable order: the one for Windows' known folders and the
// one for a freedesktop Linux system. Both open with the same eleven categories (same ids,
// names, groups and ages); the categories after them are each platform's own.
const std::vector<CleaningRule>& windows_catalogue();
const std::vector<CleaningRule>& freedesktop_catalogue();
const std::vector<CleaningRule>& catalogue(platform::FolderLayout layout);

// How many categories both catalogues open with.
constexpr std::size_t shared_category_count = 11;

}  // namespace klarix::rules
