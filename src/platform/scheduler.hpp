#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What scheduling the unattended clean needs from the system: where the running program is, a
// program run to its end (systemctl), and the Windows Task Scheduler.
namespace klarix::platform {

// The full path of the running program's file; none when the system does not tell.
std::optional<std::filesystem::path> running_program();

// Whether a program file is where Klarix's package installs it (Linux: below /usr; Windows:
// below the Program Files folder), rather than in a build or a copied folder.
bool is_packaged_install(const std::filesystem::path& program);

struct ProgramRun {
    bool started = false;
    int exit_code = -1;
    std::string output;  // standard output and standard error together
};

// Runs a program (found on PATH when `argv[0]` has no folder) with these arguments, never
// through an interpreter, and waits for it to end.
ProgramRun run_and_wait(const std::vector<std::string>& argv);

// The current user's Task Scheduler task `name`, registered from its XML (Task Scheduler 1.2
// schema), replacing one of that name. Returns the error text, or empty when registered.
// Systems without the Task Scheduler answer with an error.
std::string register_task(const std::string& name, const std::string& xml);
// Removes the task; empty when it is gone (also when there was none).
std::string delete_task(const std::string& name);
// Whether a task of that name is registered.
bool task_exists(const std::string& name);

}  // namespace klarix::platform
