#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

// The subcommands of klarix-cli that read like any Unix cleaner's: scan, clean, list, undo,
// history and auto. Their names are plain words, never the snake_case names of the commands
// that `klarix-cli COMMAND JSON` runs, so the two forms never meet.
namespace klarix::cli {

// Documented exit statuses.
enum Exit : int {
    done = 0,
    failed = 1,     // refused, or it could not be done
    bad_usage = 2,  // unknown subcommand, option or category
    nothing_to_do = 3,
};

// Which standard streams are terminals: progress goes to standard error only when it is one,
// and deleting for good can be confirmed only on a terminal.
struct Terminal {
    bool input = false;
    bool errors = false;
    // The process ends as soon as run() returns (klarix-cli's own main): the reply, once
    // written, is left for the system to take back with the rest of the process instead of
    // being freed piece by piece (a large answer's tree of texts takes tens of milliseconds).
    bool ends_after = false;
};

// Whether `name` (the first argument) is a subcommand or a request for the general help.
bool is_subcommand(std::string_view name);

// Runs one subcommand (arguments without the program name) and returns its exit status.
int run_subcommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err, const Terminal& terminal);

// The general help: the subcommands and the COMMAND JSON form.
extern const char* const general_help;

}  // namespace klarix::cli
