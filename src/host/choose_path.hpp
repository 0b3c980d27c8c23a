#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/json.hpp"

namespace klarix::host {

// choose_path is answered by the window host itself: the system's file dialog belongs to the
// window, not to the command table (which answers it with an error where there is no window).
constexpr const char* choose_path_command = "choose_path";

// Save: a file to write, which may not exist yet (the dialog asks before replacing one).
enum class PathKind { Folder, File, Save };

struct PathRequest {
    PathKind kind = PathKind::Folder;
    std::string title;
};

// The request in a choose_path call's arguments, or the argument error in the words every
// transport uses for a command's arguments.
std::variant<PathRequest, std::string> read_path_request(const Json& args);

// The test switch: with KLARIX_TEST_CHOOSE_PATH set, no dialog is shown and the call is
// answered with its value as the chosen path, or as cancelled (null) when the value is empty.
// Nothing when the variable is not set.
std::optional<Json> test_path_answer();

}  // namespace klarix::host
