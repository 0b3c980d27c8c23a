/*
 * Cuts the program name out of a command line and recognises white space in UTF-8 text. The
 * scanning loops go through next_code, which moves the position on by at least one byte per call,
 * so they come to an end. The position passed in must lie inside the text, since it is not
 * checked.
 */
#include "registry/command_text.hpp"

#include <cstdint>

namespace klarix::registry {

char32_t next_code(std::string_view text, std::size_t& pos) {
    auto byte = static_cast<std::uint8_t>(text[pos]);
    std::size_t length = byte < 0x80           ? 1
                         : (byte >> 5) == 0x6  ? 2
                         : (byte >> 4) == 0xE  ? 3
                         : (byte >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || pos + length > text.size()) {
        ++pos;
        return 0xFFFD;
    }
    // The shift keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. E2 80 A8 gives 0x2, then 0x80, then 0x2028, a line separator.
    char32_t code = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        auto follow = static_cast<std::uint8_t>(text[pos + i]);
        if ((follow & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh
            // and can still count as a space.
            ++pos;
            return 0xFFFD;
        }
        code = (code << 6) | (follow & 0x3F);
    }
    pos += length;
    return code;
}

bool is_white_space(char32_t code) {
    return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 ||
           code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 ||
           code == 0x2029 || code == 0x202F || code == 0x205F || code == 0x3000;
}

bool is_blank(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();)
        if (!is_white_space(next_code(text, pos))) return false;
    return true;
}

std::string strip_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return std::string(text);
}

std::string command_executable(std::string_view command) {
    std::size_t pos = 0;
    while (pos < command.size()) {
        std::size_t at = pos;
        // Decoding moves the copy, so pos stays in front of the first character that is not white
        // space.
        if (!is_white_space(next_code(command, at))) break;
        pos = at;
    }
    command.remove_prefix(pos);
    if (command.starts_with('"')) {
        command.remove_prefix(1);
        return strip_quotes(command.substr(0, command.find('"')));
    }
    std::size_t end = 0;
    while (end < command.size()) {
        std::size_t at = end;
        if (is_white_space(next_code(command, at))) break;
        end = at;
    }
    return strip_quotes(command.substr(0, end));
}

}  // namespace klarix::registry
