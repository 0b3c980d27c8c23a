#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/process.hpp"

// Running the elevated program, klarix-system, as the administrator: Linux through pkexec and
// the package's polkit action, Windows through the system's consent prompt ("runas"). The window
// and klarix-cli never run elevated themselves.
namespace klarix::platform {

enum class ElevatedOutcome {
    Finished,   // it ran; `exit_code` and `out` say how
    Cancelled,  // the person asked dismissed the request for the administrator
    Refused,    // the system did not allow it (not authorised, or nobody could be asked)
    Failed,     // it could not be started at all
};

struct ElevatedRun {
    ElevatedOutcome outcome = ElevatedOutcome::Failed;
    int exit_code = -1;
    std::string out;
    // Why it did not run, for Cancelled, Refused and Failed, in plain words.
    std::string message;
};

// Runs `program` elevated with exactly `args` and waits for it; each line of its answer reaches
// `on_line` as it arrives.
ElevatedRun run_elevated(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const LineSink& on_line = {});

// The elevated program of this installation: on Linux /usr/libexec/klarix/klarix-system; where
// that is not installed and this program is a build outside the system's folders, the
// klarix-system beside it. On Windows klarix-system.exe beside this program. Nothing when
// there is none.
std::optional<std::filesystem::path> system_program_path();

// The elevated program's side: where its answer goes when its caller cannot read its standard
// output (Windows' consent prompt passes no handles): a channel the caller opened for it, checked
// to be the caller's own. Nothing when there is none; the answer then goes to standard output.
std::unique_ptr<std::streambuf> caller_channel();

}  // namespace klarix::platform
