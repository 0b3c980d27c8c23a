// What the page's utility screens rely on beyond the tools themselves: a missing folder named
// as missing, "~" for the home folder, and the
// running processor sample of the dashboard.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "commands/home_path.hpp"
#include "commands/overview.hpp"
#include "support/command_call.hpp"
#include "platform/files.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using test::Scratch;
using test::utf8;

TEST(FindDuplicatesCommand, NamesAMissingFolderInsteadOfFindingNothing) {
    Scratch scratch;
    auto plain = scratch.file("plain.txt", 3);
    for (const auto& typed : {utf8(scratch / "no such folder"), utf8(plain)}) {
        auto reply = test::call_command("find_duplicates", Json{{"dir", typed}});
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, "No such folder: " + typed);
    }
    // An existing folder without duplicates is searched and found empty.
    scratch.text("a/one.txt", "one");
    scratch.text("a/two.txt", "two");
    auto reply = test::call_command("find_duplicates", Json{{"dir", utf8(scratch / "a")}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, Json::array());
}

TEST(HomePath, ATildeAtTheStartStandsForTheHomeFolder) {
    const fs::path home = fs::path("/home") / "jo";
    const bool windows = fs::path::preferred_separator == L'\\';
    struct Case {
        std::string typed;
        std::optional<fs::path> expected;
    } cases[] = {
        {"~", home},
        {"~/", home},
        {"~/Pictures", home / "Pictures"},
        {"~/Pictures/2024 trip", home / "Pictures" / "2024 trip"},
        {"~jo/Pictures", platform::path_from_text("~jo/Pictures")},
        {"/data/~/x", platform::path_from_text("/data/~/x")},
        {" ~/x", platform::path_from_text(" ~/x")},
        {"", platform::path_from_text("")},
        {"~\\Pictures", windows ? std::optional<fs::path>(home / "Pictures")
                                 : platform::path_from_text("~\\Pictures")},
        {std::string("~/a\0b", 6), std::nullopt},  // names no path the system could act on
    };
    for (const auto& c : cases) EXPECT_EQ(expand_home(c.typed, home), c.expected) << c.typed;
    EXPECT_EQ(expand_home("~/x", std::nullopt), platform::path_from_text("~/x"));
}

// Hands out a fixed list of readings, then "no answer".
class Readings {
  public:
    explicit Readings(std::deque<std::optional<platform::CpuTimes>> list) : m_list(std::move(list)) {}
    std::optional<platform::CpuTimes> next() {
        std::lock_guard guard(m_lock);
        ++m_taken;
        if (m_list.empty()) return std::nullopt;
        auto value = m_list.front();
        m_list.pop_front();
        return value;
    }
    int taken() {
        std::lock_guard guard(m_lock);
        return m_taken;
    }

  private:
    std::mutex m_lock;
    std::deque<std::optional<platform::CpuTimes>> m_list;
    int m_taken = 0;
};

TEST(CpuSampler, ReportsTheShareOfTheLastWholePeriod) {
    // The figure of the period between the first two readings: 30 of 100 ticks busy.
    // A period long enough that the request is answered before the next reading, also on a
    // machine busy with other work (with 1 ms, a late wake-up met the third reading's figure).
    Readings readings({platform::CpuTimes{100, 1000}, platform::CpuTimes{130, 1100}});
    CpuSampler sampler(std::chrono::milliseconds(300), [&] { return readings.next(); });
    EXPECT_EQ(readings.taken(), 0) << "nothing is read before the first request";
    auto first = sampler.percent();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, 30u);
    // Once the readings stop answering, the figure says so instead of repeating an old one.
    for (int i = 0; i < 1000 && readings.taken() < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(sampler.percent().has_value());
}

TEST(CpuSampler, ASystemThatGivesNoReadingsGivesNoFigure) {
    Readings readings({std::nullopt, platform::CpuTimes{0, 100}});
    CpuSampler sampler(std::chrono::milliseconds(1), [&] { return readings.next(); });
    // The first period has no reading at its start, so it has no share to report.
    EXPECT_FALSE(sampler.percent().has_value());
}

TEST(CpuSampler, RunsThroughTheCommandWithAWholePercent) {
    auto reply = test::call_command("system_overview", Json::object());
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_LE(reply.value["cpu_percent"].get<unsigned>(), 100u);
}

}  // namespace
}  // namespace klarix
