// The history file: records as lines, read back whole, summarised by month after a year, and
// whole or absent whatever happened to the last write.
#include "history/history.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "history/clean_record.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using namespace klarix::test;
using history::CategoryEntry;
using history::Record;
using history::Trigger;

// Writes records through history::Journal into a scratch folder, reads them back and checks the
// contents, the raw lines and the totals drawn from them. What a journal knows lies in its file,
// so a test moves time on by opening another Journal on the same folder with a different fixed
// clock. The clock decides which records have passed their year, and append is the step that folds
// those into months. The order of appends therefore matters. The later tests need no journal: they
// build contents or clean results by hand and check how these are turned into an overview or a
// record.
constexpr std::int64_t day = 24 * 3600;
// 2026-06-15T12:00:00Z
constexpr std::int64_t june_15 = 1781524800;

// Returns the same moment at each call, so a record's age depends on the numbers in the test and
// not on when it runs. The seconds are captured by value, since the clock is used after this
// function has returned.
history::Clock fixed_clock(std::int64_t seconds) {
    return
        [seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)); };
}

// A record with one category of 2 files. The tests tell records apart by `bytes`, and the file
// totals they expect are twice the number of records.
Record record_at(std::int64_t time, std::uint64_t bytes, Trigger trigger = Trigger::Manual) {
    Record r;
    r.time = time;
    r.trigger = trigger;
    CategoryEntry entry;
    entry.id = "temp";
    entry.name = "Temporary files";
    entry.files = 2;
    entry.bytes = bytes;
    r.categories.push_back(entry);
    return r;
}

// Counts raw lines, readable as records or not. A newline at the end of the file adds no empty
// line, while text left without one still counts as a line.
std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(History, TimesAsTextAndBack) {
    EXPECT_EQ(history::utc_text(june_15), "2026-06-15T12:00:00Z");
    EXPECT_EQ(history::parse_utc("2026-06-15T12:00:00Z"), june_15);
    EXPECT_EQ(history::month_of(june_15), "2026-06");
    EXPECT_EQ(history::utc_text(0), "1970-01-01T00:00:00Z");
    // One defect each: empty text, a space for the T, month 13, 30 February, hour 24, no Z, and a
    // letter in the year. The date has to exist, not merely have the right shape.
    for (const char* bad :
         {"", "2026-06-15 12:00:00Z", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z",
          "2026-06-15T24:00:00Z", "2026-06-15T12:00:00", "x026-06-15T12:00:00Z"})
        EXPECT_FALSE(history::parse_utc(bad).has_value()) << bad;
}

