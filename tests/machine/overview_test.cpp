/*
 * Checks the processor and disk arithmetic on fixed figures, then the live reply of the
 * system_overview command. The first two tests feed tables of counts straight to busy_percent and
 * disk_space_from, so their results do not depend on the machine. The last test cannot know the
 * real figures, so it checks the reply's shape and the relations that must hold between its
 * members.
 */
#include "commands/overview.hpp"

#include <gtest/gtest.h>

#include "support/command_call.hpp"
#include "platform/system.hpp"

namespace klarix {
namespace {

// The percentage is the growth in busy time over the growth in total time, rounded to nearest:
// {10, 100} to {35, 200} is 25 of 100, so 25. One part in 200 is 0.5 and rounds up to 1, while one
// in 201 gives 0. No elapsed time or a falling busy count gives 0, and 500 busy out of 400 is held
// at 100.
TEST(SystemOverview, BusyPercentIsTheRoundedShareOfBusyTime) {
    struct Case {
        platform::CpuTimes before, after;
        unsigned percent;
    } cases[] = {
        {{0, 0}, {0, 100}, 0},     {{0, 0}, {100, 100}, 100}, {{10, 100}, {35, 200}, 25},
        {{0, 0}, {1, 3}, 33},      {{0, 0}, {2, 3}, 67},      {{0, 0}, {1, 200}, 1},
        {{0, 0}, {1, 201}, 0},     {{5, 50}, {5, 50}, 0},     {{9, 90}, {5, 95}, 0},
        {{0, 0}, {500, 400}, 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(busy_percent(c.before, c.after), c.percent)
            << c.before.busy << "/" << c.before.total << " -> " << c.after.busy << "/"
            << c.after.total;
    }
}

// Used counts what is taken, never the blocks kept back for the administrator; those are shown
// apart, and what the user may still write is what is available to them.
TEST(SystemOverview, DiskFiguresCountAsDfDoes) {
    // Used is the total less free_for_anyone, free is what is available, and reserved is the gap
    // between those two free counts. In the last row available (60) exceeds free_for_anyone (40),
    // so it is cut to 40 and reserved becomes 0. In each row the three results add up to the
    // total.
    struct Case {
        std::uint64_t total, free_for_anyone, available;
        std::uint64_t used, free, reserved;
    } cases[] = {
        // 200 GB, 180 GB free of which 10 GB reserved: 20 GB used, not 30.
        {200'000, 180'000, 170'000, 20'000, 170'000, 10'000},
        {100, 100, 100, 0, 100, 0},
        {100, 0, 0, 100, 0, 0},
        // Contradicting counts are clamped rather than wrapped round.
        {100, 150, 120, 0, 100, 0},
        {100, 40, 60, 60, 40, 0},
    };
    for (const auto& c : cases) {
        auto space = platform::disk_space_from("/", c.total, c.free_for_anyone, c.available);
        EXPECT_EQ(space.total_bytes, c.total);
        EXPECT_EQ(space.used_bytes, c.used) << c.total << "/" << c.free_for_anyone;
        EXPECT_EQ(space.free_bytes, c.free) << c.total << "/" << c.free_for_anyone;
        EXPECT_EQ(space.reserved_bytes, c.reserved) << c.total << "/" << c.free_for_anyone;
    }
}

TEST(SystemOverview, CommandReportsTheSystemDriveProcessorsAndBattery) {
    auto reply = test::call_command("system_overview", Json::object());
    ASSERT_TRUE(reply.ok) << reply.value;
    const Json& value = reply.value;
    EXPECT_EQ(test::member_names(value),
              (std::vector<std::string>{"disk_root", "disk_total_bytes", "disk_free_bytes",
                                        "disk_used_bytes", "disk_reserved_bytes", "cpu_percent", "battery_percent", "on_battery"}));
    const bool windows = platform::platform_name() == std::string("windows");
    if (windows) {
        // Three characters ending in a colon and a backslash leave room for just the drive letter.
        EXPECT_EQ(value["disk_root"].get<std::string>().size(), 3u);
        EXPECT_TRUE(value["disk_root"].get<std::string>().ends_with(":\\"));
    } else {
        EXPECT_EQ(value["disk_root"], "/");
    }
    EXPECT_GT(value["disk_total_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_GE(value["disk_total_bytes"].get<std::uint64_t>(),
              value["disk_free_bytes"].get<std::uint64_t>());
    // The three parts make up the whole drive.
    EXPECT_EQ(value["disk_used_bytes"].get<std::uint64_t>() +
                  value["disk_free_bytes"].get<std::uint64_t>() +
                  value["disk_reserved_bytes"].get<std::uint64_t>(),
              value["disk_total_bytes"].get<std::uint64_t>());
    EXPECT_LE(value["cpu_percent"].get<unsigned>(), 100u);
    // Null is a valid answer here, so the number is read only behind a null check; get<unsigned>
    // would throw on null. Without a percentage, on_battery must be false.
    ASSERT_TRUE(value["battery_percent"].is_null() ||
                value["battery_percent"].is_number_unsigned());
    if (!value["battery_percent"].is_null()) {
        EXPECT_LE(value["battery_percent"].get<unsigned>(), 100u);
    }
    EXPECT_TRUE(value["on_battery"].is_boolean());
    if (value["battery_percent"].is_null()) {
        EXPECT_EQ(value["on_battery"], false);
    }
}

}  // namespace
}  // namespace klarix
