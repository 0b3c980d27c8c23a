// windows.h must come first: the shell headers build on it.
// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include "platform/folders.hpp"

#include <memory>

#include "platform/win32/text.hpp"

namespace klarix::platform {
namespace {

// Looks up the Windows folders that belong to the user and to the system, and turns text into
// paths. user_folders gathers its answers from three sources: the shell's known folders, the
// process environment and the system's temp path query. A lookup that fails gives an empty
// optional instead of an error, so one folder that cannot be found does not stop the others from
// being filled in. Nothing is cached here: a later call asks the system again.
struct CoTaskFree {
    void operator()(wchar_t* p) const { CoTaskMemFree(p); }
};

std::optional<Path> known_folder(REFKNOWNFOLDERID id) {
    wchar_t* raw = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
    // The buffer must be freed even when the lookup failed.
    std::unique_ptr<wchar_t, CoTaskFree> path(raw);
    if (FAILED(hr) || !path) return std::nullopt;
    return Path(std::wstring(path.get()));
}

std::optional<Path> environment(const wchar_t* name) {
    // With no buffer the call returns the size including the terminating null; the second call
    // returns the length without it. For "C:\Windows" needed is 11 and length is 10, so the resize
    // drops the null.
    DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::wstring value(needed, L'\0');
    DWORD length = GetEnvironmentVariableW(name, value.data(), needed);
    // A length of needed or more means the variable grew between the two calls and did not fit. A
    // variable set to an empty value ends here too, with length 0, and counts as not set.
    if (length == 0 || length >= needed) return std::nullopt;
    value.resize(length);
    return Path(value);
}

using TempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W where kernel32 has it (newer Windows; never Wine 8), else GetTempPathW.
std::optional<Path> temp_folder() {
    TempPathFunction query = &GetTempPathW;
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
        if (auto proc = GetProcAddress(kernel, "GetTempPath2W"))
            query = reinterpret_cast<TempPathFunction>(reinterpret_cast<void*>(proc));
    }
    wchar_t buffer[MAX_PATH + 1];
    DWORD length = query(MAX_PATH + 1, buffer);
    // A result above MAX_PATH is the size the call wanted, not a length written, so the buffer
    // must not be read then.
    if (length == 0 || length > MAX_PATH) return std::nullopt;
    // Used as returned, trailing backslash included.
    return Path(std::wstring(buffer, length));
}

}  // namespace

FolderLayout folder_layout() { return FolderLayout::Windows; }

UserFolders user_folders() {
    UserFolders folders;
    folders.temp = temp_folder();
    folders.profile = known_folder(FOLDERID_Profile);
    folders.documents = known_folder(FOLDERID_Documents);
    folders.desktop = known_folder(FOLDERID_Desktop);
    folders.downloads = known_folder(FOLDERID_Downloads);
    folders.pictures = known_folder(FOLDERID_Pictures);
    folders.videos = known_folder(FOLDERID_Videos);
    folders.music = known_folder(FOLDERID_Music);
    folders.roaming_app_data = known_folder(FOLDERID_RoamingAppData);
    folders.local_app_data = known_folder(FOLDERID_LocalAppData);
    for (const wchar_t* name :
         {L"SystemRoot", L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramData"})
        if (auto value = environment(name)) folders.system_protected.push_back(*value);
    // The variable holds the bare drive, such as "C:". The backslash is added as text because
    // joining with / would give "C:$Recycle.Bin", which is relative to the drive's current folder.
    if (auto drive = environment(L"SystemDrive"))
        folders.never_cleaned.push_back(Path(drive->native() + L"\\$Recycle.Bin"));
    if (folders.roaming_app_data) folders.never_cleaned.push_back(*folders.roaming_app_data / L"Klarix");
    return folders;
}

Path path_from_utf8(std::string_view text) { return Path(win32::to_wide(text)); }

}  // namespace klarix::platform
