/*
 * Runs a program to its end with no input, collecting its standard output and standard error
 * separately and passing output lines to a sink as they arrive. Both pipes are polled in one loop,
 * so the child cannot stall on a full pipe while the other is being read. The child is waited for
 * only once both pipes are finished. An empty result means it never started; a program that ran
 * and failed still yields a ProgramRun.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/walk_fd.hpp"
#include "platform/system.hpp"

namespace klarix::platform {
namespace {

// Hands every complete line of what arrived so far to the sink, keeping a partial last line.
void deliver_lines(std::string& pending, const LineSink& on_line) {
    // With "a\nbc" pending, the sink gets "a" and "bc" stays for the next read. The views point
    // into pending, so they hold only until the erase below.
    std::size_t start = 0;
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
        on_line(std::string_view(pending).substr(start, end - start));
        start = end + 1;
    }
    pending.erase(0, start);
}

}  // namespace

std::optional<ProgramRun> run_program(const std::filesystem::path& program,
                                      const std::vector<std::string>& args,
                                      const std::optional<std::vector<std::string>>& environment,
                                      const LineSink& on_line, std::string* start_error) {
    auto fail = [&](int code) -> std::optional<ProgramRun> {
        if (start_error != nullptr) *start_error = system_error_text(code);
        return std::nullopt;
    };
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return fail(errno);
    UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return fail(errno);
    UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 lack the close-on-exec flag, so the child keeps descriptors 1 and 2
    // while the pipes' original ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);

    std::string program_text = program.string();
    std::vector<std::string> arg_texts;
    arg_texts.push_back(program_text);
    arg_texts.insert(arg_texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only after arg_texts is complete, since growing it could move the
    // strings.
    for (auto& text : arg_texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_texts;
    std::vector<char*> envp;
    // An empty list gives the child an empty environment, while no list at all lets it inherit
    // this process's own.
    if (environment) {
        env_texts = *environment;
        for (auto& text : env_texts) envp.push_back(text.data());
        envp.push_back(nullptr);
    }

    pid_t pid = 0;
    // glibc reports a program that could not be executed as posix_spawn's result.
    int error = posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv.data(),
                            environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return fail(error);
    // While this process held a write end, the reads below would never see the end of the pipe.
    out_write.reset();
    err_write.reset();

    ProgramRun run;
    std::string pending;
    pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
    int open_count = 2;
    char buffer[16384];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                // poll skips negative descriptors, so the finished pipe no longer wakes the loop.
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            std::string_view piece(buffer, static_cast<std::size_t>(got));
            if (i == 0) {
                run.out.append(piece);
                if (on_line) {
                    pending.append(piece);
                    deliver_lines(pending, on_line);
                }
            } else {
                run.err.append(piece);
            }
        }
    }
    // Output that ends without a newline still delivers its last line.
    if (on_line && !pending.empty()) on_line(pending);

    int status = 0;
    pid_t reaped = 0;
    while ((reaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // A child killed by a signal reports 128 plus its number, as shells do: signal 9 gives 137.
    if (reaped == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    else if (reaped == pid && WIFSIGNALED(status)) run.exit_code = 128 + WTERMSIG(status);
    return run;
}

}  // namespace klarix::platform
