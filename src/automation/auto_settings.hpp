#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

// The "Automatic cleaning" section of the settings: when the unattended clean runs, and how.
// It is the settings member `automatic`; the rest of the settings (the keep list, the unticked
// categories) apply to it as to a clean in the window.
namespace klarix::automation {

constexpr const char* settings_member = "automatic";

enum class Schedule { None, Daily, Weekly, Monthly };
std::string_view schedule_text(Schedule schedule);  // "none", "daily", "weekly", "monthly"
std::optional<Schedule> schedule_from_text(std::string_view text);

enum class Removal { Delete, ToTrash };

struct AutoSettings {
    bool enabled = false;
    Schedule schedule = Schedule::Weekly;
    // Clean when the free space of the system drive falls below a share of it (percent) or a
    // size (bytes): exactly one of the two is not 0.
    bool low_space = false;
    std::uint64_t low_space_percent = 10;
    std::uint64_t low_space_bytes = 0;
    // Caches rebuild: moving them to the Trash would only fill it.
    Removal removal = Removal::Delete;
    // Empty what has been in the Trash longer than this many days (by the date the Trash
    // records for each item).
    bool trash_expiry = false;
    std::uint64_t trash_expiry_days = 30;
    // Linux without a systemd user manager: a check at each login (an autostart entry) stands
    // in for the timers, once the person chose it.
    bool login_check = false;

    // Whether anything would ever start a run.
    bool has_trigger() const { return schedule != Schedule::None || low_space; }
};

void to_json(Json& j, const AutoSettings& s);

// The section as the settings object holds it. Read member by member: a member that is
// missing or of the wrong form keeps its default, and its name is added to `dropped`. A run
// never does more than the defaults because of a damaged file: the defaults are off.
AutoSettings read_settings(const Json& settings, std::vector<std::string>* dropped = nullptr);

// The first thing wrong with a section the page or the command line sends, as a sentence;
// empty when it is sound.
std::string section_problem(const Json& section);

// A size as people write it on a command line: "20G", "500M", "10%" and the like. Percent or
// bytes; nothing when the text is not one.
struct Threshold {
    std::uint64_t percent = 0;
    std::uint64_t bytes = 0;
};
std::optional<Threshold> parse_threshold(std::string_view text);

}  // namespace klarix::automation
