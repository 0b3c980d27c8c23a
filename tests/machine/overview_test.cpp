/*
 * Checks the processor load worked out from two readings, and the "system_overview" reply of the
 * running machine. The first part uses fixed readings and exact results; the second checks the
 * reply's members, bounds and relations, with or without a battery.
 */
#include "commands/overview.hpp"

#include <gtest/gtest.h>

#include "support/command_call.hpp"
#include "platform/system.hpp"

namespace klarix {
namespace {

// Readings are {busy, total}, and the result is busy growth over total growth, rounded to nearest:
// {10, 100} to {35, 200} is 25 of 100. One of 200 is 0.5 and becomes 1, one of 201 becomes 0. No
// growth in total, or a busy count that fell, gives 0; 500 of 400 is capped at 100.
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

TEST(SystemOverview, CommandReportsTheSystemDriveProcessorsAndBattery) {
    auto reply = test::call_command("system_overview", Json::object());
    ASSERT_TRUE(reply.ok) << reply.value;
    const Json& value = reply.value;
    EXPECT_EQ(test::member_names(value),
              (std::vector<std::string>{"disk_root", "disk_total_bytes", "disk_free_bytes",
                                        "cpu_percent", "battery_percent", "on_battery"}));
    const bool windows = platform::platform_name() == std::string("windows");
    if (windows) {
        EXPECT_EQ(value["disk_root"].get<std::string>().size(), 3u);
        EXPECT_TRUE(value["disk_root"].get<std::string>().ends_with(":\\"));
    } else {
        EXPECT_EQ(value["disk_root"], "/");
    }
    EXPECT_GT(value["disk_total_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_GE(value["disk_total_bytes"].get<std::uint64_t>(),
              value["disk_free_bytes"].get<std::uint64_t>());
    EXPECT_LE(value["cpu_percent"].get<unsigned>(), 100u);
    ASSERT_TRUE(value["battery_percent"].is_null() ||
                value["battery_percent"].is_number_unsigned());
    if (!value["battery_percent"].is_null()) {
        EXPECT_LE(value["battery_percent"].get<unsigned>(), 100u);
    }
    EXPECT_TRUE(value["on_battery"].is_boolean());
    // Without a battery figure the machine must not claim to run on one.
    if (value["battery_percent"].is_null()) {
        EXPECT_EQ(value["on_battery"], false);
    }
}

}  // namespace
}  // namespace klarix
