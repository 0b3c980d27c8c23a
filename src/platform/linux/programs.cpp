/*
 * Looks for an executable by bare name in a colon-separated folder list, which the caller passes
 * in, so the PATH read here is only one possible source. It also answers whether a path exists and
 * supplies default startup folders.
 */
#include "platform/programs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace klarix::platform {

std::string program_search_path() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "";
}

std::optional<std::string> find_program(std::string_view name, std::string_view search_path) {
    if (name.empty() || name.find('/') != name.npos) return std::nullopt;
    while (true) {
        // With "/usr/bin:/bin", the first pass takes "/usr/bin" and leaves "/bin"; the second
        // finds no colon, takes the rest and ends the loop.
        auto end = search_path.find(':');
        std::string_view folder = search_path.substr(0, end);
        // An empty entry would mean the current folder, which is not where a desktop session
        // looks for the programs it starts.
        if (!folder.empty()) {
            std::string candidate = std::string(folder) + "/" + std::string(name);
            struct stat info {};
            if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (end == search_path.npos) break;
        search_path.remove_prefix(end + 1);
    }
    return std::nullopt;
}

bool path_exists(std::string_view path) {
    if (path.empty()) return false;
    struct stat info {};
    return stat(std::string(path).c_str(), &info) == 0;
}

StartupFolders startup_folders() { return {}; }

}  // namespace klarix::platform
