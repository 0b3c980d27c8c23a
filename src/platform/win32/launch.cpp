#include "platform/win32/launch.hpp"

#include <windows.h>

#include <memory>
#include <thread>

#include "platform/launch.hpp"
#include "platform/system.hpp"
#include "platform/win32/text.hpp"

namespace klarix::platform {
namespace win32 {

std::wstring interpreter_command_line(std::wstring_view text) {
    std::wstring line = L"cmd /s /c \"";
    line += text;
    line += L"\"";
    return line;
}

namespace {

// The interpreter from the system folder, never a cmd.exe that happens to lie in the current
// folder or early on the search path.
std::wstring system_interpreter() {
    UINT length = GetSystemDirectoryW(nullptr, 0);
    if (length == 0) return L"cmd.exe";
    std::wstring folder(length, L'\0');
    length = GetSystemDirectoryW(folder.data(), length);
    folder.resize(length);
    return folder + L"\\cmd.exe";
}

// Explorer from the Windows folder, for the same reason.
std::wstring system_explorer() {
    UINT length = GetWindowsDirectoryW(nullptr, 0);
    if (length == 0) return L"explorer.exe";
    std::wstring folder(length, L'\0');
    length = GetWindowsDirectoryW(folder.data(), length);
    folder.resize(length);
    return folder + L"\\explorer.exe";
}

}  // namespace
}  // namespace win32

LaunchResult show_in_file_manager(const std::filesystem::path& path, Shown shown) {
    std::wstring program = win32::system_explorer();
    // Explorer reads its own command line: the path in quotes (a path cannot hold one), after
    // /select, when the file is to be selected in its folder.
    std::wstring line = L"explorer.exe ";
    if (shown == Shown::FileInItsFolder) line += L"/select,";
    line += L"\"" + path.native() + L"\"";
    line.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return {"Explorer could not be started: " + last_error_text()};
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

LaunchResult start_in_interpreter(std::string_view text, ExitHandler on_exit) {
    std::wstring program = win32::system_interpreter();
    // CreateProcessW may write into the command line, so it gets a buffer of its own.
    std::wstring line = win32::interpreter_command_line(win32::to_wide(text));
    line.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return {last_error_text()};
    CloseHandle(process.hThread);
    if (!on_exit) {
        // Nobody asked how it ends: the handle is let go at once.
        CloseHandle(process.hProcess);
        return {};
    }
    // The caller does not wait; a thread of its own watches the process until it ends.
    std::thread([handle = process.hProcess, on_exit = std::move(on_exit)] {
        DWORD code = static_cast<DWORD>(-1);
        if (WaitForSingleObject(handle, INFINITE) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(handle, &code))
            code = static_cast<DWORD>(-1);
        CloseHandle(handle);
        on_exit(static_cast<int>(code));
    }).detach();
    return {};
}

}  // namespace klarix::platform
