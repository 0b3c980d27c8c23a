/*
 * Supplies the Linux values for folders to protect, the places to look for system tools and the
 * environment to run them in, and measures free space.
 */
#include "platform/system_folders.hpp"

#include <sys/statvfs.h>

namespace klarix::platform {

SystemFolders system_folders() {
    SystemFolders folders;
    folders.file_system_root = "/";
    folders.protected_folders = {"/",         "/usr",      "/etc",     "/var",
                                 "/home",     "/root",     "/boot",    "/opt",
                                 "/srv",      "/tmp",      "/run",     "/var/lib",
                                 "/var/cache", "/var/log", "/var/lib/systemd",
                                 "/var/cache/apt", "/var/log/journal", "/var/lib/snapd",
                                 "/var/lib/flatpak"};
    folders.tool_folders = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
    return folders;
}

std::optional<std::vector<std::string>> tool_environment(
    const std::vector<std::filesystem::path>& tool_folders) {
    std::string path = "PATH=";
    // Order is kept, so earlier folders win: "/usr/bin" and "/bin" give "PATH=/usr/bin:/bin".
    for (std::size_t i = 0; i < tool_folders.size(); ++i)
        path += (i == 0 ? "" : ":") + tool_folders[i].string();
    // The C locale keeps the tools' output untranslated.
    return std::vector<std::string>{path, "LC_ALL=C", "LANG=C", "HOME=/root"};
}

std::optional<std::uint64_t> free_bytes_at(const std::filesystem::path& path) {
    struct statvfs figures {};
    if (statvfs(path.c_str(), &figures) != 0) return std::nullopt;
    // Counts only blocks open to ordinary users, without root's reserve; the cast comes first so
    // the product is computed in 64 bits.
    return static_cast<std::uint64_t>(figures.f_bavail) * figures.f_frsize;
}

}  // namespace klarix::platform
