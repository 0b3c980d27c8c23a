// windows.h must come first: the shell headers build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
// clang-format on

#include "platform/elevation.hpp"

#include <memory>
#include <mutex>

#include "platform/system.hpp"
#include "platform/win32/process.hpp"
#include "platform/win32/text.hpp"

namespace klarix::platform {
namespace {

// Covers both failure values: CreateEventW gives null, while CreateFileW and CreateNamedPipeW give
// INVALID_HANDLE_VALUE, which unique_ptr alone would pass on to be closed.
struct CloseHandle_ {
    void operator()(HANDLE h) const {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, CloseHandle_>;

// The consent prompt passes no handles to the elevated program, so it answers through a pipe
// its caller made, named by the caller's process id.
std::wstring channel_name(DWORD caller) {
    return L"\\\\.\\pipe\\klarix-system-" + std::to_wstring(caller);
}

std::filesystem::path own_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A length equal to the buffer's size means the path was cut off: 260 returned for 260
        // characters doubles the buffer to 520 and asks again.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return std::filesystem::path(path).parent_path();
}

std::optional<DWORD> parent_process_id() {
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE) return std::nullopt;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry))
        if (entry.th32ProcessID == self) return entry.th32ParentProcessID;
    return std::nullopt;
}

// Writes to the caller's pipe.
class PipeBuffer final : public std::streambuf {
  public:
    explicit PipeBuffer(Handle pipe) : m_pipe(std::move(pipe)) {}

  protected:
    // Goes on after short writes. When the pipe breaks it returns fewer than `count`, which a
    // stream on top reports as a failed write.
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        std::streamsize written = 0;
        while (written < count) {
            DWORD done = 0;
            if (!WriteFile(m_pipe.get(), data + written, static_cast<DWORD>(count - written), &done,
                           nullptr) ||
                done == 0)
                break;
            written += done;
        }
        return written;
    }
    // No put area is ever set, so single characters come here and leave at once as one-byte
    // writes; nothing is held back for a flush.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        char one = traits_type::to_char_type(c);
        return xsputn(&one, 1) == 1 ? c : traits_type::eof();
    }

  private:
    Handle m_pipe;
};

// One elevated run at a time: the pipe's name is this process's.
std::mutex elevated_lock;

}  // namespace

