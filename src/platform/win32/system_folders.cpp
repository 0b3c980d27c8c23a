// windows.h must come first: the shell headers build on it.
// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include "platform/system_folders.hpp"

#include <string>

namespace klarix::platform {
namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    wchar_t* text = nullptr;
    std::optional<std::filesystem::path> folder;
    // KF_FLAG_DONT_VERIFY gives the path without checking that the folder exists, so a result here
    // is no proof of one on disk.
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &text)) && text != nullptr)
        folder = std::filesystem::path(text);
    // The buffer is the caller's to free even when the call fails; a null pointer is accepted. The
    // path above holds its own copy.
    CoTaskMemFree(text);
    return folder;
}

// Calls get twice: first for the size, then for the text. The first result counts the terminating
// null and the second does not, so "C:\Windows" gives 11, then 10, and the resize drops the spare
// character.
template <class Get>
std::optional<std::filesystem::path> system_text(Get get) {
    UINT length = get(nullptr, 0);
    if (length == 0) return std::nullopt;
    std::wstring text(length, L'\0');
    length = get(text.data(), length);
    // A result as large as the buffer means the text no longer fitted and was not written, so it
    // is treated as a failure.
    if (length == 0 || length >= text.size()) return std::nullopt;
    text.resize(length);
    return std::filesystem::path(text);
}

}  // namespace

SystemFolders system_folders() {
    SystemFolders folders;
    // Both come from the system's own record, not from %SystemRoot%.
    folders.windows = system_text(GetWindowsDirectoryW);
    folders.system32 = system_text(GetSystemDirectoryW);
    folders.program_data = known_folder(FOLDERID_ProgramData);
    // The root of "C:\Windows" is "C:\". This has to be set before the loop below, which collects
    // it with the others and skips folders that were not found.
    if (folders.windows) folders.system_drive = folders.windows->root_path();
    for (const auto* folder : {&folders.system_drive, &folders.windows, &folders.system32,
                               &folders.program_data})
        if (*folder) folders.protected_folders.push_back(**folder);
    for (const auto& id : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86, FOLDERID_UserProfiles,
                           FOLDERID_Public})
        if (auto folder = known_folder(id)) folders.protected_folders.push_back(*folder);
    if (folders.windows) {
        for (const char* below : {"WinSxS", "SoftwareDistribution", "Logs", "ServiceProfiles",
                                  "Installer"})
            folders.protected_folders.push_back(*folders.windows / below);
    }
    if (folders.system32) folders.tool_folders.push_back(*folders.system32);
    return folders;
}

std::optional<std::vector<std::string>> tool_environment(
    const std::vector<std::filesystem::path>&) {
    return std::nullopt;
}

// The first output is what the calling user may use, which under a disk quota can be less than the
// free space of the volume.
std::optional<std::uint64_t> free_bytes_at(const std::filesystem::path& path) {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return std::nullopt;
    return available.QuadPart;
}

}  // namespace klarix::platform
