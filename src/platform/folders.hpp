#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.hpp"  // path_text

namespace klarix::platform {

using Path = std::filesystem::path;

// Which catalogue of junk locations fits this system: Windows' known folders, or the
// freedesktop (XDG) folders of a Linux desktop.
enum class FolderLayout { Windows, Freedesktop };
FolderLayout folder_layout();

// The folders the cleaning rules are relative to, and the folders that must never be walked as
// a whole. Commands read them from the system with user_folders(); tests build their own so a
// scratch tree can stand in for the user's folders.
struct UserFolders {
    // The temporary folder exactly as the system reports it (Windows: with its trailing
    // backslash).
    std::optional<Path> temp;
    std::optional<Path> profile;
    std::optional<Path> documents;
    std::optional<Path> desktop;
    std::optional<Path> downloads;
    std::optional<Path> pictures;
    std::optional<Path> videos;
    std::optional<Path> music;
    // Windows: FOLDERID_RoamingAppData and FOLDERID_LocalAppData; Linux: $XDG_CONFIG_HOME and
    // $XDG_CACHE_HOME.
    std::optional<Path> roaming_app_data;
    std::optional<Path> local_app_data;
    // Linux: $XDG_DATA_HOME, which holds the home Trash; none on Windows.
    std::optional<Path> data_home;
    // The base of absolute patterns ("/" on Linux; none on Windows).
    std::optional<Path> file_system_root;
    // System folders protected in addition to the user's own (Windows: %SystemRoot%,
    // %ProgramFiles%, %ProgramFiles(x86)%, %ProgramData%; Linux: /, /usr, /etc, /var, /home,
    // $XDG_DATA_HOME).
    std::vector<Path> system_protected;
    // Folders no place to clean may be, hold or lie inside: the Trash (Recycle Bin), whose
    // clean is its own, and Klarix's own folder with the settings and the undo record.
    std::vector<Path> never_cleaned;
};

// Reads the current user's folders now. Whatever cannot be resolved stays empty.
UserFolders user_folders();

// A path from UTF-8 text (pattern components, names from the page).
Path path_from_utf8(std::string_view text);

}  // namespace klarix::platform
