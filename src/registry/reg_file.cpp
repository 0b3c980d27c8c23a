/*
 * Turns registry keys and their values into the bytes of a Registry Editor file and reads such
 * bytes back. Writing picks a text form for each value, joins everything as UTF-8 and converts to
 * UTF-16 once at the end; reading converts back, joins wrapped lines, then parses each line by
 * itself. The two directions must stay in step: a form that the writing side emits has to be one
 * that the reading side accepts with the same type and bytes. Nothing here touches the registry or
 * the disk.
 */
#include "registry/reg_file.hpp"

#include <cstdio>

#include "registry/value_text.hpp"

namespace klarix::registry {
namespace reg = platform::registry;
namespace {

// Written as the first line and compared whole when reading, so a changed text would make files
// saved earlier unreadable.
constexpr std::string_view header = "Windows Registry Editor Version 5.00";
// The Registry Editor breaks hex data before a line would pass this many characters.
constexpr std::size_t line_width = 80;

// Only the backslash and the quote are escaped, the same two that read_quoted undoes: C:\a becomes
// "C:\\a".
std::string reg_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The text of a REG_SZ value when writing it as a quoted string gives back exactly its bytes:
// one terminating NUL, no other, no line break (a line of the file cannot hold one).
std::optional<std::string> plain_text(const reg::Value& value) {
    if (value.type != reg::type::sz || value.data.size() < 2 || value.data.size() % 2 != 0)
        return std::nullopt;
    // The size check above must come first, since the subtraction would wrap around for data
    // shorter than the terminator.
    std::span<const std::uint8_t> body(value.data.data(), value.data.size() - 2);
    if (value.data[value.data.size() - 2] != 0 || value.data.back() != 0) return std::nullopt;
    std::string text = utf16le_to_utf8(body);
    // The length 3 is spelled out because the set begins with a NUL, which would otherwise end the
    // literal and leave an empty set.
    if (text.find_first_of(std::string_view("\0\r\n", 3)) != text.npos) return std::nullopt;
    // Converting back catches text that UTF-8 conversion alters; such a value then goes out as
    // hex(1): with its raw bytes.
    if (utf8_to_utf16le(text) != std::vector<std::uint8_t>(body.begin(), body.end()))
        return std::nullopt;
    return text;
}

// Empty data still yields a line holding just the lead, which hex_bytes reads back as no bytes.
void append_hex(std::string& out, std::string_view lead, std::span<const std::uint8_t> data) {
    std::string line(lead);
    char byte[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::snprintf(byte, sizeof byte, "%02x", data[i]);
        line += byte;
        if (i + 1 == data.size()) break;
        line += ',';
        // Keeps room for one more byte, its comma and the closing backslash. A continuation line
        // starts with two spaces and so holds 25 bytes: 2 + 25 * 3 = 77 characters, 78 with the
        // backslash.
        if (line.size() + 3 > line_width - 2) {
            out += line + "\\\r\n";
            line = "  ";
        }
    }
    out += line + "\r\n";
}

// The unnamed default value is a bare @, while a value really named @ is quoted, so the two stay
// distinct.
std::string value_line_start(const reg::Value& value) {
    return (value.name.empty() ? std::string("@") : reg_quoted(value.name)) + "=";
}

void append_value(std::string& out, const reg::Value& value) {
    std::string lead = value_line_start(value);
    if (auto text = plain_text(value)) {
        out += lead + reg_quoted(*text) + "\r\n";
        return;
    }
    // A DWORD of any other length falls through to hex(4):, which keeps its odd size.
    if (value.type == reg::type::dword && value.data.size() == 4) {
        char number[16];
        // The bytes are stored lowest first but printed as a number: 01 02 00 00 gives 00000201.
        // The top byte is widened to unsigned before the shift, as 0x80 or more would not fit a
        // signed int.
        std::snprintf(
            number, sizeof number, "%08x",
            static_cast<unsigned>(value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                                  (static_cast<std::uint32_t>(value.data[3]) << 24)));
        out += lead + "dword:" + number + "\r\n";
        return;
    }
    if (value.type == reg::type::binary) {
        append_hex(out, lead + "hex:", value.data);
        return;
    }
    char type[24];
    std::snprintf(type, sizeof type, "hex(%x):", static_cast<unsigned>(value.type));
    append_hex(out, lead + type, value.data);
}

// ---- reading ----

// Reads a quoted string at `pos` (just past its opening quote), undoing the two escapes.
std::optional<std::string> read_quoted(std::string_view line, std::size_t& pos) {
    // On success `pos` is left just past the closing quote, so the caller can check what follows;
    // a string that never closes gives nothing.
    std::string out;
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == '"') return out;
        if (c == '\\') {
            if (pos >= line.size()) return std::nullopt;
            c = line[pos++];
            if (c != '\\' && c != '"') return std::nullopt;
        }
        out += c;
    }
    return std::nullopt;
}

// Callers pass at most 8 digits, which is what keeps the result within 32 bits.
std::optional<std::uint32_t> hex_number(std::string_view text, std::size_t max_digits) {
    if (text.empty() || text.size() > max_digits) return std::nullopt;
    std::uint32_t number = 0;
    for (char c : text) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) return std::nullopt;
        number = number * 16 + static_cast<std::uint32_t>(digit);
    }
    return number;
}