// The pipe is made and listening before the program starts, since the program looks for it by
// name. Output is then read until the program closes its end, and only after that is the exit code
// taken. `on_line` runs on the calling thread with the lock held, so it must not call
// run_elevated() again.
ElevatedRun run_elevated(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const LineSink& on_line) {
    std::lock_guard lock(elevated_lock);
    ElevatedRun result;
    const std::wstring name = channel_name(GetCurrentProcessId());
    // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail when the name is already in use.
    // Overlapped mode lets the wait for a client be combined with a wait for the program's end.
    Handle pipe(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 1 << 16,
        0, nullptr));
    if (pipe.get() == INVALID_HANDLE_VALUE) {
        result.message = "The system files program could not be started: " + last_error_text();
        return result;
    }
    Handle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlap{};
    overlap.hEvent = connected.get();
    bool is_connected = false;
    // An overlapped connect returns zero even when all is well: ERROR_IO_PENDING means it is
    // listening, ERROR_PIPE_CONNECTED that a client is already there. In the latter case the event
    // is not signalled, hence the separate flag.
    if (!ConnectNamedPipe(pipe.get(), &overlap)) {
        DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED) is_connected = true;
        else if (error != ERROR_IO_PENDING) {
            result.message = "The system files program could not be started: " +
                             system_error_text(static_cast<int>(error));
            return result;
        }
    }

    std::wstring parameters = win32::argument_line(args);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // SEE_MASK_NOCLOSEPROCESS yields the process handle that the waits and the client check below
    // need; SEE_MASK_FLAG_NO_UI leaves the reporting of errors to `message`.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = program.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info)) {
        DWORD error = GetLastError();
        CancelIo(pipe.get());
        if (error == ERROR_CANCELLED) {
            result.outcome = ElevatedOutcome::Cancelled;
            result.message = "The administrator's permission was not given. Nothing was changed.";
        } else {
            result.message = "The system files program could not be started: " +
                             system_error_text(static_cast<int>(error));
        }
        return result;
    }
    Handle process(info.hProcess);
    if (!process) {
        CancelIo(pipe.get());
        result.message = "The system files program could not be watched.";
        return result;
    }

    if (!is_connected) {
        // The process is waited for too, or a program that ends without opening the pipe would
        // block this call forever. With both signalled the lower index wins, so a quick program
        // that connected, wrote and ended is still read.
        HANDLE waits[2] = {connected.get(), process.get()};
        DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        DWORD ignored = 0;
        is_connected = woke == WAIT_OBJECT_0 &&
                       GetOverlappedResult(pipe.get(), &overlap, &ignored, FALSE);
        if (!is_connected) CancelIo(pipe.get());
    }
    // Only the program this call started may answer on the pipe.
    ULONG client = 0;
    if (is_connected &&
        (!GetNamedPipeClientProcessId(pipe.get(), &client) || client != GetProcessId(process.get())))
        is_connected = false;

    std::string pending;
    if (is_connected) {
        char buffer[16384];
        for (;;) {
            OVERLAPPED read{};
            Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            read.hEvent = done.get();
            DWORD got = 0;
            if (!ReadFile(pipe.get(), buffer, sizeof buffer, nullptr, &read) &&
                GetLastError() != ERROR_IO_PENDING)
                break;
            // Waits for the read to complete, so `buffer` and `read` are free for the next round.
            // The program closing its end shows up as a failed read, the normal way out of this
            // loop.
            if (!GetOverlappedResult(pipe.get(), &read, &got, TRUE) || got == 0) break;
            result.out.append(buffer, got);
            if (!on_line) continue;
            pending.append(buffer, got);
            std::size_t start = 0;
            // Hands on complete lines and keeps the rest: chunks "ab\r\ncd" and "e\n" give "ab"
            // first, then "cde".
            for (auto end = pending.find('\n'); end != std::string::npos;
                 end = pending.find('\n', start)) {
                std::string_view line = std::string_view(pending).substr(start, end - start);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                on_line(line);
                start = end + 1;
            }
            pending.erase(0, start);
        }
        // A last line without a newline is still delivered.
        if (on_line && !pending.empty()) on_line(pending);
    }
    // The program may run on after closing the pipe, and its exit code is final only once it has
    // ended.
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    result.outcome = ElevatedOutcome::Finished;
    result.exit_code = static_cast<int>(code);
    // A failing status takes precedence over a missing answer; the outcome is Finished in both
    // cases.
    if (code != 0)
        result.message = "The system files program ended with status " + std::to_string(code) + ".";
    else if (!is_connected)
        result.message = "The system files program gave no answer.";
    return result;
}

// Looks only beside the running program, not on PATH. A query that fails counts as no such file.
std::optional<std::filesystem::path> system_program_path() {
    auto folder = own_folder();
    if (folder.empty()) return std::nullopt;
    auto program = folder / L"klarix-system.exe";
    std::error_code error;
    if (!std::filesystem::is_regular_file(program, error)) return std::nullopt;
    return program;
}

// The elevated program's end of run_elevated(): it finds the pipe by its parent's id, so parent
// 4321 means klarix-system-4321. Null when there is no parent entry, no such pipe, or another
// process serves it.
std::unique_ptr<std::streambuf> caller_channel() {
    auto parent = parent_process_id();
    if (!parent) return nullptr;
    // Opened for identification only: whoever holds the pipe's other end can never act with
    // this program's rights.
    Handle pipe(CreateFileW(channel_name(*parent).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe.get() == INVALID_HANDLE_VALUE) return nullptr;
    ULONG server = 0;
    // Any process could create a pipe of this name, so the one serving it must be the parent
    // itself.
    if (!GetNamedPipeServerProcessId(pipe.get(), &server) || server != *parent) return nullptr;
    return std::make_unique<PipeBuffer>(std::move(pipe));
}

}  // namespace klarix::platform
