#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>

#include "commands/settings.hpp"
#include "platform/app_files.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using namespace klarix::test;

constexpr const wchar_t* child_folder_variable = L"KLARIX_TEST_SETTINGS_CHILD";

// The second half of the crash test, run in a process of its own that the first half kills:
// writes new settings and stops for good just before the rename, after saying so through a
// marker file.
TEST(SettingsCrashChild, WritesAndWaitsBeforeTheRename) {
    wchar_t folder_text[MAX_PATH * 4];
    if (GetEnvironmentVariableW(child_folder_variable, folder_text, MAX_PATH * 4) == 0)
        GTEST_SKIP() << "run only as the child of SettingsCrash";
    const fs::path folder(folder_text);
    Json new_settings = settings::defaults();
    new_settings["keep"].push_back(utf8(folder / "new"));
    platform::replace_whole_file(folder / "settings.json", new_settings.dump(), [&] {
        fs::path marker = folder / "ready";
        HANDLE h = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        for (;;) Sleep(INFINITE);
    });
}

// A process killed after the new settings are written but before they are renamed into place
// leaves the old file whole, and the next start reads it as it was.
TEST(SettingsCrash, KilledBetweenWriteAndRenameLeavesTheOldFile) {
    Scratch s;
    auto store = settings::Store([&]() -> std::optional<fs::path> { return s.path(); });
    Json old_settings = settings::defaults();
    old_settings["keep"].push_back(utf8(s / "old"));
    ASSERT_EQ(store.save(old_settings), "");
    const std::string before = read_all(s / "settings.json");

    wchar_t self[MAX_PATH * 4];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH * 4), 0u);
    std::wstring command = L"\"" + std::wstring(self) +
                           L"\" --gtest_filter=SettingsCrashChild.WritesAndWaitsBeforeTheRename";
    ASSERT_TRUE(SetEnvironmentVariableW(child_folder_variable, s.path().c_str()));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &process);
    SetEnvironmentVariableW(child_folder_variable, nullptr);
    ASSERT_TRUE(started);
    CloseHandle(process.hThread);
    // Waits for the marker, or for the child to end without reaching it (a failure).
    bool ready = false;
    while (!ready && WaitForSingleObject(process.hProcess, 20) == WAIT_TIMEOUT)
        ready = fs::exists(s / "ready");
    ready = ready || fs::exists(s / "ready");
    TerminateProcess(process.hProcess, 9);
    WaitForSingleObject(process.hProcess, INFINITE);
    const DWORD id = process.dwProcessId;
    CloseHandle(process.hProcess);
    ASSERT_TRUE(ready) << "the child ended before the rename";

    EXPECT_TRUE(fs::exists(s / ("settings.json.new-" + std::to_string(id))));
    EXPECT_EQ(read_all(s / "settings.json"), before);
    auto restarted = settings::Store([&]() -> std::optional<fs::path> { return s.path(); });
    auto reply = restarted.reply();
    EXPECT_FALSE(reply.notice.has_value());
    EXPECT_EQ(reply.settings["keep"], old_settings["keep"]);
}

}  // namespace
}  // namespace klarix
