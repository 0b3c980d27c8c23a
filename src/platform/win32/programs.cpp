// windows.h must come first: the shell headers build on it.
// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include "platform/programs.hpp"

#include <memory>

#include "platform/win32/text.hpp"

namespace klarix::platform {

std::string program_search_path() {
    DWORD length = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (length == 0) return {};
    std::wstring path(length, L'\0');
    length = GetEnvironmentVariableW(L"PATH", path.data(), length);
    path.resize(length);
    return win32::to_utf8(path);
}

std::optional<std::string> find_program(std::string_view name, std::string_view search_path) {
    if (name.empty() || name.find_first_of("\\/:") != name.npos) return std::nullopt;
    std::wstring wide_name = win32::to_wide(name);
    std::wstring wide_path = win32::to_wide(search_path);
    // SearchPathW with an explicit path looks only there (not in the current folder), and adds
    // ".exe" to a name without an extension, as starting the program would.
    wchar_t found[MAX_PATH * 4];
    DWORD length = SearchPathW(wide_path.c_str(), wide_name.c_str(), L".exe",
                               static_cast<DWORD>(std::size(found)), found, nullptr);
    if (length == 0 || length >= std::size(found)) return std::nullopt;
    DWORD attributes = GetFileAttributesW(found);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::nullopt;
    return win32::to_utf8(std::wstring_view(found, length));
}

bool path_exists(std::string_view path) {
    if (path.empty()) return false;
    std::wstring wide = win32::to_wide(path);
    // Opening with no access and backup semantics returns metadata for files and folders
    // alike and follows links, like the metadata query of the standard library.
    HANDLE handle =
        CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(handle, &info) != FALSE;
    CloseHandle(handle);
    return ok;
}

namespace {

struct CoTaskFree {
    void operator()(wchar_t* p) const { CoTaskMemFree(p); }
};

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    wchar_t* raw = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
    // The buffer must be freed even when the lookup failed.
    std::unique_ptr<wchar_t, CoTaskFree> path(raw);
    if (FAILED(hr) || !path) return std::nullopt;
    return std::filesystem::path(std::wstring(path.get()));
}

}  // namespace

StartupFolders startup_folders() {
    return {known_folder(FOLDERID_Startup), known_folder(FOLDERID_CommonStartup)};
}

}  // namespace klarix::platform
