#pragma once

#include <string>
#include <string_view>

namespace klarix::platform {

// The outcome of starting a process: empty `error` when it was started, else the system's
// description of why not (system_error_text form).
struct LaunchResult {
    std::string error;
    bool started() const { return error.empty(); }
};

// Starts the system's command interpreter on `text` (Windows: cmd, Linux: /bin/sh -c) and
// returns as soon as the process exists, without waiting for it; the text is run as written.
// The process is never left behind as a zombie.
LaunchResult start_in_interpreter(std::string_view text);

}  // namespace klarix::platform
