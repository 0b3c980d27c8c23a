/*
 * Turns the raw bytes of registry values into UTF-8 text or numbers, and UTF-8 back into UTF-16
 * bytes. value_text trims the data and decodes it through utf16le_to_utf8, which writes each
 * character with append_utf8. render_run_value tries value_text first, then a decimal number, then
 * the list of bytes, so it has a result for every value.
 */
#include "registry/value_text.hpp"

#include "registry/command_text.hpp"

namespace klarix::registry {
namespace reg = platform::registry;
namespace {

// The lead byte holds the top bits and each following byte six more: U+20AC becomes E2 82 AC.
// Surrogates are not checked here; utf16le_to_utf8 replaces unpaired ones before calling.
void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Starts at the last byte, the highest one: 01 02 00 00 gives 0x0201, 513. Beyond 8 bytes the top
// would be shifted out; callers pass 4 or 8.
std::uint64_t little_endian(std::span<const std::uint8_t> bytes) {
    std::uint64_t number = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) number = (number << 8) | bytes[i];
    return number;
}

bool is_text_type(std::uint32_t type) {
    return type == reg::type::sz || type == reg::type::expand_sz || type == reg::type::multi_sz;
}

}  // namespace

std::vector<std::uint8_t> utf8_to_utf16le(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    auto unit = [&](char32_t u) {
        bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((u >> 8) & 0xFF));
    };
    // The loop has no step of its own and relies on next_code to move `pos` on.
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t code = next_code(text, pos);
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper and lower ten bits give the pair D83D DE00.
            code -= 0x10000;
            unit(0xD800 + (code >> 10));
            unit(0xDC00 + (code & 0x3FF));
        } else {
            unit(code);
        }
    }
    return bytes;
}

std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() / 2);
    std::size_t units = bytes.size() / 2;
    auto unit_at = [&](std::size_t i) -> char16_t {
        return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    };
    for (std::size_t i = 0; i < units; ++i) {
        char16_t unit = unit_at(i);
        // A high surrogate as the last unit has no partner to read and falls through to U+FFFD.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            char16_t next = unit_at(i + 1);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (next - 0xDC00));
                // Skips the low half just used; after a failed pairing the next unit is decoded on
                // its own.
                ++i;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            append_utf8(out, U'\uFFFD');
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::optional<std::string> value_text(const reg::Value& value) {
    if (!is_text_type(value.type)) return std::nullopt;
    std::span<const std::uint8_t> bytes(value.data);
    // Clearing the lowest bit makes the length even (5 becomes 4), so the terminator test below
    // looks at whole units.
    bytes = bytes.first(bytes.size() & ~std::size_t{1});
    // The stored terminator (or several) is not part of the text.
    while (bytes.size() >= 2 && bytes[bytes.size() - 2] == 0 && bytes[bytes.size() - 1] == 0)
        bytes = bytes.first(bytes.size() - 2);
    std::string text = utf16le_to_utf8(bytes);
    // Only the NULs between strings are left by now: "a", NUL, "b", NUL, NUL becomes two lines.
    if (value.type == reg::type::multi_sz) {
        for (char& c : text)
            if (c == '\0') c = '\n';
    }
    return text;
}

std::optional<std::uint32_t> value_number(const reg::Value& value) {
    // Checked before the type because the big-endian branch reads data[0] to data[3].
    if (value.data.size() != 4) return std::nullopt;
    if (value.type == reg::type::dword)
        return static_cast<std::uint32_t>(little_endian(value.data));
    if (value.type == reg::type::dword_big_endian)
        return (std::uint32_t{value.data[0]} << 24) | (std::uint32_t{value.data[1]} << 16) |
               (std::uint32_t{value.data[2]} << 8) | std::uint32_t{value.data[3]};
    return std::nullopt;
}

std::string render_run_value(const reg::Value& value) {
    if (auto text = value_text(value)) return *text;
    // A big-endian REG_DWORD is not taken here and ends up as its bytes; empty data of a non-text
    // type gives "[]".
    if ((value.type == reg::type::dword && value.data.size() == 4) ||
        (value.type == reg::type::qword && value.data.size() == 8))
        return std::to_string(little_endian(value.data));
    std::string list = "[";
    for (std::size_t i = 0; i < value.data.size(); ++i) {
        if (i > 0) list += ", ";
        list += std::to_string(value.data[i]);
    }
    list += "]";
    return list;
}

}  // namespace klarix::registry
