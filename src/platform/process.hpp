#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace klarix::platform {

// What a program that ran to its end said and how it ended.
struct ProgramRun {
    // Its exit code (on Linux a program ended by a signal reports 128 + the signal's number).
    int exit_code = -1;
    std::string out;  // everything it wrote on its standard output
    std::string err;  // and on its standard error
};

// Receives each complete line (without its line end) of a program's standard output as it
// arrives, before the run is over.
using LineSink = std::function<void(std::string_view line)>;

// Runs `program` (an absolute path: nothing is looked up on a search path, and nothing passes
// through a command interpreter) with `args` as its arguments, its input empty, and waits for it.
// With `environment` set the program gets exactly those NAME=VALUE entries, otherwise this
// process's own. Nothing when the program could not be started; `start_error` then says why in
// the system's words.
std::optional<ProgramRun> run_program(const std::filesystem::path& program,
                                      const std::vector<std::string>& args,
                                      const std::optional<std::vector<std::string>>& environment,
                                      const LineSink& on_line = {},
                                      std::string* start_error = nullptr);

}  // namespace klarix::platform
