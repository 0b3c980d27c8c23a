/*
 * Turns system errors into text or short reason words, and converts file names to valid UTF-8 and
 * back without losing a byte. Linux names are plain bytes, so path_text replaces the invalid ones
 * with code points from a reserved range, and name_bytes_from_text undoes that. The two must agree
 * on the range, or a name would no longer lead back to its file.
 */
#include <glib.h>

#include <cerrno>
#include <memory>
#include <cstring>

#include "platform/system.hpp"
#include "platform/linux/name_text.hpp"

namespace klarix::platform {

const char* platform_name() { return "linux"; }

std::string system_error_text(int code) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

// Call this before anything else that may set errno.
std::string last_error_text() { return system_error_text(errno); }

namespace {

// The code points standing for the bytes 0x80..0xFF of a name that are not valid UTF-8.
constexpr gunichar escaped_first = 0x10FF80;
constexpr gunichar escaped_last = 0x10FFFF;
// Adding the byte gives its code point: 0xE9 becomes 0x10FFE9.
constexpr gunichar escape_base = 0x10FF00;

// Valid UTF-8 starts these code points with F4 8F BE or F4 8F BF.
bool may_hold_escapes(std::string_view text) {
    return text.find("\xF4\x8F\xBE") != text.npos || text.find("\xF4\x8F\xBF") != text.npos;
}

void append_code_point(std::string& out, gunichar c) {
    char encoded[6];
    out.append(encoded, static_cast<std::size_t>(g_unichar_to_utf8(c, encoded)));
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    // A valid name that already holds code points of the range can't be returned as it is: the way
    // back would take them for escaped bytes.
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr) &&
        !may_hold_escapes(bytes))
        return bytes;
    std::string out;
    out.reserve(bytes.size() + 8);
    const char* at = bytes.data();
    const char* end = bytes.data() + bytes.size();
    while (at < end) {
        gunichar c = g_utf8_get_char_validated(at, end - at);
        // GLib returns -1 for an invalid sequence and -2 for one cut off by the end; either way
        // just one byte is escaped before decoding resumes.
        const bool invalid = c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2);
        if (!invalid && c < 0x80) {
            out += *at++;
            continue;
        }
        const auto length = invalid ? 1 : static_cast<std::size_t>(g_utf8_skip[static_cast<guchar>(*at)]);
        // A genuine code point of the range is escaped too, as its four bytes, so the way back
        // restores exactly those four.
        if (invalid || (c >= escaped_first && c <= escaped_last)) {
            // Byte by byte: each becomes the code point that names it.
            for (std::size_t i = 0; i < length; ++i)
                append_code_point(out, escape_base + static_cast<guchar>(at[i]));
        } else {
            out.append(at, length);
        }
        at += length;
    }
    return out;
}

std::string name_bytes_from_text(std::string_view text) {
    if (!may_hold_escapes(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (at < end) {
        gunichar c = g_utf8_get_char_validated(at, end - at);
        // Stray invalid bytes are copied unchanged, so text that never came from path_text passes
        // through as well.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || c < 0x80) {
            out += *at++;
            continue;
        }
        const auto length = static_cast<std::size_t>(g_utf8_skip[static_cast<guchar>(*at)]);
        if (c >= escaped_first && c <= escaped_last)
            out += static_cast<char>(c - escape_base);
        else
            out.append(at, length);
        at += length;
    }
    return out;
}

// ENOTDIR counts as gone because a folder on the way has been replaced by something else. EUCLEAN
// is how Linux reports a damaged file system.
const char* error_reason(int code) {
    switch (code) {
        case ENOENT:
        case ENOTDIR:
        case ESTALE:
            return "gone";
        case EACCES:
        case EPERM:
            return "denied";
        case EMFILE:
        case ENFILE:
        case ENOMEM:
            return "too_many_open";
        case ENOSPC:
        case EDQUOT:
            return "no_space";
        case EIO:
        case EUCLEAN:
            return "io";
        case ENAMETOOLONG:
            return "name_too_long";
        default:
            return "other";
    }
}

}  // namespace klarix::platform
