#include "platform/launch.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/system.hpp"

namespace klarix::platform {

namespace {

// Reaps a started child when it ends, so it never lingers as a zombie; the caller does not
// wait.
void watch(pid_t pid, ExitHandler on_exit) {
    std::thread([pid, on_exit = std::move(on_exit)] {
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (!on_exit) return;
        int code = -1;
        if (reaped == pid && WIFEXITED(status)) code = WEXITSTATUS(status);
        else if (reaped == pid && WIFSIGNALED(status)) code = 128 + WTERMSIG(status);
        on_exit(code);
    }).detach();
}

}  // namespace

LaunchResult show_in_file_manager(const std::filesystem::path& path, Shown shown) {
    // xdg-open cannot select a file; it opens the folder holding it.
    std::string folder = shown == Shown::Folder ? path.string() : path.parent_path().string();
    std::string program = "xdg-open";
    char* argv[] = {program.data(), folder.data(), nullptr};
    pid_t pid = 0;
    int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0) return {"xdg-open could not be started: " + system_error_text(error)};
    watch(pid, {});
    return {};
}

LaunchResult start_in_interpreter(std::string_view text, ExitHandler on_exit) {
    std::string command(text);
    std::string shell = "/bin/sh";
    std::string option = "-c";
    char* argv[] = {shell.data(), option.data(), command.data(), nullptr};
    pid_t pid = 0;
    // glibc's posix_spawn reports a failed exec as its result, so a missing shell is an error
    // here and not a child that dies at once.
    int error = posix_spawn(&pid, shell.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0) return {system_error_text(error)};
    // The child is reaped when it ends, however long the uninstaller runs.
    watch(pid, std::move(on_exit));
    return {};
}

}  // namespace klarix::platform
