#include <windows.h>

#include <string>

#include "platform/system.hpp"
#include "platform/win32/text.hpp"

namespace klarix::platform {

const char* platform_name() { return "windows"; }

std::string system_error_text(int code) {
    wchar_t* buffer = nullptr;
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

std::string last_error_text() { return system_error_text(static_cast<int>(GetLastError())); }

std::string path_text(const std::filesystem::path& path) { return win32::to_utf8(path.native()); }

}  // namespace klarix::platform
