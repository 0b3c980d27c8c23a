#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace klarix {

// A folder typed by the user as a path of this system. "~" alone, or at the start followed by a
// separator ("~/Pictures"; on Windows also "~\Pictures"), stands for the home folder, as it
// does in a shell; "~name" and a "~" anywhere else are kept as written. Without a known home
// the text is taken as written. Nothing when the text names no path (see path_from_text).
std::optional<std::filesystem::path> expand_home(
    std::string_view text, const std::optional<std::filesystem::path>& home);

}  // namespace klarix
