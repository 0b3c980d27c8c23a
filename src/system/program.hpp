#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "system/system_files.hpp"

// The elevated program's whole behaviour between its arguments and its answer: what `main`
// does, apart from where the answer goes.
namespace klarix::system {

enum class Action { Scan, Clean };

struct Request {
    Action action = Action::Scan;
    std::vector<std::string> ids;  // clean: item ids of the table, each once
};

// Reads `scan` or `clean ID...`; anything else (an unknown id, a path, an option, an empty or
// repeated id, more arguments than the table has items) is refused with a text saying why,
// before anything is looked at.
std::variant<Request, std::string> parse_request(const std::vector<std::string>& args,
                                                 platform::FolderLayout layout);

// Answers the request: a JSON array with one item's record per line, each line written and
// flushed as soon as its item is done, so a reader can follow item by item. 0 when every item
// was answered.
int answer_request(const Request& request, const Context& context, std::ostream& out);

// The program: the request from `args`, refused on `err` with status 2, or answered on `out`
// for this system's places (below `prefix` when a test gives one).
int run_system_program(const std::vector<std::string>& args, const std::optional<Path>& prefix,
                       std::ostream& out, std::ostream& err);

// The usage line, the first line of every refusal.
constexpr const char* system_usage = "usage: klarix-system scan | klarix-system clean ID...";

}  // namespace klarix::system
