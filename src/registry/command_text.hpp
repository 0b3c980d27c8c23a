#pragma once

#include <string>
#include <string_view>

namespace klarix::registry {

// Decodes one UTF-8 sequence at `pos` and advances past it. A byte that starts no valid
// sequence decodes as U+FFFD, which is not white space, so bad input never splits a name.
char32_t next_code(std::string_view text, std::size_t& pos);

// True for the characters of the Unicode White_Space property (tab to carriage return, space,
// next line, no-break space and the other spaces, line and paragraph separators).
bool is_white_space(char32_t code);

// True when the UTF-8 text holds nothing but white space (or nothing at all).
bool is_blank(std::string_view text);

// The text with every double quote at its start and at its end removed.
std::string strip_quotes(std::string_view text);

// The program at the start of a command line: after leading white space, either the text
// between a leading double quote and the next one (to the end when there is none), spaces
// included, or the text up to the next white space; then stripped of quotes at both ends.
std::string command_executable(std::string_view command);

}  // namespace klarix::registry
