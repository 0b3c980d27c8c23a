#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace klarix::platform {

// The process's program search path (PATH), in UTF-8.
std::string program_search_path();

// Finds a program named without a folder along `search_path` (PATH form of this system:
// entries separated by ':' on Linux, ';' on Windows, where the usual program extensions are
// tried too), as the system would when starting it. Nothing when no folder holds it.
std::optional<std::string> find_program(std::string_view name, std::string_view search_path);

// True when the system returns metadata for the path, following links; a file and a folder
// both count. Any failure (absent, access refused, empty path) counts as not existing.
bool path_exists(std::string_view path);

// The folders whose files the system opens at sign-in: Windows' Startup folders of the current
// user (FOLDERID_Startup) and of all users (FOLDERID_CommonStartup), in that order, each only
// when the system names it. None on Linux, which starts its autostart entries instead.
struct StartupFolders {
    std::optional<std::filesystem::path> user;
    std::optional<std::filesystem::path> all_users;
};
StartupFolders startup_folders();

}  // namespace klarix::platform
