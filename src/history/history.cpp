/*
 * Keeps the history as a text file of one JSON object per line, and works out the totals shown
 * from it. A line is either a full record or the summary of a month; appending a record also folds
 * the records past the keeping time into their month's summary, under the same file lock. Reading
 * sorts the lines back into records and summaries, and counts those that are neither. The totals
 * are then computed from both kinds, with undos subtracted and no count allowed below zero.
 */
#include "history/history.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>

#include "platform/app_files.hpp"
#include "platform/journal.hpp"
#include "platform/system.hpp"

namespace klarix::history {
namespace {

using namespace std::chrono;

// The position of each text is the numeric value of its Trigger, and these words are stored in the
// file: reordering or renaming them changes what existing lines mean or makes them unreadable.
constexpr std::string_view trigger_texts[] = {"manual", "automatic", "picked", "system", "undo"};

// A whole number of 0 or more, however the JSON value holds it.
std::optional<std::uint64_t> count_of(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // A value built in memory may be held as a signed integer, so that form is accepted too when
    // it is not negative. A fraction, a text or a negative number gives nothing.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

std::string text_or_empty(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The id and both counts are required, and without them the entry is refused. The other fields are
// optional: when missing or of the wrong type they keep their defaults.
std::optional<CategoryEntry> entry_from_json(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    CategoryEntry entry;
    entry.id = text_or_empty(j, "id");
    if (entry.id.empty()) return std::nullopt;
    entry.name = text_or_empty(j, "name");
    auto files = count_of(j, "files");
    auto bytes = count_of(j, "bytes");
    if (!files || !bytes) return std::nullopt;
    entry.files = *files;
    entry.bytes = *bytes;
    if (auto it = j.find("to_trash"); it != j.end() && it->is_boolean()) entry.to_trash = *it;
    if (auto it = j.find("skipped"); it != j.end() && it->is_object())
        for (auto reason = it->begin(); reason != it->end(); ++reason)
            if (auto n = count_of(*it, reason.key().c_str()); n && *n > 0)
                entry.skipped.emplace_back(reason.key(), *n);
    entry.bytes_on_disk = count_of(j, "bytes_on_disk");
    return entry;
}

}  // namespace

// The trigger must have a text in the table, as the index is not checked.
std::string_view trigger_text(Trigger trigger) {
    return trigger_texts[static_cast<std::size_t>(trigger)];
}

// A word not in the table gives nothing, which makes record_from_json() refuse the line that holds
// it.
std::optional<Trigger> trigger_from_text(std::string_view text) {
    for (std::size_t i = 0; i < std::size(trigger_texts); ++i)
        if (trigger_texts[i] == text) return static_cast<Trigger>(i);
    return std::nullopt;
}

std::uint64_t CategoryEntry::skipped_total() const {
    std::uint64_t total = 0;
    for (const auto& [reason, count] : skipped) total += count;
    return total;
}

std::uint64_t Record::files() const {
    std::uint64_t total = 0;
    for (const auto& c : categories) total += c.files;
    return total;
}

std::uint64_t Record::bytes() const {
    std::uint64_t total = 0;
    for (const auto& c : categories) total += c.bytes;
    return total;
}

std::uint64_t Record::freed() const {
    std::uint64_t total = 0;
    for (const auto& c : categories) total += c.freed();
    return total;
}

std::uint64_t Record::skipped() const {
    std::uint64_t total = 0;
    for (const auto& c : categories) total += c.skipped_total();
    return total;
}

void to_json(Json& j, const CategoryEntry& e) {
    j = Json::object();
    j["id"] = e.id;
    j["name"] = e.name;
    j["files"] = e.files;
    j["bytes"] = e.bytes;
    j["to_trash"] = e.to_trash;
    Json skipped = Json::object();
    for (const auto& [reason, count] : e.skipped) skipped[reason] = count;
    j["skipped"] = std::move(skipped);
    // Writes the result of freed() rather than the optional field, so an entry read back has
    // bytes_on_disk filled even if it was unset when written.
    j["bytes_on_disk"] = e.freed();
}

void to_json(Json& j, const Record& r) {
    j = Json::object();
    j["time"] = utc_text(r.time);
    j["trigger"] = trigger_text(r.trigger);
    j["reason"] = r.reason;
    j["categories"] = r.categories;
    // The totals here are for whoever reads the JSON. record_from_json() ignores them and they are
    // summed again from the categories, so the two cannot disagree after reading.
    j["files"] = r.files();
    j["bytes"] = r.bytes();
    j["skipped"] = r.skipped();
    j["cancelled"] = r.cancelled;
    // No error is written as null, which text_or_empty() turns back into an empty text.
    j["error"] = r.error.empty() ? Json(nullptr) : Json(r.error);
    j["bytes_on_disk"] = r.freed();
}

void to_json(Json& j, const MonthSummary& m) {
    j = Json::object();
    j["month"] = m.month;
    j["runs"] = m.runs;
    j["files"] = m.files;
    j["bytes"] = m.bytes;
    j["skipped"] = m.skipped;
}

// Tells a record from a month summary by its fields: a summary has no time or trigger, so it is
// refused here and the callers try summary_from_json() next.
std::optional<Record> record_from_json(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    Record record;
    auto time = parse_utc(text_or_empty(j, "time"));
    auto trigger = trigger_from_text(text_or_empty(j, "trigger"));
    auto categories = j.find("categories");
    if (!time || !trigger || categories == j.end() || !categories->is_array()) return std::nullopt;
    record.time = *time;
    record.trigger = *trigger;
    record.reason = text_or_empty(j, "reason");
    for (const Json& item : *categories) {
        auto entry = entry_from_json(item);
        // One bad entry refuses the whole record, as leaving it out would silently lower the
        // record's totals.
        if (!entry) return std::nullopt;
        record.categories.push_back(std::move(*entry));
    }
    if (auto it = j.find("cancelled"); it != j.end() && it->is_boolean()) record.cancelled = *it;
    record.error = text_or_empty(j, "error");
    return record;
}

std::optional<MonthSummary> summary_from_json(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    MonthSummary m;
    m.month = text_or_empty(j, "month");
    int year = 0;
    unsigned month = 0;
    if (m.month.size() != 7 || std::sscanf(m.month.c_str(), "%4d-%2u", &year, &month) != 2 ||
        month < 1 || month > 12)
        return std::nullopt;
    auto runs = count_of(j, "runs");
    auto files = count_of(j, "files");
    auto bytes = count_of(j, "bytes");
    if (!runs || !files || !bytes) return std::nullopt;
    m.runs = *runs;
    m.files = *files;
    m.bytes = *bytes;
    // The skipped count may be missing and then counts as 0, unlike the three counts above.
    m.skipped = count_of(j, "skipped").value_or(0);
    return m;
}

std::string utc_text(std::int64_t seconds) {
    sys_seconds at{std::chrono::seconds(seconds)};
    // Rounding down, not toward zero, keeps the time of day positive before 1970: -1 falls on day
    // -1 with 86399 seconds left, giving 1969-12-31T23:59:59Z.
    auto day = floor<days>(at);
    year_month_day date(day);
    hh_mm_ss time(at - day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

std::optional<std::int64_t> parse_utc(std::string_view text) {
    // Exactly the form utc_text() writes.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
        int value = 0;
        auto [end, error] = std::from_chars(text.data() + at, text.data() + at + length, value);
        // The number must fill its whole field: "1x" stops after one character and is refused.
        if (error != std::errc() || end != text.data() + at + length) return std::nullopt;
        return value;
    };
    auto y = number(0, 4), mo = number(5, 2), d = number(8, 2);
    auto h = number(11, 2), mi = number(14, 2), s = number(17, 2);
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    year_month_day date{year(*y), month(static_cast<unsigned>(*mo)),
                        day(static_cast<unsigned>(*d))};
    // ok() refuses days that do not exist, such as 30 February. A second of 60 is let through for
    // leap seconds and carries over in the sum below: 12:00:60 becomes 12:01:00.
    if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
    auto at = sys_days(date) + hours(*h) + minutes(*mi) + std::chrono::seconds(*s);
    return at.time_since_epoch().count();
}

// The month in UTC, as "2024-03". With four-digit years these texts sort in time order, which the
// maps keyed by month rely on.
std::string month_of(std::int64_t seconds) { return utc_text(seconds).substr(0, 7); }

std::int64_t now_seconds() {
    return duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
}

Journal::Journal(Path folder, Clock clock)
    : m_folder(std::move(folder)), m_clock(std::move(clock)) {}

std::int64_t Journal::now() const {
    return duration_cast<std::chrono::seconds>(m_clock().time_since_epoch()).count();
}

// Gives back an empty text on success. The folder is made first because the lock file lies in it,
// and the lock is held until the return. The line is written before old records are folded, so an
// error from the folding does not mean that the record was lost.
std::string Journal::append(const Record& record) {
    if (auto made = platform::make_folders(m_folder); !made)
        return "The history folder could not be made: " +
               platform::system_error_text(made.error().code);
    auto lock = platform::FileLock::take(m_folder / lock_name, platform::FileLock::Wait::Yes);
    if (!lock)
        return "The history could not be locked: " + platform::system_error_text(lock.error().code);
    // The line end is part of the record: read() takes a last line without one as cut short.
    auto written = platform::append_line(file(), to_compact(Json(record)) + "\n");
    if (!written) {
        if (written.error().kind == platform::OsError::Kind::System)
            return "The history could not be written: " +
                   platform::system_error_text(written.error().code);
        return "The history could not be written.";
    }
    // Still under the lock: folding reads the file and then replaces it, and a line appended by
    // another process in between would be lost.
    return compact_locked(now());
}

// Takes no lock. A file that is missing or cannot be read gives empty contents, without an error.
Contents Journal::read() const {
    Contents contents;
    platform::WholeFile whole = platform::read_whole_file(file());
    if (whole.status != platform::ReadStatus::Read) return contents;
    std::string_view rest = whole.bytes;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        // A last line without its end is one a crash of the system cut short: not a record.
        if (end == std::string_view::npos) {
            ++contents.unreadable_lines;
            break;
        }
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (line.empty()) continue;
        // With exceptions turned off, broken JSON gives a discarded value. It is not an object, so
        // both readers below refuse it and the line is counted as unreadable.
        Json parsed = Json::parse(line, nullptr, false);
        if (auto record = record_from_json(parsed))
            contents.records.push_back(std::move(*record));
        else if (auto summary = summary_from_json(parsed))
            contents.months.push_back(std::move(*summary));
        else
            ++contents.unreadable_lines;
    }
    return contents;
}

// The caller must hold the history lock. Old records and existing summaries are gathered by month,
// all other lines are copied unchanged, and the file is replaced in one go if any record was
// folded.
std::string Journal::compact_locked(std::int64_t now) {
    const std::int64_t cutoff = now - kept_in_full.count();
    platform::WholeFile whole = platform::read_whole_file(file());
    if (whole.status != platform::ReadStatus::Read) return {};

    // Only what needs folding is parsed twice; a history without old records stays as it is.
    std::map<std::string, MonthSummary> months;
    std::string kept;
    bool folded = false;
    std::string_view rest = whole.bytes;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        if (end == std::string_view::npos) break;  // an unfinished line is dropped
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (line.empty()) continue;
        Json parsed = Json::parse(line, nullptr, false);
        // A record exactly at the cutoff stays in full. A recent record fails this test, is no
        // summary either, and so ends up among the kept lines.
        if (auto record = record_from_json(parsed); record && record->time < cutoff) {
            MonthSummary& m = months[month_of(record->time)];
            m.month = month_of(record->time);
            if (record->trigger == Trigger::Undo) {
                // The counts are unsigned, so the subtraction is capped: an undo of 5 files in a
                // month that holds 3 leaves 0 instead of wrapping round to a huge number. An undo
                // is not counted as a run.
                m.files -= std::min(m.files, record->files());
                m.bytes -= std::min(m.bytes, record->freed());
            } else {
                ++m.runs;
                m.files += record->files();
                // A summary's bytes are sums of freed(), the same measure overview() uses for full
                // records, so folding does not change what a clean counts for.
                m.bytes += record->freed();
                m.skipped += record->skipped();
            }
            folded = true;
        } else if (auto summary = summary_from_json(parsed)) {
            // Shares the map with the folded records, so a month summarised earlier and added to
            // now still ends as one line.
            MonthSummary& m = months[summary->month];
            m.month = summary->month;
            m.runs += summary->runs;
            m.files += summary->files;
            m.bytes += summary->bytes;
            m.skipped += summary->skipped;
        } else {
            // Recent records, and lines this version cannot read, stay as written.
            kept.append(line);
            kept.push_back('\n');
        }
    }
    // Summaries alone are no reason to rewrite: without a newly folded record the file is left
    // untouched, including an unfinished last line.
    if (!folded) return {};
    std::string text;
    // The map puts the summaries in month order, ahead of the kept lines.
    for (const auto& [key, summary] : months) text += to_compact(Json(summary)) + "\n";
    text += kept;
    auto replaced = platform::replace_whole_file(file(), text);
    if (!replaced && replaced.error().kind == platform::OsError::Kind::System)
        return "The history could not be summarised: " +
               platform::system_error_text(replaced.error().code);
    return {};
}

void to_json(Json& j, const MonthTotal& m) {
    j = Json::object();
    j["month"] = m.month;
    j["runs"] = m.runs;
    j["files"] = m.files;
    j["bytes"] = m.bytes;
}

void to_json(Json& j, const Tally& t) {
    j = Json::object();
    j["deleted_files"] = t.deleted_files;
    j["deleted_bytes"] = t.deleted_bytes;
    j["trashed_files"] = t.trashed_files;
    j["trashed_bytes"] = t.trashed_bytes;
    j["restored_files"] = t.restored_files;
    j["restored_bytes"] = t.restored_bytes;
}

void to_json(Json& j, const Overview& o) {
    j = Json::object();
    j["records"] = o.records;
    j["months"] = o.months;
    j["runs"] = o.runs;
    j["files"] = o.files;
    j["bytes"] = o.bytes;
    j["more"] = o.more;
    j["tally"] = o.tally;
}

// The limit bounds only the records listed; the totals, months and tally cover the whole contents.
Overview overview(const Contents& contents, std::size_t limit) {
    Overview result;
    std::map<std::string, MonthTotal> months;
    auto add = [&](const std::string& month, std::uint64_t runs, std::uint64_t files,
                   std::uint64_t bytes) {
        MonthTotal& m = months[month];
        m.month = month;
        m.runs += runs;
        m.files += files;
        m.bytes += bytes;
        result.runs += runs;
        result.files += files;
        result.bytes += bytes;
    };
    for (const auto& summary : contents.months)
        add(summary.month, summary.runs, summary.files, summary.bytes);
    // A summary does not say how much went to the Trash, so all of it is tallied as deleted.
    for (const auto& summary : contents.months) {
        result.tally.deleted_files += summary.files;
        result.tally.deleted_bytes += summary.bytes;
    }
    // An undo takes back from its own month what it put back, and from the totals; nothing goes
    // below zero, whatever order the lines were written in.
    std::uint64_t put_back_files = 0;
    std::uint64_t put_back_bytes = 0;
    // The first pass adds up the cleans and only sums the undos, which are subtracted once every
    // clean is in.
    for (const auto& record : contents.records) {
        if (record.trigger == Trigger::Undo) {
            put_back_files += record.files();
            put_back_bytes += record.freed();
            continue;
        }
        add(month_of(record.time), 1, record.files(), record.freed());
        for (const auto& c : record.categories) {
            // Chosen per category, as one record may hold both deleted and trashed ones.
            auto& files = c.to_trash ? result.tally.trashed_files : result.tally.deleted_files;
            auto& bytes = c.to_trash ? result.tally.trashed_bytes : result.tally.deleted_bytes;
            files += c.files;
            bytes += c.freed();
        }
    }
    // A second pass, because an undo met before its month's cleans would be capped at 0 and those
    // cleans would then count in full. A month with nothing but undos still gets a row, with
    // zeros.
    for (const auto& record : contents.records) {
        if (record.trigger != Trigger::Undo) continue;
        MonthTotal& m = months[month_of(record.time)];
        m.month = month_of(record.time);
        m.files -= std::min(m.files, record.files());
        m.bytes -= std::min(m.bytes, record.freed());
    }
    // No more is shown as restored than the listed records moved to the Trash: 12 put back against
    // 10 trashed shows 10. The overall totals below subtract the uncapped sums instead.
    result.tally.restored_files = std::min(put_back_files, result.tally.trashed_files);
    result.tally.restored_bytes = std::min(put_back_bytes, result.tally.trashed_bytes);
    result.files -= std::min(result.files, put_back_files);
    result.bytes -= std::min(result.bytes, put_back_bytes);
    for (auto& [key, total] : months) result.months.push_back(std::move(total));

    // Newest first: by time, and of two at the same second the one written later. Undos are
    // listed too, as what they are.
    std::vector<const Record*> order;
    for (const auto& record : contents.records) order.push_back(&record);
    // Sorting stably by rising time and then reversing puts the later written of two equals first:
    // A and B at second 5 and C at 3 sort to C, A, B and reverse to B, A, C.
    std::stable_sort(order.begin(), order.end(),
                     [](const Record* a, const Record* b) { return a->time < b->time; });
    std::reverse(order.begin(), order.end());
    for (std::size_t i = 0; i < order.size() && i < limit; ++i) result.records.push_back(*order[i]);
    // The test comes first because the sizes are unsigned: 25 records with a limit of 20 leave 5,
    // and 3 records leave 0.
    result.more = order.size() > limit ? order.size() - limit : 0;
    return result;
}

}  // namespace klarix::history
