#include "platform/launch.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/system.hpp"

namespace klarix::platform {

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
    // The child is reaped when it ends, however long the uninstaller runs, so it never lingers
    // as a zombie; the caller does not wait.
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
    return {};
}

}  // namespace klarix::platform