TEST(History, RecordsComeBackAsWritten) {
    Scratch s;
    history::Journal journal(s / "app", fixed_clock(june_15));
    Record automatic;
    automatic.time = june_15 - 60;
    automatic.trigger = Trigger::Automatic;
    automatic.reason = "low_space";
    // The values go by position: id, name, files, bytes, to_trash, then the skip reasons with
    // their counts. The two entries differ in to_trash and in the number of reasons, so mixing
    // them up would show.
    CategoryEntry firefox{"firefox", "Firefox cache", 10, 1000, false, {{"in_use", 3}}};
    CategoryEntry temp{"temp", "Temporary files", 1, 7, true, {{"no_trash", 1}, {"denied", 2}}};
    automatic.categories = {firefox, temp};
    automatic.cancelled = true;
    automatic.error = "Stopped.";
    ASSERT_EQ(journal.append(automatic), "");
    ASSERT_EQ(journal.append(record_at(june_15, 5)), "");

    // One line per record, each starting with its time.
    auto lines = lines_of(journal.file());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with(R"({"time":"2026-06-15T11:59:00Z","trigger":"automatic",)"))
        << lines[0];

    auto contents = journal.read();
    EXPECT_EQ(contents.unreadable_lines, 0u);
    ASSERT_EQ(contents.records.size(), 2u);
    const Record& back = contents.records[0];
    EXPECT_EQ(back.time, automatic.time);
    EXPECT_EQ(back.trigger, Trigger::Automatic);
    EXPECT_EQ(back.reason, "low_space");
    EXPECT_TRUE(back.cancelled);
    EXPECT_EQ(back.error, "Stopped.");
    ASSERT_EQ(back.categories.size(), 2u);
    EXPECT_EQ(back.categories[0].id, "firefox");
    EXPECT_EQ(back.categories[0].name, "Firefox cache");
    EXPECT_EQ(back.categories[0].files, 10u);
    EXPECT_EQ(back.categories[0].bytes, 1000u);
    EXPECT_FALSE(back.categories[0].to_trash);
    // Compared as a list, so the reasons must also come back in the order they were written.
    EXPECT_EQ(back.categories[1].skipped,
              (std::vector<std::pair<std::string, std::uint64_t>>{{"no_trash", 1}, {"denied", 2}}));
    EXPECT_TRUE(back.categories[1].to_trash);
    // Sums over both categories: 10 + 1 files, 1000 + 7 bytes, and 3 + 1 + 2 skipped.
    EXPECT_EQ(back.files(), 11u);
    EXPECT_EQ(back.bytes(), 1007u);
    EXPECT_EQ(back.skipped(), 6u);
}

// Lines that are not records are passed over, and kept: a later version may have written them.
TEST(History, LinesThatAreNotRecordsArePassedOverAndKept) {
    Scratch s;
    history::Journal journal(s.path(), fixed_clock(june_15));
    s.text("history.jsonl",
           "not json\n"
           "{\"time\":\"2026-06-01T00:00:00Z\",\"trigger\":\"manual\",\"categories\":[]}\n"
           "{\"time\":\"2026-06-01T00:00:00Z\",\"trigger\":\"someone\",\"categories\":[]}\n"
           "{\"time\":\"2026-06-01T00:00:00Z\",\"trigger\":\"manual\",\"categories\":"
           "[{\"id\":\"temp\",\"files\":-1,\"bytes\":2}]}\n"
           "[1,2]\n");
    ASSERT_EQ(journal.append(record_at(june_15, 9)), "");
    auto contents = journal.read();
    // The four are the plain text, the unknown trigger "someone", the file count of -1 and the
    // array. The second line is a record although its categories are empty, so with the appended
    // one there are two.
    EXPECT_EQ(contents.unreadable_lines, 4u);
    ASSERT_EQ(contents.records.size(), 2u);
    EXPECT_EQ(contents.records[1].bytes(), 9u);
    EXPECT_EQ(lines_of(journal.file())[0], "not json");
}

// A last line left unfinished (the system went down in the middle of a write) is never read as
// a record, and the next record still gets a line of its own.
TEST(History, AnUnfinishedLastLineNeverSpoilsTheNextRecord) {
    Scratch s;
    history::Journal journal(s.path(), fixed_clock(june_15));
    ASSERT_EQ(journal.append(record_at(june_15 - 10, 1)), "");
    std::string whole = read_all(journal.file());
    // Half of a second record.
    {
        std::ofstream out(journal.file(), std::ios::binary | std::ios::app);
        // `whole` is one record with its newline, so its first half has none. If the next append
        // did not start a new line, its record would be joined to this half and lost with it.
        out << whole.substr(0, whole.size() / 2);
    }
    auto cut = journal.read();
    EXPECT_EQ(cut.records.size(), 1u);
    EXPECT_EQ(cut.unreadable_lines, 1u);

    ASSERT_EQ(journal.append(record_at(june_15, 2)), "");
    auto after = journal.read();
    ASSERT_EQ(after.records.size(), 2u);
    EXPECT_EQ(after.records[0].bytes(), 1u);
    EXPECT_EQ(after.records[1].bytes(), 2u);
    // The half stays in the file as a line of its own and is still counted after the append.
    EXPECT_EQ(after.unreadable_lines, 1u);
}

