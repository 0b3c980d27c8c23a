#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

// The history of cleans: one line of JSON per clean, appended to `history.jsonl` in the
// application's folder by every kind of clean (in the window, from the command line, the
// automatic one). The History view, the lifetime tally and the notifications read it.
namespace klarix::history {

using Path = std::filesystem::path;
using Clock = std::function<std::chrono::system_clock::time_point()>;

constexpr const char* file_name = "history.jsonl";
// Writers take turns through this file: the check for an unfinished last line, the append and
// the rewrite that summarises old records must not interleave.
constexpr const char* lock_name = "history.lock";

// Records older than this are folded into one summary line per month.
constexpr std::chrono::seconds kept_in_full{365LL * 24 * 3600};

// Who or what started a clean.
enum class Trigger {
    Manual,     // categories cleaned from the window or `klarix-cli clean`
    Automatic,  // the unattended run
    Picked,     // files picked in the duplicate finder or the disk map, moved to the Trash
    System,     // the system items, through the administrator's program
    // Not a clean: what an undo put back from the Trash. Its entry's files and bytes are taken
    // off the totals, so the history counts only what stayed gone.
    Undo,
};
std::string_view trigger_text(Trigger trigger);
std::optional<Trigger> trigger_from_text(std::string_view text);

// What one clean did to one category.
struct CategoryEntry {
    std::string id;
    std::string name;
    std::uint64_t files = 0;  // removed (deleted, or moved to the Trash)
    std::uint64_t bytes = 0;  // their lengths
    bool to_trash = false;    // moved to the Trash rather than deleted
    // Files left where they were, by reason ("in_use", "denied", ...); only reasons that
    // counted, in the order the clean gave them.
    std::vector<std::pair<std::string, std::uint64_t>> skipped;
    // The space on disk they gave back (their blocks); unknown in lines written before it was
    // kept and for moves measured by length, where the lengths stand for it.
    std::optional<std::uint64_t> bytes_on_disk = std::nullopt;

    std::uint64_t skipped_total() const;
    // What the history counts as freed.
    std::uint64_t freed() const { return bytes_on_disk.value_or(bytes); }
};

struct Record {
    std::int64_t time = 0;  // seconds since 1970-01-01 UTC
    Trigger trigger = Trigger::Manual;
    // Automatic runs: what set it off ("scheduled", "low_space", "requested").
    std::string reason;
    std::vector<CategoryEntry> categories;
    bool cancelled = false;
    // What stopped the clean or part of it, for the person to read; empty when nothing did.
    std::string error;

    std::uint64_t files() const;
    std::uint64_t bytes() const;
    std::uint64_t skipped() const;
    // The categories' freed(): the space on disk given back.
    std::uint64_t freed() const;
};

// The records of one month older than a year, folded into their totals; `bytes` is what they
// freed (CategoryEntry::freed()).
struct MonthSummary {
    std::string month;  // "2025-03", in UTC
    std::uint64_t runs = 0;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t skipped = 0;
};

// A line of the file, as written and as read back. Members are added at the end only.
void to_json(Json& j, const CategoryEntry& e);
void to_json(Json& j, const Record& r);
void to_json(Json& j, const MonthSummary& m);
// Nothing when the value is not a record (or not a summary): such a line is passed over.
std::optional<Record> record_from_json(const Json& j);
std::optional<MonthSummary> summary_from_json(const Json& j);

// "2026-03-01T10:00:00Z" and back; the month "2026-03" of a time.
std::string utc_text(std::int64_t seconds);
std::optional<std::int64_t> parse_utc(std::string_view text);
std::string month_of(std::int64_t seconds);
// The system clock now, in seconds since 1970-01-01 UTC.
std::int64_t now_seconds();

// The file as read: the summaries of old months, oldest first, then the records in the order
// they were written (oldest first).
struct Contents {
    std::vector<MonthSummary> months;
    std::vector<Record> records;
    // Lines that are neither (written by a later version, or damaged by hand): left as they are.
    std::uint64_t unreadable_lines = 0;
};

// The history file of one application folder.
class Journal {
  public:
    explicit Journal(Path folder, Clock clock = std::chrono::system_clock::now);

    // Appends the record as one line (the folder is made when missing), then folds records
    // older than a year into month summaries. Returns the error text, or empty.
    std::string append(const Record& record);
    // Everything the file holds now; nothing when there is none or it cannot be read.
    Contents read() const;
    Path file() const { return m_folder / file_name; }
    std::int64_t now() const;

  private:
    std::string compact_locked(std::int64_t now);

    Path m_folder;
    Clock m_clock;
};

// Space freed in one month: the summary's and the records' totals together. Here and in the
// tally and overview below, bytes are the space freed on disk (CategoryEntry::freed()).
struct MonthTotal {
    std::string month;
    std::uint64_t runs = 0;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// What the History view shows: the most recent records, newest first, the totals per month
// (oldest first, months without a clean left out) and the totals of all time.
// Of all time: what cleans deleted for good and what they moved to the Trash, less what undos
// put back. Records older than a year count as deleted: their summaries keep no such split.
struct Tally {
    std::uint64_t deleted_files = 0;
    std::uint64_t deleted_bytes = 0;
    std::uint64_t trashed_files = 0;
    std::uint64_t trashed_bytes = 0;
    std::uint64_t restored_files = 0;
    std::uint64_t restored_bytes = 0;
};
void to_json(Json& j, const Tally& t);

struct Overview {
    std::vector<Record> records;
    std::vector<MonthTotal> months;
    // Cleans, and what they removed less what was put back since.
    std::uint64_t runs = 0;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    Tally tally;
    // Records older than the ones listed (not counting those summarised by month).
    std::uint64_t more = 0;
};
void to_json(Json& j, const MonthTotal& m);
void to_json(Json& j, const Overview& o);

Overview overview(const Contents& contents, std::size_t limit);

}  // namespace klarix::history
