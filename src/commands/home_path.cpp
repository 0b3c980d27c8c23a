/*
 * Turns typed text into a path, putting the home folder in place of a leading "~" and leaving
 * other text to platform::path_from_text.
 */
#include "commands/home_path.hpp"

#include "platform/files.hpp"

namespace klarix {

std::optional<std::filesystem::path> expand_home(
    std::string_view text, const std::optional<std::filesystem::path>& home) {
    if (!home || text.empty() || text.front() != '~') return platform::path_from_text(text);
    if (text.size() == 1) return *home;
    const char separator = text[1];
    const bool is_separator =
        separator == '/' ||
        (separator == '\\' && std::filesystem::path::preferred_separator == L'\\');
    if (!is_separator) return platform::path_from_text(text);
    std::string_view rest = text.substr(2);
    // Joining an empty rest would add a trailing separator, so "~/" gives home itself.
    if (rest.empty()) return *home;
    auto inside = platform::path_from_text(rest);
    if (!inside) return std::nullopt;
    return *home / *inside;
}

}  // namespace klarix