// After a year records become one line per month; what the History view shows in total stays.
TEST(History, RecordsOlderThanAYearAreSummarisedByMonth) {
    Scratch s;
    const std::int64_t now = june_15;
    struct Case {
        std::int64_t age_days;
        std::uint64_t bytes;
    };
    // 2025-05-?? twice, 2025-06-10 (370 days), 2026-01 and last week; the last three stay.
    const Case cases[] = {{400, 100}, {395, 200}, {370, 40}, {364, 8}, {160, 1000}, {7, 5}};
    for (const auto& c : cases) {
        // Each record is written with the clock at its own time, oldest first. At the last of
        // these writes, 7 days before now, the first two are already 393 and 388 days old and so
        // past their year.
        history::Journal at_that_time(s.path(), fixed_clock(now - c.age_days * day));
        ASSERT_EQ(at_that_time.append(record_at(now - c.age_days * day, c.bytes)), "");
    }
    history::Journal journal(s.path(), fixed_clock(now));
    const auto before = history::overview(journal.read(), 100);
    // Runs are counted across months and records together, so the six are found even where some
    // are already summarised.
    EXPECT_EQ(before.runs, 6u);

    ASSERT_EQ(journal.append(record_at(now, 1)), "");
    auto contents = journal.read();
    ASSERT_EQ(contents.months.size(), 2u);
    EXPECT_EQ(contents.months[0].month, "2025-05");
    EXPECT_EQ(contents.months[0].runs, 2u);
    // 100 + 200 bytes, and 2 files from each of the two runs. The record of 370 days ago falls in
    // June 2025 and gets a month of its own, while the one of 364 days ago stays a record.
    EXPECT_EQ(contents.months[0].bytes, 300u);
    EXPECT_EQ(contents.months[0].files, 4u);
    EXPECT_EQ(contents.months[1].month, "2025-06");
    EXPECT_EQ(contents.months[1].bytes, 40u);
    ASSERT_EQ(contents.records.size(), 4u);
    EXPECT_EQ(contents.records[0].bytes(), 8u);
    EXPECT_EQ(contents.records[3].bytes(), 1u);
    // Summaries first, then the records: 2 + 4 lines.
    EXPECT_EQ(lines_of(journal.file()).size(), 6u);

    const auto after = history::overview(contents, 100);
    EXPECT_EQ(after.runs, before.runs + 1);
    EXPECT_EQ(after.bytes, before.bytes + 1);
    EXPECT_EQ(after.records.size(), 4u);

    // Three weeks on, a record written late for a summarised month (a clock that was behind)
    // is added to it, and so is the record that has passed its year since.
    history::Journal later(s.path(), fixed_clock(now + 21 * day));
    // At this clock the new record is 393 days old and the one of 364 days ago has become 385.
    // Both fall in June 2025, so that month grows to 3 runs; the records of 160 days ago, 7 days
    // ago and `now` remain.
    ASSERT_EQ(later.append(record_at(now - 372 * day, 60)), "");
    auto again = later.read();
    ASSERT_EQ(again.months.size(), 2u);
    EXPECT_EQ(again.months[1].month, "2025-06");
    EXPECT_EQ(again.months[1].runs, 3u);
    EXPECT_EQ(again.months[1].bytes, 40u + 60u + 8u);
    EXPECT_EQ(again.records.size(), 3u);
}

