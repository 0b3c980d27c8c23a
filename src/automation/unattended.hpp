#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/auto_settings.hpp"
#include "commands/clean.hpp"
#include "history/history.hpp"
#include "rules/selection.hpp"

// The unattended clean: what the schedule, the free-space check and `klarix-cli auto run` start.
// It cleans only the categories that are safe without anyone looking, takes the clean lock,
// writes the history and tells the person when it freed something or met an error.
namespace klarix::automation {

// Whether a category may be cleaned with nobody looking: caches and temporary files that
// their programs make again, with the catalogue's age rules. Never personal files (Old
// Downloads, added folders), never what someone may still want to read (crash reports,
// session logs), never what is slow or costly to make again or may sign someone out, never
// the Trash (its own expiry rule handles that), never the system items. A category not named
// here is not safe, so a new one is left out until it is judged.
bool safe_unattended(std::string_view category_id);

// What set a run off.
enum class Occasion {
    Requested,  // `klarix-cli auto run` typed by someone: runs whatever the schedule says
    Scheduled,  // the schedule's timer (or task)
    LowSpace,   // the hourly free-space check: runs only below the threshold, once a day
    Due,        // a check at login or from the Task Scheduler: whichever of the two is due
};
// "requested", "scheduled", "low_space", "due"
std::string_view occasion_text(Occasion occasion);
std::optional<Occasion> occasion_from_text(std::string_view text);

struct FreeSpace {
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;
};
using FreeSpaceReader = std::function<std::optional<FreeSpace>()>;

// Whether free space is below the threshold of the settings.
bool below_threshold(const AutoSettings& settings, const FreeSpace& space);

// What a run leaves for the next ones (`automatic-state.json` in the application's folder).
struct RunState {
    std::int64_t last_scheduled = 0;  // seconds since 1970; 0: never
    std::int64_t last_low_space = 0;
};
constexpr const char* state_file_name = "automatic-state.json";
RunState read_state(const std::filesystem::path& folder);
std::string write_state(const std::filesystem::path& folder, const RunState& state);

// The schedule's period, for the login check (a day, a week, 30 days).
std::int64_t period_seconds(Schedule schedule);

// A message for the person, after a run that freed something or met an error.
struct Notice {
    std::string title;
    std::string body;
    bool failed = false;
};
using Notifier = std::function<void(const Notice&)>;

// The notice for a run's record; nothing when nothing happened worth telling.
std::optional<Notice> notice_for(const history::Record& record);

struct RunServices {
    RunServices(const rules::Machine& machine, std::filesystem::path app_folder, Json settings)
        : machine(machine), app_folder(std::move(app_folder)), settings(std::move(settings)) {}

    // The machine with the settings' keep list and added folders.
    const rules::Machine& machine;
    // The application's folder: lock, history and state live there.
    std::filesystem::path app_folder;
    // The whole settings object (the section `automatic` and the unticked categories).
    Json settings;
    history::Clock clock = std::chrono::system_clock::now;
    FreeSpaceReader free_space;
    clean::RemoverFactory make_remover;
    Notifier notify;  // none: nobody is told
    const std::atomic<bool>* cancel = nullptr;
    // Told when each category has been cleaned.
    std::function<void(const clean::CleanProgress&)> progress;
};

enum class RunStatus {
    Cleaned,      // something was removed (or left with a reason): recorded
    NothingToDo,  // nothing selected: no record, nobody told
    NotDue,       // the occasion does not call for a run now (off, space enough, ran today)
    Busy,         // another clean holds the lock
    Failed,       // it could not run: `message` says why (recorded and told when it began)
};

struct RunOutcome {
    RunStatus status = RunStatus::NothingToDo;
    std::string message;
    // The categories the run cleaned (the safe ones the settings leave ticked), in catalogue
    // order, and the record it wrote.
    std::vector<std::string> categories;
    std::optional<history::Record> record;
};

// The ids an unattended run cleans with these settings on this machine, in catalogue order.
std::vector<std::string> unattended_categories(const rules::Machine& machine, const Json& settings);

RunOutcome run_unattended(Occasion occasion, const RunServices& services);

}  // namespace klarix::automation
