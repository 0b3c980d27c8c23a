/*
 * Manages tasks in the Task Scheduler's root folder, and also locates the running program and
 * starts others with their output captured. Registering, deleting and looking up a task each pass
 * a callback to in_root_folder, which sets up COM on a fresh thread, connects through root_folder
 * and waits for the callback to finish. Errors travel back as text, with an empty string meaning
 * success. run_and_wait is independent of COM: it joins its arguments with command_line and reads
 * the child's output through a pipe.
 */
#include "platform/scheduler.hpp"

#include <windows.h>

// The COM headers need windows.h before them.
#include <oleauto.h>
#include <shlobj.h>
#include <taskschd.h>

#include <functional>
#include <thread>

#include "platform/system.hpp"
#include "platform/win32/com.hpp"
#include "platform/win32/text.hpp"

namespace klarix::platform {
namespace {

using win32::Com;
using win32::to_utf8;
using win32::to_wide;

// The class and interface of the Task Scheduler, written here so that no import library is
// needed for them.
constexpr GUID task_scheduler_class = {
    0x0f87369f, 0xa4e5, 0x4cfc, {0xbd, 0x3e, 0x73, 0xe6, 0x15, 0x45, 0x72, 0xdd}};
constexpr GUID task_service_interface = {
    0x2faba4c7, 0x4da9, 0x4013, {0x96, 0x97, 0x20, 0xcc, 0x3f, 0xd4, 0x0f, 0x85}};

// Owns one BSTR, the length-prefixed string that COM calls take. Copying is disabled because two
// owners would free the same string twice.
class Bstr {
  public:
    explicit Bstr(const std::wstring& text)
        : m_text(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~Bstr() { SysFreeString(m_text); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return m_text; }

  private:
    BSTR m_text;
};

// Keeps only the low 16 bits, which for a wrapped Win32 error are the original code: 0x80070005
// becomes 5, access denied.
std::string hresult_text(HRESULT status) {
    return system_error_text(static_cast<int>(HRESULT_CODE(status)));
}

// Opens the root folder of the Task Scheduler of this user's session; the error text, or empty.
std::string root_folder(Com<ITaskService>& service, Com<ITaskFolder>& folder) {
    HRESULT status =
        CoCreateInstance(task_scheduler_class, nullptr, CLSCTX_INPROC_SERVER,
                         task_service_interface, reinterpret_cast<void**>(service.out()));
    if (FAILED(status)) return "The Task Scheduler is not available: " + hresult_text(status);
    VARIANT none;
    VariantInit(&none);
    // Four empty variants mean this computer and the current user. Connect has to succeed before
    // GetFolder or any other call on the service.
    status = service->Connect(none, none, none, none);
    if (FAILED(status)) return "The Task Scheduler did not answer: " + hresult_text(status);
    Bstr root(L"\\");
    status = service->GetFolder(root.get(), folder.out());
    if (FAILED(status))
        return "The Task Scheduler's folder could not be opened: " + hresult_text(status);
    return {};
}

// The command line of one argument list, quoted as the C runtime splits it again.
std::wstring command_line(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const auto& arg : argv) {
        if (!line.empty()) line.push_back(L' ');
        std::wstring wide = to_wide(arg);
        // An empty argument fails this test on purpose: it must be written as "" or the program
        // would receive one argument fewer.
        if (!wide.empty() && wide.find_first_of(L" \t\"") == std::wstring::npos) {
            line += wide;
            continue;
        }
        line.push_back(L'"');
        // Length of the current run of backslashes, held back until the next character shows
        // whether they need doubling. For a\"b the run is 1, so three backslashes and the quote
        // are written.
        std::size_t slashes = 0;
        for (wchar_t c : wide) {
            if (c == L'\\') {
                ++slashes;
                continue;
            }
            // Backslashes before a quote are doubled, and the quote escaped.
            line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
            slashes = 0;
            line.push_back(c);
        }
        line.append(slashes * 2, L'\\');
        line.push_back(L'"');
    }
    return line;
}

}  // namespace

std::optional<std::filesystem::path> running_program() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        // A truncated path returns the full buffer size, so only a smaller length proves that the
        // path is whole. Otherwise the buffer doubles, 260 to 520 and so on, and the call is
        // repeated.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool is_packaged_install(const std::filesystem::path& program) {
    wchar_t* text = nullptr;
    bool below = false;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, KF_FLAG_DONT_VERIFY, nullptr,
                                       &text)) &&
        text != nullptr) {
        // The trailing backslash makes the match end at a folder boundary, so "C:\Program Files
        // (x86)\..." does not pass as being below "C:\Program Files".
        std::wstring folder = std::wstring(text) + L"\\";
        const std::wstring& path = program.native();
        // Paths compare without regard to case, as the file system does.
        below = path.size() > folder.size() &&
                CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                                     static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
    }
    // Freed whether or not the lookup succeeded; a null pointer is accepted.
    CoTaskMemFree(text);
    return below;
}