TEST(History, OverviewNewestFirstWithMonthlyTotals) {
    history::Contents contents;
    contents.months.push_back({"2025-01", 3, 30, 3000, 0});
    // Deliberately out of time order, with two records at the same moment. Counting back 40 and 35
    // days from 15 June gives 6 and 11 May.
    contents.records = {record_at(june_15 - 40 * day, 10), record_at(june_15, 20),
                        record_at(june_15 - 35 * day, 30), record_at(june_15, 40)};
    auto view = history::overview(contents, 3);
    ASSERT_EQ(view.records.size(), 3u);
    // Newest first; of two at the same moment the one written later.
    EXPECT_EQ(view.records[0].bytes(), 40u);
    EXPECT_EQ(view.records[1].bytes(), 20u);
    EXPECT_EQ(view.records[2].bytes(), 30u);
    // The limit of 3 leaves out the oldest record, of 10 bytes. It still counts in the totals: May
    // has 10 + 30 bytes, and the whole is 3000 + 100.
    EXPECT_EQ(view.more, 1u);
    ASSERT_EQ(view.months.size(), 3u);
    EXPECT_EQ(view.months[0].month, "2025-01");
    EXPECT_EQ(view.months[0].bytes, 3000u);
    EXPECT_EQ(view.months[1].month, "2026-05");
    EXPECT_EQ(view.months[1].bytes, 40u);
    EXPECT_EQ(view.months[1].runs, 2u);
    EXPECT_EQ(view.months[2].month, "2026-06");
    EXPECT_EQ(view.months[2].bytes, 60u);
    EXPECT_EQ(view.runs, 7u);
    EXPECT_EQ(view.bytes, 3100u);
    // 30 files from the summarised month and 2 from each of the four records.
    EXPECT_EQ(view.files, 38u);

    Json j(view);
    EXPECT_EQ(j["records"][0]["time"], "2026-06-15T12:00:00Z");
    EXPECT_EQ(j["records"][0]["categories"][0]["id"], "temp");
}

// The tally counts what stayed gone: a move an undo put back no longer counts, in the totals,
// in its month or as freed, whichever kind of move it was; deletes for good are apart.
TEST(History, UndosAreTakenOffTheTotals) {
    auto trashed = [](std::int64_t time, std::uint64_t files, std::uint64_t bytes) {
        Record r = record_at(time, bytes);
        r.categories[0].files = files;
        r.categories[0].to_trash = true;
        return r;
    };
    history::Contents contents;
    contents.months.push_back({"2025-01", 1, 5, 500, 0});
    contents.records = {record_at(june_15 - 40 * day, 10),  // deleted: 2 files, 10 bytes
                        trashed(june_15 - day, 4, 400),
                        history::restored_record(3, 300, june_15),
                        trashed(june_15, 1, 50)};
    auto view = history::overview(contents, 10);
    EXPECT_EQ(view.runs, 4u);  // the undo is not a clean
    EXPECT_EQ(view.files, 5u + 2 + 4 + 1 - 3);
    EXPECT_EQ(view.bytes, 500u + 10 + 400 + 50 - 300);
    EXPECT_EQ(view.tally.deleted_files, 7u);
    EXPECT_EQ(view.tally.deleted_bytes, 510u);
    EXPECT_EQ(view.tally.trashed_files, 5u);
    EXPECT_EQ(view.tally.trashed_bytes, 450u);
    EXPECT_EQ(view.tally.restored_files, 3u);
    EXPECT_EQ(view.tally.restored_bytes, 300u);
    ASSERT_EQ(view.months.size(), 3u);
    EXPECT_EQ(view.months[2].month, "2026-06");
    EXPECT_EQ(view.months[2].bytes, 400u + 50 - 300);
    EXPECT_EQ(view.months[2].runs, 2u);
    // Listed as what it is, newest first.
    ASSERT_EQ(view.records.size(), 4u);
    EXPECT_EQ(view.records[1].trigger, Trigger::Undo);
    EXPECT_EQ(Json(view)["records"][1]["trigger"], "undo");
    EXPECT_EQ(Json(view)["tally"]["restored_bytes"], 300);

    // Nothing goes below zero, whatever the lines say.
    history::Contents odd;
    odd.records = {history::restored_record(9, 900, june_15)};
    auto none = history::overview(odd, 10);
    EXPECT_EQ(none.bytes, 0u);
    EXPECT_EQ(none.tally.restored_bytes, 0u);
}

