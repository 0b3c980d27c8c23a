#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The system's own folders, as a program run by the administrator finds them: from the system
// itself, never from the environment, which the caller of such a program could set.
namespace klarix::platform {

struct SystemFolders {
    // Linux: "/"; none on Windows.
    std::optional<std::filesystem::path> file_system_root;
    // Windows: the Windows folder, its System32 folder, ProgramData and the root of the drive
    // Windows runs from; none on Linux.
    std::optional<std::filesystem::path> windows;
    std::optional<std::filesystem::path> system32;
    std::optional<std::filesystem::path> program_data;
    std::optional<std::filesystem::path> system_drive;
    // Folders never walked or removed as a whole, whatever an item says: the system's own
    // (Linux: /, /usr, /var, /var/lib ...; Windows: the drive's root, Windows, System32,
    // Program Files, ProgramData, Users).
    std::vector<std::filesystem::path> protected_folders;
    // Where the system's tools are looked for, in this order (Linux: /usr/sbin, /usr/bin,
    // /sbin, /bin; Windows: System32).
    std::vector<std::filesystem::path> tool_folders;
};

SystemFolders system_folders();

// The environment a system tool runs in, so that what it does and prints does not depend on the
// caller's: on Linux a search path of `tool_folders` only and the C locale (its output is read);
// on Windows the one the system gave this process (DISM needs its system variables).
std::optional<std::vector<std::string>> tool_environment(
    const std::vector<std::filesystem::path>& tool_folders);

// Bytes free to the caller on the volume holding `path`; nothing when the system does not say.
std::optional<std::uint64_t> free_bytes_at(const std::filesystem::path& path);

}  // namespace klarix::platform
