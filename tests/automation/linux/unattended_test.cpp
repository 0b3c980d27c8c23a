// The unattended run on a fixture home: exactly the safe categories' files past their ages go,
// and nothing else; the Trash's expiry goes by the dates the Trash recorded; the free-space
// trigger fires only below its threshold and once a day.
#include "automation/unattended.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "automation/clean_lock.hpp"
#include "automation/trash_expiry.hpp"
#include "cleaner/cleaner_support.hpp"
#include "commands/settings.hpp"
#include "history/history.hpp"

namespace klarix {
namespace {

using namespace klarix::test;
using automation::Occasion;
using automation::RunStatus;
using std::chrono::hours;

// A fixture home with its settings, and a run over it with a clock and a free-space reading
// the test sets.
struct Fixture {
    Scratch s;
    ScratchMachine m{s};
    Json settings = settings::defaults();
    std::int64_t now = 1781524800;  // 2026-06-15T12:00:00Z
    automation::FreeSpace space{100, 50};
    std::vector<automation::Notice> notices;

    automation::RunOutcome run(Occasion occasion) {
        auto machine = m.machine();
        machine.keep = rules::KeepList(settings::keep_paths(settings));
        machine.custom = settings::custom_folders(settings);
        automation::RunServices services(machine, s / "app", settings);
        services.clock = [this] {
            return std::chrono::system_clock::time_point(std::chrono::seconds(now));
        };
        services.free_space = [this] { return std::optional(space); };
        services.make_remover = platform::system_remover;
        services.notify = [this](const automation::Notice& n) { notices.push_back(n); };
        return automation::run_unattended(occasion, services);
    }
};

TEST(Unattended, CleansExactlyTheSafeCategoriesFilesPastTheirAges) {
    Fixture f;
    struct Case {
        const char* path;
        int age_hours;
        bool goes;
    };
    const Case cases[] = {
        // Safe categories: old files go, files younger than the category's age stay.
        {"temp/old.tmp", 48, true},
        {"temp/sub/old.tmp", 30, true},
        {"temp/young.tmp", 2, false},
        {"local/mesa_shader_cache/a/old.bin", 30, true},
        {"local/mesa_shader_cache/a/young.bin", 1, false},
        {"local/google-chrome/Default/Cache/data_1", 0, true},
        {"local/google-chrome/Profile 1/Code Cache/js/x", 0, true},
        {"local/thumbnails/normal/t.png", 0, true},
        {"home/.npm/_cacache/content/x", 0, true},
        {"local/go-build/00/a-d", 0, true},
        // A kept path stays in a safe category.
        {"local/google-chrome/Default/Cache/keep.bin", 0, false},
        // A safe category the person unticked stays.
        {"local/mozilla/firefox/abc.default/cache2/entries/e1", 0, false},
        // Never unattended: personal files, logs, slow-to-rebuild, the Trash, added folders.
        {"home/Downloads/old.iso", 24 * 60, false},
        {"home/.xsession-errors.old", 24 * 30, false},
        {"local/tracker3/files/meta.db", 24 * 30, false},
        {"home/.m2/repository/org/x.jar", 24 * 30, false},
        {"data/Trash/files/deleted.txt", 24 * 30, false},
        {"home/old projects/build.o", 24 * 30, false},
    };
    for (const auto& c : cases) {
        f.s.file(c.path, 100);
        set_age(f.s / c.path, hours(c.age_hours));
    }
    f.settings["keep"].push_back(utf8(f.s / "local/google-chrome/Default/Cache/keep.bin"));
    f.settings["unselected"].push_back("firefox");
    f.settings["custom_folders"] = Json::array({Json{{"id", 1},
                                                     {"path", utf8(f.s / "home/old projects")},
                                                     {"name", "Old projects"},
                                                     {"min_age_days", 0},
                                                     {"subfolders", true}}});

    auto outcome = f.run(Occasion::Requested);
    ASSERT_EQ(outcome.status, RunStatus::Cleaned) << outcome.message;
    for (const auto& c : cases) EXPECT_EQ(fs::exists(f.s / c.path), !c.goes) << c.path;

    // The categories it took: safe ones only, the unticked one left out.
    for (const char* never : {"downloads", "session_logs", "search_index", "maven", "trash",
                              "crash_dumps", "firefox", "custom:1"})
        EXPECT_EQ(std::count(outcome.categories.begin(), outcome.categories.end(), never), 0)
            << never;
    for (const auto& id : outcome.categories) EXPECT_TRUE(automation::safe_unattended(id)) << id;

    // Deleted for good by default, recorded once, told once.
    ASSERT_TRUE(outcome.record.has_value());
    EXPECT_EQ(outcome.record->files(), 8u);
    EXPECT_EQ(outcome.record->bytes(), 800u);
    auto contents = history::Journal(f.s / "app").read();
    ASSERT_EQ(contents.records.size(), 1u);
    EXPECT_EQ(contents.records[0].trigger, history::Trigger::Automatic);
    EXPECT_EQ(contents.records[0].reason, "requested");
    EXPECT_FALSE(contents.records[0].categories[0].to_trash);
    ASSERT_EQ(f.notices.size(), 1u);
    EXPECT_EQ(f.notices[0].title, "Klarix freed 800 B");
    EXPECT_EQ(f.notices[0].body, "Automatic cleaning removed 8 files.");

    // A second run finds nothing: no record, nobody told, "nothing to do".
    auto again = f.run(Occasion::Requested);
    EXPECT_EQ(again.status, RunStatus::NothingToDo);
    EXPECT_EQ(history::Journal(f.s / "app").read().records.size(), 1u);
    EXPECT_EQ(f.notices.size(), 1u);
}

std::string local_date(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

TEST(Unattended, TrashExpiryGoesByTheDateTheTrashRecorded) {
    Fixture f;
    const std::int64_t day = 24 * 3600;
    auto trashed = [&](const std::string& name, std::int64_t deleted_days_ago, int file_age_days) {
        fs::path item = f.s.file("data/Trash/files/" + name, 10);
        set_age(item, hours(24 * file_age_days));
        f.s.text("data/Trash/info/" + name + ".trashinfo",
                 "[Trash Info]\nPath=/home/x/" + name +
                     "\nDeletionDate=" + local_date(f.now - deleted_days_ago * day) + "\n");
        return item;
    };
    // Deleted long ago though the file itself is new, and the other way round.
    fs::path old_item = trashed("old-deletion.txt", 40, 0);
    fs::path new_item = trashed("new-deletion.txt", 5, 400);
    fs::path edge = trashed("just-inside.txt", 29, 400);
    // A folder deleted long ago goes with everything in it.
    f.s.file("data/Trash/files/old folder/a/b.txt", 10);
    f.s.file("data/Trash/files/old folder/c.txt", 10);
    f.s.text("data/Trash/info/old folder.trashinfo",
             "[Trash Info]\nPath=/home/x/old folder\nDeletionDate=" + local_date(f.now - 31 * day) +
                 "\n");
    // A record without a readable date is left alone, and so is its item.
    f.s.file("data/Trash/files/no-date.txt", 10);
    f.s.text("data/Trash/info/no-date.txt.trashinfo", "[Trash Info]\nPath=/home/x/no-date.txt\n");

    f.settings["automatic"] = Json{{"trash_expiry", true}, {"trash_expiry_days", 30}};
    auto outcome = f.run(Occasion::Requested);
    ASSERT_EQ(outcome.status, RunStatus::Cleaned) << outcome.message;
    EXPECT_FALSE(fs::exists(old_item));
    EXPECT_FALSE(fs::exists(f.s / "data/Trash/info/old-deletion.txt.trashinfo"));
    EXPECT_FALSE(fs::exists(f.s / "data/Trash/files/old folder"));
    EXPECT_FALSE(fs::exists(f.s / "data/Trash/info/old folder.trashinfo"));
    EXPECT_TRUE(fs::exists(new_item));
    EXPECT_TRUE(fs::exists(f.s / "data/Trash/info/new-deletion.txt.trashinfo"));
    EXPECT_TRUE(fs::exists(edge));
    EXPECT_TRUE(fs::exists(f.s / "data/Trash/files/no-date.txt"));
    ASSERT_TRUE(outcome.record.has_value());
    const auto& entry = outcome.record->categories.back();
    EXPECT_EQ(entry.id, automation::trash_expiry_id);
    EXPECT_EQ(entry.files, 3u);
    EXPECT_EQ(entry.bytes, 30u);
}

TEST(Unattended, DeletionDatesAsTheTrashWritesThem) {
    EXPECT_FALSE(automation::deletion_time("[Trash Info]\nPath=/a\n").has_value());
    EXPECT_FALSE(automation::deletion_time("DeletionDate=2026-13-01T00:00:00\n").has_value());
    EXPECT_FALSE(automation::deletion_time("DeletionDate=yesterday\n").has_value());
    auto a = automation::deletion_time(
        "[Trash Info]\r\nPath=/a\r\nDeletionDate=2026-03-01T10:00:00\r\n");
    auto b = automation::deletion_time("DeletionDate=2026-03-02T10:00:00");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*b - *a, 24 * 3600);
}

// The free-space check cleans only below the threshold, and at most once a day, by a clock
// and a free-space reading the test controls.
TEST(Unattended, LowSpaceTriggerOnlyBelowTheThresholdAndOnceADay) {
    Fixture f;
    f.settings["automatic"] = Json{{"enabled", true},
                                   {"schedule", "none"},
                                   {"low_space", true},
                                   {"low_space_below", {{"percent", 10}}}};
    const std::int64_t start = f.now;
    struct Step {
        std::int64_t hours_later;
        std::uint64_t free_of_1000;
        bool enabled;
        bool runs;
    };
    const Step steps[] = {
        {0, 150, true, false},   // 15 % free: enough
        {0, 100, true, false},   // exactly 10 %: not below
        {0, 99, true, true},     // below: runs
        {1, 10, true, false},    // an hour later, still low: once a day
        {23, 10, true, false},   // 23 hours after the run
        {24, 10, true, true},    // a day after it
        {60, 10, false, false},  // turned off
        {60, 500, true, false},  // on again, space enough
    };
    std::int64_t last_run = 0;
    for (const auto& step : steps) {
        f.now = start + step.hours_later * 3600;
        f.space = {1000, step.free_of_1000};
        f.settings["automatic"]["enabled"] = step.enabled;
        f.s.file("temp/old.tmp", 10);
        set_age(f.s / "temp/old.tmp", hours(48));
        auto outcome = f.run(Occasion::LowSpace);
        const bool ran = outcome.status != RunStatus::NotDue;
        EXPECT_EQ(ran, step.runs) << step.hours_later << " h, " << step.free_of_1000
                                  << "/1000: " << outcome.message;
        EXPECT_EQ(fs::exists(f.s / "temp/old.tmp"), !step.runs) << step.hours_later;
        if (ran) last_run = f.now;
        EXPECT_EQ(automation::read_state(f.s / "app").last_low_space, last_run);
    }
    // A size threshold: below 20 GiB free.
    f.settings["automatic"]["low_space_below"] = {{"bytes", 20ull << 30}};
    f.now += 48 * 3600;
    f.space = {1ull << 40, 21ull << 30};
    EXPECT_EQ(f.run(Occasion::LowSpace).status, RunStatus::NotDue);
    f.space = {1ull << 40, 19ull << 30};
    EXPECT_NE(f.run(Occasion::LowSpace).status, RunStatus::NotDue);
}

// The login check (and the Windows task) runs whichever is due: the schedule once its period
// has passed since the last scheduled run, else the free-space check.
TEST(Unattended, DueRunsTheScheduleOncePerPeriod) {
    Fixture f;
    f.settings["automatic"] = Json{{"enabled", true}, {"schedule", "weekly"}};
    f.space = {1000, 900};
    auto first = f.run(Occasion::Due);
    EXPECT_NE(first.status, RunStatus::NotDue) << first.message;
    EXPECT_EQ(automation::read_state(f.s / "app").last_scheduled, f.now);
    f.now += 3 * 24 * 3600;
    EXPECT_EQ(f.run(Occasion::Due).status, RunStatus::NotDue);
    f.now += 4 * 24 * 3600;
    EXPECT_NE(f.run(Occasion::Due).status, RunStatus::NotDue);
    // The schedule's own timer runs whenever it fires, but never while it is off.
    EXPECT_NE(f.run(Occasion::Scheduled).status, RunStatus::NotDue);
    f.settings["automatic"]["enabled"] = false;
    EXPECT_EQ(f.run(Occasion::Scheduled).status, RunStatus::NotDue);
    EXPECT_EQ(f.run(Occasion::Due).status, RunStatus::NotDue);
}

// A run never starts while another clean holds the lock, and says so.
TEST(Unattended, AnotherCleanHoldingTheLockMakesTheRunStandAside) {
    Fixture f;
    f.s.file("temp/old.tmp", 10);
    set_age(f.s / "temp/old.tmp", hours(48));
    {
        auto held = automation::take_clean_lock(f.s / "app");
        ASSERT_TRUE(std::holds_alternative<std::optional<platform::FileLock>>(held));
        auto outcome = f.run(Occasion::Requested);
        EXPECT_EQ(outcome.status, RunStatus::Busy);
        EXPECT_TRUE(fs::exists(f.s / "temp/old.tmp"));
        // A second taker of the lock (the window's clean) is refused as well.
        auto second = automation::take_clean_lock(f.s / "app");
        ASSERT_TRUE(std::holds_alternative<std::string>(second));
        EXPECT_EQ(std::get<std::string>(second), automation::clean_busy_text);
    }
    EXPECT_EQ(f.run(Occasion::Requested).status, RunStatus::Cleaned);
    EXPECT_FALSE(fs::exists(f.s / "temp/old.tmp"));
}

TEST(Unattended, NoticesOnlyForWhatIsWorthTelling) {
    history::Record nothing;
    EXPECT_FALSE(automation::notice_for(nothing).has_value());
    history::Record only_left;
    only_left.categories.push_back({"temp", "Temporary files", 0, 0, false, {{"in_use", 2}}});
    EXPECT_FALSE(automation::notice_for(only_left).has_value());
    history::Record failed;
    failed.error = "The clean stopped: disk gone";
    auto told = automation::notice_for(failed);
    ASSERT_TRUE(told.has_value());
    EXPECT_TRUE(told->failed);
    EXPECT_EQ(told->title, "Automatic cleaning could not finish");
    history::Record moved;
    moved.categories.push_back({"temp", "Temporary files", 1, 1536, true, {{"in_use", 1}}});
    auto one = automation::notice_for(moved);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->title, "Klarix freed 1.5 KB");
    EXPECT_EQ(one->body,
              "Automatic cleaning moved 1 file to the Trash. 1 file was left because it was in "
              "use or could not be removed.");
}

}  // namespace
}  // namespace klarix
