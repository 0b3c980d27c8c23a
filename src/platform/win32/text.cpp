/*
 * Converts text between UTF-16 and UTF-8 and rewrites long full paths for the wide file functions.
 * Each conversion asks for the size first and then fills a string of that size; as lengths are
 * passed explicitly, no terminator is counted.
 */
#include "platform/win32/text.hpp"

#include <windows.h>

namespace klarix::platform::win32 {

// Without WC_ERR_INVALID_CHARS / MB_ERR_INVALID_CHARS both conversions replace what cannot be
// converted with U+FFFD, which is the rule for every text we show.
std::string to_utf8(std::wstring_view text) {
    // The API reports a length of zero as an error, so empty text is answered here.
    if (text.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::wstring to_wide(std::string_view text) {
    if (text.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::wstring extended_path(std::wstring text) {
    // MAX_PATH is 260 and includes the terminating null: 259 characters still fit, 260 do not.
    if (text.size() < MAX_PATH || text.starts_with(LR"(\\?\)")) return text;
    for (wchar_t& c : text)
        if (c == L'/') c = L'\\';
    if (text.size() > 2 && text[1] == L':' && text[2] == L'\\') return LR"(\\?\)" + text;
    if (text.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + text.substr(2);
    return text;
}

}  // namespace klarix::platform::win32
