/*
 * Runs the Windows side of starting uninstallers and finding programs against the real system. The
 * command line is checked as text first, then start_in_interpreter() is run with harmless
 * commands, whose effects are polled for because the call returns before they end. The lookup
 * tests build files and folders in a Scratch folder and pass its path in.
 */
#include "platform/launch.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>
#include <optional>

#include "platform/programs.hpp"
#include "platform/win32/launch.hpp"
#include "support/scratch.hpp"

namespace klarix::platform {
namespace {

TEST(Uninstall, CommandLineKeepsTheTextAsWritten) {
    struct Case {
        std::wstring text;
        std::wstring line;
    };
    // With /s, cmd removes just the first and last quote after /c and keeps the rest, so the added
    // outer pair leaves the text's own quotes, spaces and trailing backslash untouched.
    const Case cases[] = {
        {LR"("C:\Program Files\App\uninstall.exe" /S)",
         LR"(cmd /s /c ""C:\Program Files\App\uninstall.exe" /S")"},
        {L"MsiExec.exe /X{11111111-2222-3333-4444-555555555555}",
         L"cmd /s /c \"MsiExec.exe /X{11111111-2222-3333-4444-555555555555}\""},
        {LR"(  C:\App\u.exe /x="a b" \\server\share\ )",
         LR"(cmd /s /c "  C:\App\u.exe /x="a b" \\server\share\ ")"},
    };
    for (const auto& c : cases) EXPECT_EQ(win32::interpreter_command_line(c.text), c.line);
}

// The command leaves a file behind as proof that it ran; the path is quoted because it may contain
// spaces.
TEST(Uninstall, StartsTheInterpreterWithoutWaiting) {
    klarix::test::Scratch scratch;
    auto marker = scratch / "started.txt";
    auto launch = start_in_interpreter("echo started> \"" + klarix::test::utf8(marker) + "\"");
    EXPECT_TRUE(launch.started()) << launch.error;
    // The interpreter runs on its own; give it time to leave its mark.
    for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) Sleep(50);
    // Reached after at most 200 * 50 ms, about 10 seconds, of waiting.
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(Uninstall, ReportsTheExitCodeWhenTheInterpreterEnds) {
    struct Case {
        std::string text;
        int exit_code;
    } cases[] = {{"exit 0", 0}, {"exit 3", 3}};
    for (const auto& c : cases) {
        std::mutex lock;
        std::optional<int> ended;
        // The callback may run on another thread, so the code is written and read under the lock.
        auto launch = start_in_interpreter(c.text, [&](int code) {
            std::lock_guard guard(lock);
            ended = code;
        });
        ASSERT_TRUE(launch.started()) << launch.error;
        // Polls for up to 400 * 25 ms, about 10 seconds, and releases the lock before each sleep
        // so the callback can store its code.
        for (int i = 0; i < 400; ++i) {
            {
                std::lock_guard guard(lock);
                if (ended) break;
            }
            Sleep(25);
        }
        std::lock_guard guard(lock);
        ASSERT_TRUE(ended.has_value()) << c.text;
        EXPECT_EQ(*ended, c.exit_code) << c.text;
    }
}

TEST(Programs, FoundAlongTheGivenSearchPathOnly) {
    klarix::test::Scratch scratch;
    scratch.file("bin\\tool.exe", 1);
    scratch.folder("bin\\folder.exe");
    std::string bin = klarix::test::utf8(scratch / "bin");
    // A name without extension finds the .exe, and a folder that does not exist is passed over.
    EXPECT_EQ(find_program("tool", "C:\\klarix-nowhere;" + bin), bin + "\\tool.exe");
    EXPECT_EQ(find_program("tool.exe", bin), bin + "\\tool.exe");
    EXPECT_FALSE(find_program("tool.exe", "C:\\klarix-nowhere"));
    // A folder is no program, even with a matching name.
    EXPECT_FALSE(find_program("folder.exe", bin));
    EXPECT_FALSE(find_program(bin + "\\tool.exe", bin)) << "a path is not looked up";
    EXPECT_TRUE(find_program("cmd.exe", program_search_path()));
}

// Unlike the program lookup, this accepts folders.
TEST(Programs, ExistenceCountsFilesAndFolders) {
    klarix::test::Scratch scratch;
    EXPECT_TRUE(path_exists(klarix::test::utf8(scratch.file("x.exe", 1))));
    EXPECT_TRUE(path_exists(klarix::test::utf8(scratch.path())));
    // The accented name shows that the UTF-8 path is converted before the system is asked.
    EXPECT_TRUE(path_exists(
        klarix::test::utf8(scratch.file(std::filesystem::path(u8"\u00e9t\u00e9.exe"), 1))));
    EXPECT_FALSE(path_exists(klarix::test::utf8(scratch / "absent.exe")));
    EXPECT_FALSE(path_exists(""));
}

}  // namespace
}  // namespace klarix::platform
