/*
 * Turns Win32 error codes and paths into UTF-8 text and sorts error codes into a few short reason
 * words. Wide text from the system goes through win32::to_utf8 before it is returned. The wording
 * comes from the system's own message table, while the reason words are fixed strings that do not
 * depend on the system language.
 */
#include <windows.h>

#include <string>

#include "platform/system.hpp"
#include "platform/win32/text.hpp"

namespace klarix::platform {

const char* platform_name() { return "windows"; }

std::string system_error_text(int code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
    // argument, hence the cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as
    // %1 as they are, since no arguments are passed.
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length != 0 && buffer != nullptr) text.assign(buffer, length);
    if (buffer != nullptr) LocalFree(buffer);
    // System messages end with a line break.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    if (text.empty()) text = L"Unknown error";
    return win32::to_utf8(text) + " (os error " + std::to_string(code) + ")";
}

// Must run directly after the failing call: another API call in between may replace the thread's
// last error.
std::string last_error_text() { return system_error_text(static_cast<int>(GetLastError())); }

std::string path_text(const std::filesystem::path& path) { return win32::to_utf8(path.native()); }

const char* error_reason(int code) {
    switch (static_cast<DWORD>(code)) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DIRECTORY:
            return "gone";
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_PRIVILEGE_NOT_HELD:
            return "denied";
        case ERROR_TOO_MANY_OPEN_FILES:
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return "too_many_open";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "no_space";
        case ERROR_CRC:
        case ERROR_READ_FAULT:
        case ERROR_IO_DEVICE:
        case ERROR_FILE_CORRUPT:
        case ERROR_DISK_CORRUPT:
            return "io";
        case ERROR_FILENAME_EXCED_RANGE:
            return "name_too_long";
        default:
            return "other";
    }
}

}  // namespace klarix::platform
