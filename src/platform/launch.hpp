#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace klarix::platform {

// The outcome of starting a process: empty `error` when it was started, else the system's
// description of why not (system_error_text form).
struct LaunchResult {
    std::string error;
    bool started() const { return error.empty(); }
};

// Called once, on a thread of its own, when a started process has ended, with its exit code
// (on Linux a process ended by a signal reports 128 + the signal's number, as shells do).
using ExitHandler = std::function<void(int exit_code)>;

// Starts the system's command interpreter on `text` (Windows: cmd, Linux: /bin/sh -c) and
// returns as soon as the process exists, without waiting for it; the text is run as written.
// The process is watched until it ends, so it is never left behind as a zombie, and then
// `on_exit` (when given) learns how it ended. It is not called when the start failed.
LaunchResult start_in_interpreter(std::string_view text, ExitHandler on_exit = {});

// What the file manager is asked to show.
enum class Shown { Folder, FileInItsFolder };

// Shows a folder, or a file selected in its folder, in the system's file manager, without
// waiting for it (Linux: `xdg-open` on the folder, the file's folder for a file; Windows:
// Explorer, with /select for a file). The path is handed over as one argument, never through
// an interpreter.
LaunchResult show_in_file_manager(const std::filesystem::path& path, Shown shown);

}  // namespace klarix::platform
