/*
 * Runs a program without a console window, collects its output and error text separately, and
 * waits for it to end. run_program builds the command line with the quoting functions, starts the
 * child on two pipes and drains both at the same time, passing finished output lines to the
 * caller's sink as they arrive. An empty result means a pipe or the process could not be created;
 * a nonzero exit code is still a result.
 */
#include "platform/process.hpp"

#include <windows.h>

#include <memory>
#include <thread>

#include "platform/system.hpp"
#include "platform/win32/process.hpp"
#include "platform/win32/text.hpp"

namespace klarix::platform {
namespace win32 {

std::wstring quoted_argument(std::wstring_view arg) {
    // The rules the C runtime reads a command line by: backslashes are literal unless they come
    // before a quote, where each must be doubled and the quote escaped.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(arg);
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // With one backslash before a quote, three are written and then the quote: a\"b becomes
        // "a\\\"b".
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

std::wstring argument_line(const std::vector<std::string>& args) {
    std::wstring line;
    for (const auto& arg : args) {
        // An empty argument is written as "", so `line` is no longer empty after the first one and
        // no separator is lost.
        if (!line.empty()) line += L' ';
        line += quoted_argument(to_wide(arg));
    }
    return line;
}

}  // namespace win32

namespace {

struct CloseHandle_ {
    void operator()(HANDLE h) const {
        // CreateFileW reports failure as INVALID_HANDLE_VALUE, which unique_ptr would take for a
        // real handle.
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, CloseHandle_>;

// Hands out the complete lines and keeps the unfinished rest: "a\r\nb\nc" delivers "a" and "b" and
// leaves "c". The views point into `pending`, so the sink must copy what it wants to keep.
void deliver_lines(std::string& pending, const LineSink& on_line) {
    std::size_t start = 0;
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
        std::string_view line = std::string_view(pending).substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        on_line(line);
        start = end + 1;
    }
    pending.erase(0, start);
}

void read_all(HANDLE from, std::string& into, const LineSink& on_line) {
    std::string pending;
    char buffer[16384];
    DWORD got = 0;
    // ReadFile fails once the pipe is empty and its last write end is closed, which is the normal
    // end here. `into` receives the bytes unchanged, carriage returns included.
    while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        into.append(buffer, got);
        if (on_line) {
            pending.append(buffer, got);
            deliver_lines(pending, on_line);
        }
    }
    // A last line without a line break is delivered too.
    if (on_line && !pending.empty()) on_line(pending);
}

}  // namespace

std::optional<ProgramRun> run_program(const std::filesystem::path& program,
                                      const std::vector<std::string>& args,
                                      const std::optional<std::vector<std::string>>& environment,
                                      const LineSink& on_line, std::string* start_error) {
    auto fail = [&](DWORD code) -> std::optional<ProgramRun> {
        if (start_error != nullptr) *start_error = system_error_text(static_cast<int>(code));
        return std::nullopt;
    };
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE raw_read = nullptr, raw_write = nullptr;
    if (!CreatePipe(&raw_read, &raw_write, &inherit, 0)) return fail(GetLastError());
    Handle out_read(raw_read), out_write(raw_write);
    if (!CreatePipe(&raw_read, &raw_write, &inherit, 0)) return fail(GetLastError());
    Handle err_read(raw_read), err_write(raw_write);
    // Only the child's ends are inherited.
    SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
    Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = out_write.get();
    startup.hStdError = err_write.get();
    std::wstring line = win32::quoted_argument(program.native());
    if (!args.empty()) line += L" " + win32::argument_line(args);
    // Each entry ends in a null and one more closes the block: A=1 and B=2 give A=1\0B=2\0\0.
    // Without `environment` a null pointer is passed, and the child inherits this process's
    // variables.
    std::wstring block;
    if (environment) {
        for (const auto& entry : *environment) {
            block += win32::to_wide(entry);
            block += L'\0';
        }
        block += L'\0';
    }
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                        environment ? block.data() : nullptr, nullptr, &startup, &process))
        return fail(GetLastError());
    Handle process_handle(process.hProcess);
    CloseHandle(process.hThread);
    // While this process holds a write end, the reads below would never see the end of the pipe.
    out_write.reset();
    err_write.reset();

    ProgramRun run;
    // Read one after the other, the pipes could deadlock: a child blocked on a full error pipe
    // would never finish its output. Each thread fills a different string of `run`.
    std::thread errors([&] { read_all(err_read.get(), run.err, {}); });
    read_all(out_read.get(), run.out, on_line);
    // The thread uses locals by reference, so it must finish before they go.
    errors.join();
    // The child may close its outputs before it ends, so the end of both pipes does not yet mean
    // an exit code.
    WaitForSingleObject(process_handle.get(), INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process_handle.get(), &code)) run.exit_code = static_cast<int>(code);
    return run;
}

}  // namespace klarix::platform
