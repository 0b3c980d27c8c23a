/*
 * Works out where the user's folders are from the environment, the account database and the
 * user-dirs.dirs file. The home folder is found first, because the XDG defaults build on it; the
 * configuration folder comes next, because user-dirs.dirs is read from there. A folder that cannot
 * be determined stays empty, and what depends on it is left out or empty as well.
 */
#include "platform/folders.hpp"
#include "platform/linux/name_text.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace klarix::platform {
namespace {

std::optional<Path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    // An empty value fails this test too, so it counts as unset.
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return Path(value);
}

std::optional<Path> home_folder() {
    if (auto home = absolute_env("HOME")) return home;
    // Without $HOME, the account database still knows where the user lives.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when there is no fixed limit, hence the fallback size. The record's
    // strings point into this buffer, so the Path is made before it goes away.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd record{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &record, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return Path(found->pw_dir);
    return std::nullopt;
}

// $XDG_<name>_HOME when it is absolute (the basedir rules ignore relative values), else the
// default below the home folder.
std::optional<Path> xdg_home(const char* variable, const std::optional<Path>& home,
                             const char* fallback) {
    if (auto value = absolute_env(variable)) return value;
    if (!home) return std::nullopt;
    return *home / fallback;
}

// One entry of user-dirs.dirs: XDG_DOWNLOAD_DIR="$HOME/Downloads". Only "$HOME/..." and
// absolute values are valid there; anything else is ignored as the format says.
std::optional<Path> user_dir(const std::optional<Path>& config, const std::optional<Path>& home,
                             const std::string& key) {
    // A missing file needs no check of its own: the first getline fails and nothing is found.
    if (!config) return std::nullopt;
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    std::optional<Path> found;
    while (std::getline(in, line)) {
        auto start = line.find_first_not_of(" \t");
        // Comparing the "=" along with the key keeps a longer key with the same beginning from
        // matching.
        if (start == std::string::npos || line.compare(start, key.size() + 1, key + "=") != 0)
            continue;
        std::string value = line.substr(start + key.size() + 1);
        if (value.size() < 2 || value.front() != '"') continue;
        auto close = value.find('"', 1);
        if (close == std::string::npos) continue;
        value = value.substr(1, close - 1);
        if (value.starts_with("$HOME")) {
            if (!home) continue;
            std::string rest = value.substr(5);
            // What follows $HOME must be empty or start with a slash: with the home "/srv/u",
            // "$HOME/Music" gives "/srv/u/Music", while "$HOMEWORK/x" leaves "WORK/x" and is
            // skipped.
            if (!rest.empty() && rest.front() != '/') continue;
            found = Path(home->native() + rest);
        } else if (!value.empty() && value.front() == '/') {
            found = Path(value);
        }
    }
    // The loop does not stop at the first match, so the last valid line for the key wins.
    return found;
}

}  // namespace

FolderLayout folder_layout() { return FolderLayout::Freedesktop; }

UserFolders user_folders() {
    UserFolders folders;
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one.
    folders.temp = Path(tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp");
    auto home = home_folder();
    folders.profile = home;
    auto config = xdg_home("XDG_CONFIG_HOME", home, ".config");
    folders.roaming_app_data = config;
    // The cache folder takes this role on Linux, while the configuration folder fills
    // roaming_app_data.
    folders.local_app_data = xdg_home("XDG_CACHE_HOME", home, ".cache");
    folders.documents = user_dir(config, home, "XDG_DOCUMENTS_DIR");
    folders.desktop = user_dir(config, home, "XDG_DESKTOP_DIR");
    // The desktop is the one user folder with a default when the file does not name it.
    if (!folders.desktop && home) folders.desktop = *home / "Desktop";
    folders.downloads = user_dir(config, home, "XDG_DOWNLOAD_DIR");
    folders.pictures = user_dir(config, home, "XDG_PICTURES_DIR");
    folders.videos = user_dir(config, home, "XDG_VIDEOS_DIR");
    folders.music = user_dir(config, home, "XDG_MUSIC_DIR");
    folders.file_system_root = Path("/");
    folders.system_protected = {"/", "/usr", "/etc", "/var", "/home"};
    folders.data_home = xdg_home("XDG_DATA_HOME", home, ".local/share");
    if (folders.data_home) folders.system_protected.push_back(*folders.data_home);
    // The trash and Klarix's own configuration are listed under the resolved XDG folders, so a
    // changed XDG_DATA_HOME or XDG_CONFIG_HOME moves these entries along.
    if (folders.data_home) folders.never_cleaned.push_back(*folders.data_home / "Trash");
    if (config) folders.never_cleaned.push_back(*config / "klarix");
    return folders;
}

Path path_from_utf8(std::string_view text) { return Path(name_bytes_from_text(text)); }

}  // namespace klarix::platform
