/*
 * Finds the running executable's path, tells whether a path lies below /usr/, and runs a program
 * to its end while collecting its output. The task functions keep no state: registering returns a
 * message, deleting an empty string, and no task is ever found.
 */
#include "platform/scheduler.hpp"

#include <glib.h>
#include <unistd.h>

#include <climits>
#include <memory>

namespace klarix::platform {

std::optional<std::filesystem::path> running_program() {
    std::string buffer(PATH_MAX, '\0');
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long target without an error, so a completely filled buffer may hold only
    // part of the path and counts as failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(length));
    return std::filesystem::path(buffer);
}

bool is_packaged_install(const std::filesystem::path& program) {
    return program.string().starts_with("/usr/");
}

ProgramRun run_and_wait(const std::vector<std::string>& argv) {
    ProgramRun run;
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the synchronous call below.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const bool started =
        g_spawn_sync(nullptr, args.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH),
                     nullptr, nullptr, &out, &err, &status, &error);
    std::unique_ptr<gchar, decltype(&g_free)> out_owner(out, g_free), err_owner(err, g_free);
    if (!started) {
        run.output = error ? error->message : "the program could not be started";
        if (error) g_error_free(error);
        return run;
    }
    run.started = true;
    // A program ended by a signal gets 128 plus its number, as in shells: SIGKILL, 9, gives 137.
    if (WIFEXITED(status))
        run.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.exit_code = 128 + WTERMSIG(status);
    if (out) run.output += out;
    if (err) run.output += err;
    return run;
}

std::string register_task(const std::string&, const std::string&) {
    return "There is no Task Scheduler on this system.";
}

std::string delete_task(const std::string&) { return {}; }

bool task_exists(const std::string&) { return false; }

}  // namespace klarix::platform