TEST(History, AnUndoIsWrittenAndReadBackAndFoldedWithItsMonth) {
    Scratch s;
    history::Journal journal(s.path(), fixed_clock(june_15));
    ASSERT_EQ(journal.append(record_at(june_15 - 400 * day, 100)), "");
    ASSERT_EQ(journal.append(history::restored_record(1, 30, june_15 - 399 * day)), "");
    ASSERT_EQ(journal.append(record_at(june_15, 7)), "");
    auto contents = journal.read();
    EXPECT_EQ(contents.unreadable_lines, 0u);
    // The two old lines were folded into their month: the clean less what was put back.
    ASSERT_EQ(contents.months.size(), 1u);
    EXPECT_EQ(contents.months[0].runs, 1u);
    EXPECT_EQ(contents.months[0].bytes, 70u);
    ASSERT_EQ(contents.records.size(), 1u);
    // A recent undo reads back as written.
    ASSERT_EQ(journal.append(history::restored_record(2, 5, june_15)), "");
    contents = journal.read();
    ASSERT_EQ(contents.records.size(), 2u);
    EXPECT_EQ(contents.records[1].trigger, Trigger::Undo);
    EXPECT_EQ(contents.records[1].files(), 2u);
    EXPECT_EQ(history::overview(contents, 10).bytes, 70u + 7 - 5);
}

// Every kind of clean makes its record from what the clean answered.
TEST(History, RecordsOfACleanAndOfPickedFiles) {
    platform::UserFolders folders;
    auto files = platform::system_file_system();
    rules::Machine machine{folders, *files, platform::FolderLayout::Freedesktop};
    // The 4 is what the category id "custom:4" below refers to; the record takes the name "Old
    // projects" from here, as a CleanResult is given only the id.
    machine.custom.push_back({4, fs::path("/x"), "Old projects", 0, true});
    clean::CleanResult temp;
    temp.category_id = "temp";
    temp.bytes_freed = 30;
    temp.files_removed = 3;
    temp.files_skipped = 2;
    temp.skipped.in_use = 1;
    temp.skipped.changed = 1;
    clean::CleanResult custom;
    custom.category_id = "custom:4";
    custom.moved_to_trash = true;
    custom.cancelled = true;
    std::vector<clean::CleanResult> results{temp, custom};
    auto record = history::clean_record(Trigger::Manual, results, machine, june_15);
    EXPECT_EQ(record.time, june_15);
    // Only the second result was cancelled: one is enough to mark the whole record.
    EXPECT_TRUE(record.cancelled);
    ASSERT_EQ(record.categories.size(), 2u);
    EXPECT_EQ(record.categories[0].name, "Temporary files");
    // Reasons with a count of zero are left out, so just the two that were set appear.
    EXPECT_EQ(record.categories[0].skipped,
              (std::vector<std::pair<std::string, std::uint64_t>>{{"in_use", 1}, {"changed", 1}}));
    EXPECT_EQ(record.categories[1].name, "Old projects");
    EXPECT_TRUE(record.categories[1].to_trash);

    trashing::TrashPathsResult picked;
    picked.moved = 2;
    picked.bytes = 2048;
    picked.skipped.denied = 1;
    auto moved = history::picked_record(picked, june_15);
    // No trigger is passed in: picked_record sets it itself, and puts all the picked files under
    // one entry with a fixed id.
    EXPECT_EQ(moved.trigger, Trigger::Picked);
    ASSERT_EQ(moved.categories.size(), 1u);
    EXPECT_EQ(moved.categories[0].id, history::picked_entry_id);
    EXPECT_EQ(moved.bytes(), 2048u);
    EXPECT_EQ(moved.skipped(), 1u);
}

}  // namespace
}  // namespace klarix
