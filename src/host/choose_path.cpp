/*
 * Checks a choose_path call's arguments and turns them into a typed request or an error text. The
 * GTK host does this before asking for the test answer, so bad arguments are refused even with the
 * switch set.
 */
#include "host/choose_path.hpp"

#include <cstdlib>

#include "commands/handler.hpp"

namespace klarix::host {

std::variant<PathRequest, std::string> read_path_request(const Json& args) {
    // The same declared arguments, checked by the same code, as any command of the table.
    Command declared{choose_path_command,
                     Runs::Inline,
                     {{"kind", ArgType::String}, {"title", ArgType::String}},
                     {}};
    if (!args.is_object())
        return Handler::bad_args_text(choose_path_command, args_not_object_text);
    // Must precede the reads below: `args` is const, so `operator[]` cannot insert a missing key.
    if (auto error = check_args(declared, args); !error.empty()) return error;
    PathRequest request;
    std::string kind = args["kind"].get<std::string>();
    if (kind == "folder")
        request.kind = PathKind::Folder;
    else if (kind == "file")
        request.kind = PathKind::File;
    else if (kind == "save")
        request.kind = PathKind::Save;
    else
        return "invalid args `kind` for command `choose_path`: must be \"folder\", \"file\" or "
               "\"save\"";
    request.title = args["title"].get<std::string>();
    return request;
}

std::optional<Json> test_path_answer() {
    const char* answer = std::getenv("KLARIX_TEST_CHOOSE_PATH");
    if (answer == nullptr) return std::nullopt;
    // A JSON null is still an answer and ends the call; only nullopt lets the host go on to a
    // dialog.
    if (*answer == '\0') return Json(nullptr);
    return Json(answer);
}

}  // namespace klarix::host
