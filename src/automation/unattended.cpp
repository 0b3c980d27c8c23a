/*
 * Runs one unattended clean from start to end. run_unattended first decides from the occasion, the
 * settings and the saved state whether a run is due, and only then takes the clean lock. It cleans
 * the allowed categories, expires old Trash items if asked, saves the time of the run, and turns
 * the results into a history record and a notice. The times in RunState link one run to the next:
 * they hold back a schedule or free-space run that comes too soon.
 */
#include "automation/unattended.hpp"

#include <algorithm>
#include <array>

#include "automation/clean_lock.hpp"
#include "automation/trash_expiry.hpp"
#include "core/format.hpp"
#include "history/clean_record.hpp"
#include "platform/app_files.hpp"
#include "platform/system.hpp"

namespace klarix::automation {
namespace {

constexpr std::int64_t day_seconds = 24 * 3600;

// Caches and temporary files that their programs make again. Left out on purpose: Old
// Downloads and added folders (personal files), crash reports and session logs (someone may
// be chasing a problem with them), the search index (rebuilding it keeps the machine busy for
// hours), the new Teams' cache (it holds the sign-in), the Maven repository (offline builds
// need it), the Trash (its expiry rule instead).
constexpr std::array<std::string_view, 22> safe_ids = {
    "temp",           "shader_cache", "chrome",      "edge",         "brave",
    "firefox",        "app_caches",   "spotify",     "dev_caches",   "thumbnails",
    "inet_cache",     "vivaldi",      "opera",       "thunderbird",  "electron_caches",
    "flatpak_caches", "go_cache",     "cargo_cache", "gradle_cache", "ccache",
    "python_caches",  "jetbrains",
};

// Indexed by the value of Occasion, so the order here has to match the enum. occasion_text and
// occasion_from_text both rely on it.
constexpr std::string_view occasion_texts[] = {"requested", "scheduled", "low_space", "due"};

std::int64_t seconds_of(const history::Clock& clock) {
    return std::chrono::duration_cast<std::chrono::seconds>(clock().time_since_epoch()).count();
}

// Settings without a proper "unselected" list count as nothing unticked, and entries that are not
// text are passed over.
std::vector<std::string> unticked(const Json& settings) {
    std::vector<std::string> ids;
    if (!settings.is_object()) return ids;
    auto it = settings.find("unselected");
    if (it == settings.end() || !it->is_array()) return ids;
    for (const Json& id : *it)
        if (id.is_string()) ids.push_back(id.get<std::string>());
    return ids;
}

RunOutcome not_due(std::string why) { return {RunStatus::NotDue, std::move(why), {}, {}}; }

}  // namespace

bool safe_unattended(std::string_view category_id) {
    return std::find(safe_ids.begin(), safe_ids.end(), category_id) != safe_ids.end();
}

std::string_view occasion_text(Occasion occasion) {
    return occasion_texts[static_cast<std::size_t>(occasion)];
}

std::optional<Occasion> occasion_from_text(std::string_view text) {
    for (std::size_t i = 0; i < std::size(occasion_texts); ++i)
        if (occasion_texts[i] == text) return static_cast<Occasion>(i);
    return std::nullopt;
}

// A byte threshold above 0 takes precedence, and the percentage is then not looked at. Both
// comparisons are strict, so free space exactly at the threshold is enough.
bool below_threshold(const AutoSettings& settings, const FreeSpace& space) {
    if (settings.low_space_bytes > 0) return space.free_bytes < settings.low_space_bytes;
    // free / total < percent / 100, without rounding.
    return static_cast<unsigned __int128>(space.free_bytes) * 100 <
           static_cast<unsigned __int128>(space.total_bytes) * settings.low_space_percent;
}

// Each failure falls back to 0, meaning never: a missing file, text that is not a JSON object, or
// a time that does not parse. A lost state therefore makes a run due earlier and does not block
// it.
RunState read_state(const std::filesystem::path& folder) {
    RunState state;
    auto file = platform::read_whole_file(folder / state_file_name);
    if (file.status != platform::ReadStatus::Read) return state;
    Json j = Json::parse(file.bytes, nullptr, false);
    if (!j.is_object()) return state;
    auto time = [&](const char* key) -> std::int64_t {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return 0;
        return history::parse_utc(it->get<std::string>()).value_or(0);
    };
    state.last_scheduled = time("last_scheduled");
    state.last_low_space = time("last_low_space");
    return state;
}

std::string write_state(const std::filesystem::path& folder, const RunState& state) {
    Json j = Json::object();
    // A time of 0 is written as null, which read_state turns back into 0 because it is not a
    // string.
    auto time = [](std::int64_t t) { return t > 0 ? Json(history::utc_text(t)) : Json(nullptr); };
    j["last_scheduled"] = time(state.last_scheduled);
    j["last_low_space"] = time(state.last_low_space);
    // The folder may not exist before the first run. An empty return means the state was saved;
    // otherwise it is the system's error text.
    if (auto made = platform::make_folders(folder); !made)
        return platform::system_error_text(made.error().code);
    auto written = platform::replace_whole_file(folder / state_file_name, j.dump() + "\n");
    if (!written) return platform::system_error_text(written.error().code);
    return {};
}

// No schedule gives 0, which run_unattended tests for before comparing times. A month is a fixed
// 30 days, whatever the calendar says.
std::int64_t period_seconds(Schedule schedule) {
    switch (schedule) {
        case Schedule::Daily:
            return day_seconds;
        case Schedule::Weekly:
            return 7 * day_seconds;
        case Schedule::Monthly:
            return 30 * day_seconds;
        case Schedule::None:
            break;
    }
    return 0;
}

// An error is told even when files were removed before it. Without one, a run that removed nothing
// stays silent, even if it had to leave files behind.
std::optional<Notice> notice_for(const history::Record& record) {
    if (!record.error.empty())
        return Notice{"Automatic cleaning could not finish", record.error, true};
    const std::uint64_t files = record.files();
    if (files == 0) return std::nullopt;
    // One category that was deleted for good is enough to make the text say "removed", since
    // "moved to the Trash" would promise more than can be restored.
    const bool to_trash = std::all_of(record.categories.begin(), record.categories.end(),
                                      [](const history::CategoryEntry& c) { return c.to_trash; });
    Notice notice;
    notice.title = "Klarix freed " + format_bytes(record.bytes());
    notice.body = std::string("Automatic cleaning ") + (to_trash ? "moved " : "removed ") +
                  format_count(files) + (files == 1 ? " file" : " files") +
                  (to_trash ? " to the Trash" : "") + ".";
    // With 3 files moved and 1 left, the body reads "Automatic cleaning moved 3 files to the
    // Trash. 1 file was left because it was in use or could not be removed."
    if (const std::uint64_t left = record.skipped(); left > 0)
        notice.body += " " + format_count(left) + (left == 1 ? " file was" : " files were") +
                       " left because " + (left == 1 ? "it was" : "they were") +
                       " in use or could not be removed.";
    return notice;
}

// A category has to pass each test: not an added folder, made of files, on the safe list and not
// unticked. Ticking a category that is not on the safe list does not bring it in.
std::vector<std::string> unattended_categories(const rules::Machine& machine,
                                               const Json& settings) {
    const auto off = unticked(settings);
    std::vector<std::string> ids;
    for (const auto& category : rules::build_categories(machine)) {
        if (category.user_folder || category.kind != rules::CategoryKind::Files) continue;
        if (!safe_unattended(category.id)) continue;
        if (std::find(off.begin(), off.end(), category.id) != off.end()) continue;
        ids.push_back(category.id);
    }
    return ids;
}

RunOutcome run_unattended(Occasion occasion, const RunServices& services) {
    // Read once, so the due check, the Trash cutoff, the saved state and the record all share the
    // same moment.
    const std::int64_t now = seconds_of(services.clock);
    const AutoSettings settings = read_settings(services.settings);
    RunState state = read_state(services.app_folder);

    // Which run this is: the schedule's, the free-space one, or none at all.
    Occasion run_as = occasion;
    // Returns the reason not to run, or nothing when a run is due. The cheap checks come first,
    // and the drive is read only if they pass. A last run exactly 86400 seconds ago no longer
    // holds this one back.
    auto low_space_due = [&]() -> std::optional<std::string> {
        if (!settings.low_space) return "The free-space check is off.";
        if (state.last_low_space != 0 && now - state.last_low_space < day_seconds)
            return "A clean for low space already ran in the last day.";
        auto space = services.free_space ? services.free_space() : std::nullopt;
        if (!space) return "The free space of the system drive could not be read.";
        if (!below_threshold(settings, *space)) return "There is enough free space.";
        return std::nullopt;
    };
    // A requested run passes this and the due checks below, so it works with automatic cleaning
    // switched off.
    if (occasion != Occasion::Requested && !settings.enabled)
        return not_due("Automatic cleaning is off.");
    if (occasion == Occasion::LowSpace) {
        if (auto why = low_space_due()) return not_due(*why);
    } else if (occasion == Occasion::Due) {
        // Slack of an hour: a login a little before the week is over still counts.
        const std::int64_t period = period_seconds(settings.schedule);
        // For a weekly schedule the run is due from 604800 - 3600 = 601200 seconds after the last
        // one. A last run of 0 is far enough back to be due at once. Without a schedule, or before
        // that time, the free-space check decides.
        if (period > 0 && now - state.last_scheduled >= period - 3600)
            run_as = Occasion::Scheduled;
        else if (auto why = low_space_due())
            return not_due(settings.schedule == Schedule::None ? *why
                                                               : "The next clean is not due yet.");
        else
            run_as = Occasion::LowSpace;
    }

    // Held in a local for the rest of the function, so the clean, the state and the history entry
    // all come before it goes out of scope.
    auto lock = take_clean_lock(services.app_folder);
    if (auto* busy = std::get_if<std::string>(&lock)) {
        // The lock's text tells a clean in progress from a lock that could not be taken. Either
        // way the function returns before the state is written, so the attempt does not count as a
        // run.
        const bool held = *busy == clean_busy_text;
        return {held ? RunStatus::Busy : RunStatus::Failed,
                held ? "Another clean is already running." : *busy,
                {},
                {}};
    }

    RunOutcome outcome;
    outcome.categories = unattended_categories(services.machine, services.settings);
    const auto removal =
        settings.removal == Removal::ToTrash ? clean::Removal::ToTrash : clean::Removal::Delete;
    clean::CleanControl control;
    control.cancel = services.cancel;
    control.progress = services.progress;
    std::vector<clean::CleanResult> results;
    std::string error;
    try {
        auto cleaned = clean::run_clean(outcome.categories, removal, services.machine,
                                        services.make_remover, {}, control);
        if (auto* failed = std::get_if<AppError>(&cleaned))
            error = failed->message;
        else
            results = std::move(std::get<std::vector<clean::CleanResult>>(cleaned));
        // Skipped when the clean reported an error. If the expiry itself throws, `results` still
        // holds the categories cleaned before it, and they reach the record along with the error.
        if (settings.trash_expiry && error.empty()) {
            auto remover = services.make_remover();
            results.push_back(expire_trash(services.machine, settings.trash_expiry_days, now,
                                           *remover, services.cancel));
        }
    } catch (const std::exception& e) {
        error = std::string("The clean stopped: ") + e.what();
    }

    // The next occasions count from this one, whatever it found.
    if (run_as == Occasion::Scheduled) state.last_scheduled = now;
    if (run_as == Occasion::LowSpace) state.last_low_space = now;
    if (occasion != Occasion::Requested) write_state(services.app_folder, state);

    history::Record record =
        history::clean_record(history::Trigger::Automatic, results, services.machine, now);
    // Uses what the run turned out to be: a login check is recorded as "scheduled" or "low_space",
    // not as "due".
    record.reason = occasion_text(run_as);
    record.error = error;
    for (auto& entry : record.categories)
        if (entry.id == trash_expiry_id) entry.name = trash_expiry_name;
    // Leaves without a record or a notice, though the state above is already saved. A cancelled
    // run, or one that had to leave files behind, goes on to be recorded.
    if (error.empty() && !record.cancelled && record.files() == 0 && record.skipped() == 0) {
        outcome.status = RunStatus::NothingToDo;
        outcome.message = "Nothing to clean.";
        return outcome;
    }

    // A history that cannot be written does not turn the clean into a failure; its text only
    // becomes the message. If the clean had an error of its own, that error is the message
    // instead.
    if (auto written = history::Journal(services.app_folder, services.clock).append(record);
        !written.empty() && record.error.empty())
        outcome.message = written;
    if (services.notify)
        if (auto notice = notice_for(record)) services.notify(*notice);
    outcome.status = error.empty() ? RunStatus::Cleaned : RunStatus::Failed;
    if (!error.empty()) outcome.message = error;
    outcome.record = std::move(record);
    return outcome;
}

}  // namespace klarix::automation