std::optional<std::vector<std::uint8_t>> hex_bytes(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    while (!text.empty()) {
        auto comma = text.find(',');
        auto byte = hex_number(text.substr(0, comma), 2);
        if (!byte || text.substr(0, comma).size() != 2) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(*byte));
        if (comma == text.npos) break;
        text.remove_prefix(comma + 1);
        // A comma promises another byte, so data cut off after one is refused rather than restored
        // short.
        if (text.empty()) return std::nullopt;
    }
    return bytes;
}

std::optional<reg::Value> read_value(std::string_view line) {
    reg::Value value;
    std::size_t pos = 0;
    if (line.starts_with('@')) {
        pos = 1;
    } else if (line.starts_with('"')) {
        pos = 1;
        auto name = read_quoted(line, pos);
        if (!name) return std::nullopt;
        value.name = std::move(*name);
    } else {
        return std::nullopt;
    }
    if (pos >= line.size() || line[pos] != '=') return std::nullopt;
    std::string_view data = line.substr(pos + 1);
    if (data.starts_with('"')) {
        std::size_t at = 1;
        auto text = read_quoted(data, at);
        // Anything after the closing quote makes the line invalid.
        if (!text || at != data.size()) return std::nullopt;
        value.type = reg::type::sz;
        value.data = utf8_to_utf16le(*text);
        // Puts back the terminating NUL that plain_text left out.
        value.data.insert(value.data.end(), {0, 0});
        return value;
    }
    if (data.starts_with("dword:")) {
        auto number = hex_number(data.substr(6), 8);
        // Six characters of prefix plus exactly eight digits; hex_number alone would accept fewer.
        if (!number || data.size() != 14) return std::nullopt;
        value.type = reg::type::dword;
        for (int i = 0; i < 4; ++i)
            value.data.push_back(static_cast<std::uint8_t>(*number >> (8 * i)));
        return value;
    }
    if (data.starts_with("hex:")) {
        value.type = reg::type::binary;
        data.remove_prefix(4);
    } else if (data.starts_with("hex(")) {
        auto close = data.find("):");
        if (close == data.npos) return std::nullopt;
        auto type = hex_number(data.substr(4, close - 4), 8);
        if (!type) return std::nullopt;
        value.type = *type;
        data.remove_prefix(close + 2);
    } else {
        // "-" would delete the value: such a file says what to remove, not what to put back.
        return std::nullopt;
    }
    auto bytes = hex_bytes(data);
    if (!bytes) return std::nullopt;
    value.data = std::move(*bytes);
    return value;
}

}  // namespace

std::string reg_file_bytes(std::span<const RegFileKey> keys) {
    std::string text(header);
    text += "\r\n";
    for (const auto& key : keys) {
        text += "\r\n[" + key.name + "]\r\n";
        for (const auto& value : key.values) append_value(text, value);
    }
    text += "\r\n";
    // The byte order mark is added after the conversion, as these two bytes are not UTF-8 text.
    std::string bytes = "\xFF\xFE";
    auto wide = utf8_to_utf16le(text);
    bytes.append(wide.begin(), wide.end());
    return bytes;
}

std::optional<std::vector<RegFileKey>> parse_reg_file(std::string_view bytes) {
    if (!bytes.starts_with("\xFF\xFE") || bytes.size() % 2 != 0) return std::nullopt;
    bytes.remove_prefix(2);
    std::string text = utf16le_to_utf8(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    // Lines, with continuation lines (a trailing "\" and leading spaces) joined.
    std::vector<std::string> lines;
    bool continues = false;
    for (std::size_t start = 0; start <= text.size();) {
        auto end = text.find('\n', start);
        std::string line = text.substr(start, end == text.npos ? text.npos : end - start);
        if (line.ends_with('\r')) line.pop_back();
        if (continues) {
            // A line of spaces alone is emptied, since erasing up to npos removes everything.
            line.erase(0, line.find_first_not_of(' '));
            lines.back() += line;
        } else {
            lines.push_back(line);
        }
        // A quoted string ends in a quote, so a trailing backslash outside a section heading marks
        // wrapped data. The joined line is tested, which lets data run over several lines.
        continues = lines.back().ends_with('\\') && !lines.back().starts_with('[');
        if (continues) lines.back().pop_back();
        if (end == text.npos) break;
        start = end + 1;
    }
    if (lines.empty() || lines.front() != header) return std::nullopt;
    std::vector<RegFileKey> keys;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty()) continue;
        if (line.starts_with('[')) {
            // Refuses an unclosed heading, an empty name and the "[-" form that deletes a key.
            if (!line.ends_with(']') || line.size() < 3 || line[1] == '-') return std::nullopt;
            keys.push_back({line.substr(1, line.size() - 2), {}});
            continue;
        }
        if (keys.empty()) return std::nullopt;
        auto value = read_value(line);
        // One bad line rejects the whole file, so a caller never gets part of an entry.
        if (!value) return std::nullopt;
        keys.back().values.push_back(std::move(*value));
    }
    return keys;
}

}  // namespace klarix::registry
