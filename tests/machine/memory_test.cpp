/*
 * Checks how readings per process turn into a summary per program. The first tests feed
 * program_name and summarize_memory fixed names, sizes and system figures, so exact results can be
 * demanded. The last two read the running machine, once through the "memory_overview" command and
 * once through the platform's process list, where mostly bounds and relations between figures can
 * be checked. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

#include "commands/memory_overview.hpp"
#include "support/command_call.hpp"

namespace klarix {
namespace {

using platform::ProcessMemory;

// The ending is matched by exact case, only at the very end, and taken off until none is left:
// "a.exe.exe" gives "a" and ".exe" an empty name, while "SETUP.EXE" and "x.exe " with its trailing
// space stay whole.
TEST(MemoryOverview, ProgramNamesLoseEveryTrailingExeExactly) {
    struct Case {
        const char* image;
        const char* name;
    } cases[] = {
        {"notepad.exe", "notepad"},
        {"a.exe.exe", "a"},
        {"SETUP.EXE", "SETUP.EXE"},
        {"Setup.Exe", "Setup.Exe"},
        {".exe", ""},
        {"System", "System"},
        {"exe", "exe"},
        {"my.exe.tool", "my.exe.tool"},
        {"x.exe ", "x.exe "},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(program_name(c.image), c.name) << c.image;
    }
}

// Processes are grouped by the stripped name with its case kept: chrome.exe at 100 and at 30 bytes
// becomes one entry of 130 from 2 processes, and Chrome.exe stays apart with 50.
TEST(MemoryOverview, AddsUpProcessesByProgramAndKeepsTheLargestTwelve) {
    struct Case {
        const char* what;
        std::vector<ProcessMemory> processes;
        // name, bytes, processes, in the expected order
        std::vector<TopApp> apps;
    } cases[] = {
        {"names differ by case",
         {{"chrome.exe", 100}, {"Chrome.exe", 50}, {"chrome.exe", 30}},
         {{"chrome", 130, 2}, {"Chrome", 50, 1}}},
        {"a name without the ending is kept",
         {{"System", 4096}, {"Registry", 8192}, {"svchost.exe", 1000}},
         {{"Registry", 8192, 1}, {"System", 4096, 1}, {"svchost", 1000, 1}}},
        {"a.exe and a.exe.exe are one program",
         {{"a.exe", 1}, {"a.exe.exe", 2}, {"a", 3}},
         {{"a", 6, 3}}},
        {"no processes", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto overview = summarize_memory(platform::MemoryFigures{1000, 400}, c.processes);
        // Ends the test on a mismatch, because the loop below indexes top_apps by positions in the
        // expected list.
        ASSERT_EQ(overview.top_apps.size(), c.apps.size());
        for (std::size_t i = 0; i < c.apps.size(); ++i) {
            EXPECT_EQ(overview.top_apps[i].name, c.apps[i].name);
            EXPECT_EQ(overview.top_apps[i].bytes, c.apps[i].bytes);
            EXPECT_EQ(overview.top_apps[i].processes, c.apps[i].processes);
        }
    }
}

TEST(MemoryOverview, ListsAtMostTwelveAndDropsOnlySmallerOnes) {
    // Just below, at and just above twelve, then far above it.
    for (std::size_t programs : {11u, 12u, 13u, 40u}) {
        SCOPED_TRACE(programs);
        std::vector<ProcessMemory> processes;
        for (std::size_t i = 0; i < programs; ++i) {
            // Scrambled sizes, two processes each.
            std::uint64_t bytes = (i * 7919) % 1000 + 1;
            // Since 7919 and 1000 share no factor, no two programs here get the same size: p0 has
            // 1, p1 has 920, p2 has 839. The order is therefore free of ties.
            processes.push_back({"p" + std::to_string(i) + ".exe", bytes});
            processes.push_back({"p" + std::to_string(i) + ".exe", bytes});
        }
        auto apps = summarize_memory(std::nullopt, processes).top_apps;
        ASSERT_EQ(apps.size(), std::min<std::size_t>(programs, top_app_limit));
        for (std::size_t i = 1; i < apps.size(); ++i) EXPECT_GE(apps[i - 1].bytes, apps[i].bytes);
        for (std::size_t i = 0; i < programs; ++i) {
            // Both processes of a program count, so its total is twice the size given above: 2 *
            // 920 = 1840 for p1.
            std::uint64_t bytes = 2 * ((i * 7919) % 1000 + 1);
            bool listed = std::any_of(apps.begin(), apps.end(), [&](const TopApp& a) {
                return a.name == "p" + std::to_string(i);
            });
            if (!listed) {
                // The order was checked above, so the last entry is the smallest one listed, and a
                // program left out may not exceed it.
                EXPECT_LE(bytes, apps.back().bytes);
            }
        }
    }
}

TEST(MemoryOverview, FiguresAreZeroWhenTheQueryFailsAndAddUpOtherwise) {
    std::vector<ProcessMemory> processes = {{"a.exe", 10}};
    // Without system figures the three totals are zero, but the processes are still summed into
    // their list.
    auto failed = summarize_memory(std::nullopt, processes);
    EXPECT_EQ(failed.total_bytes, 0u);
    EXPECT_EQ(failed.used_bytes, 0u);
    EXPECT_EQ(failed.available_bytes, 0u);
    EXPECT_EQ(failed.top_apps.size(), 1u);

    // Used is total less available: 8000 - 3000 = 5000.
    auto good = summarize_memory(platform::MemoryFigures{8000, 3000}, processes);
    EXPECT_EQ(good.total_bytes, 8000u);
    EXPECT_EQ(good.used_bytes, 5000u);
    EXPECT_EQ(good.available_bytes, 3000u);
}

TEST(MemoryOverview, CommandReportsThisMachine) {
    auto reply = test::call_command("memory_overview", Json::object());
    ASSERT_TRUE(reply.ok) << reply.value;
    const Json& value = reply.value;
    // Compared as a vector, so the order of the members counts as well as their names.
    EXPECT_EQ(test::member_names(value), (std::vector<std::string>{"total_bytes", "used_bytes",
                                                                   "available_bytes", "top_apps"}));
    EXPECT_GT(value["total_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(
        value["used_bytes"].get<std::uint64_t>() + value["available_bytes"].get<std::uint64_t>(),
        value["total_bytes"].get<std::uint64_t>());
    const Json& apps = value["top_apps"];
    ASSERT_TRUE(apps.is_array());
    EXPECT_GE(apps.size(), 1u);  // this test program at least
    EXPECT_LE(apps.size(), top_app_limit);
    for (const auto& app : apps) {
        EXPECT_EQ(test::member_names(app),
                  (std::vector<std::string>{"name", "bytes", "processes"}));
        EXPECT_FALSE(app["name"].get<std::string>().ends_with(".exe")) << app;
        EXPECT_GE(app["processes"].get<std::uint32_t>(), 1u);
    }
}

TEST(MemoryOverview, ThisProcessIsListedWithItsMemory) {
#ifdef _WIN32
    const auto own_id = static_cast<std::uint32_t>(GetCurrentProcessId());
#else
    const auto own_id = static_cast<std::uint32_t>(getpid());
#endif
    // By id, not by name: ctest runs other copies of this program alongside, and one that is
    // still starting has no memory figures yet.
    auto processes = platform::running_processes();
    auto self = std::find_if(processes.begin(), processes.end(),
                             [&](const ProcessMemory& p) { return p.process_id == own_id; });
    // An end iterator must not be dereferenced, so the test stops here if the id was not found.
    ASSERT_NE(self, processes.end());
    // This is the name of the test executable; renaming that program means changing it here too.
    EXPECT_EQ(program_name(self->image_name), "klarix_machine_tests");
    EXPECT_GT(self->working_set_bytes, 0u);
}

}  // namespace
}  // namespace klarix