// Runs a program without a console window and blocks until it ends. Its standard output and error
// share one pipe, so they arrive interleaved in `output`; when it cannot be started, `output`
// holds the system's error text instead.
ProgramRun run_and_wait(const std::vector<std::string>& argv) {
    ProgramRun run;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        run.output = last_error_text();
        return run;
    }
    // Both ends were created inheritable, but the child needs only the write end.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    std::wstring line = command_line(argv);
    // CreateProcessW may modify the command line in place, so it gets a writable, terminated
    // buffer.
    line.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    // The child has its own copy by now. Were this one left open, the pipe would never report its
    // end and the read loop below would hang.
    CloseHandle(write_end);
    if (!started) {
        run.output = last_error_text();
        CloseHandle(read_end);
        return run;
    }
    run.started = true;
    char buffer[4096];
    DWORD got = 0;
    // Reading comes before waiting: a child that fills the pipe blocks until someone reads, and
    // would then never exit.
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0)
        run.output.append(buffer, got);
    CloseHandle(read_end);
    WaitForSingleObject(process.hProcess, INFINITE);
    // Stays -1 if the exit code cannot be fetched.
    DWORD code = static_cast<DWORD>(-1);
    GetExitCodeProcess(process.hProcess, &code);
    run.exit_code = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

namespace {

// Runs `work` on the Task Scheduler's root folder, on a thread of its own (the caller's thread
// may have COM set up in another way); the error text, or empty.
std::string in_root_folder(const std::function<std::string(ITaskFolder&)>& work) {
    std::string error;
    std::thread([&] {
        // Declared before the two interface pointers, so it is destroyed after them, once they
        // have let go of their objects.
        win32::ComScope com(COINIT_MULTITHREADED);
        Com<ITaskService> service;
        Com<ITaskFolder> folder;
        error = root_folder(service, folder);
        if (error.empty()) error = work(*folder.get());
    }).join();
    return error;
}

}  // namespace

// Creates the task or replaces one of the same name. The interactive token means that no password
// is stored and the task runs only while the user is logged on.
std::string register_task(const std::string& name, const std::string& xml) {
    return in_root_folder([&](ITaskFolder& folder) -> std::string {
        Bstr path(to_wide(name));
        Bstr definition(to_wide(xml));
        VARIANT none;
        VariantInit(&none);
        Com<IRegisteredTask> task;
        HRESULT status =
            folder.RegisterTask(path.get(), definition.get(), TASK_CREATE_OR_UPDATE, none, none,
                                TASK_LOGON_INTERACTIVE_TOKEN, none, task.out());
        if (FAILED(status)) return "The task could not be registered: " + hresult_text(status);
        return {};
    });
}

std::string delete_task(const std::string& name) {
    return in_root_folder([&](ITaskFolder& folder) -> std::string {
        Bstr path(to_wide(name));
        HRESULT status = folder.DeleteTask(path.get(), 0);
        // A task that is already gone counts as removed, so deleting twice succeeds.
        if (FAILED(status) && status != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
            return "The task could not be removed: " + hresult_text(status);
        return {};
    });
}

// The error text is dropped: a scheduler that cannot be reached gives false, just like a missing
// task.
bool task_exists(const std::string& name) {
    bool found = false;
    in_root_folder([&](ITaskFolder& folder) -> std::string {
        Bstr path(to_wide(name));
        Com<IRegisteredTask> task;
        found = SUCCEEDED(folder.GetTask(path.get(), task.out()));
        return {};
    });
    return found;
}

}  // namespace klarix::platform
