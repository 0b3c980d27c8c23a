#include "platform/win32/launch.hpp"

#include <windows.h>

#include <memory>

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

}  // namespace
}  // namespace win32

LaunchResult start_in_interpreter(std::string_view text) {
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
    // Nobody waits for the uninstaller: its handles are let go at once.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

}  // namespace klarix::platform
