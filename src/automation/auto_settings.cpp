/*
 * Turns the `automatic` member of the settings into an AutoSettings and back, and reads thresholds
 * typed as text. Both read_settings and section_problem go through read_section, which collects
 * the names and the sentences of refused members side by side. read_settings hands on the names
 * and keeps defaults for what was refused; section_problem throws the values away and returns the
 * first sentence. to_json writes the same forms that read_section accepts, so a sound section
 * survives the round trip.
 */
#include "automation/auto_settings.hpp"

#include <charconv>
#include <limits>

namespace klarix::automation {
namespace {

// Indexed by the value of Schedule, in both directions: "weekly" is entry 2 and so
// Schedule::Weekly. Reordering either list without the other changes the meaning of stored
// settings.
constexpr std::string_view schedule_texts[] = {"none", "daily", "weekly", "monthly"};

// Trash expiry up to ten years; a free-space share from 1 to 99 percent.
constexpr std::uint64_t max_expiry_days = 3650;

// Takes whole numbers from 0 up. A negative number, a fraction (also 5.0, which is held as
// floating point) or a value of another type gives nothing.
std::optional<std::uint64_t> whole(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // A non-negative number can be held as signed too, for example when the Json was built from an
    // int.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// Reads the section; `problems` gets one sentence per member that cannot be taken.
AutoSettings read_section(const Json& section, std::vector<std::string>& names,
                          std::vector<std::string>& problems) {
    // Starts from the defaults, so each member that is missing or refused below simply leaves its
    // default standing.
    AutoSettings s;
    // The name is recorded with its path, such as "automatic.schedule"; the sentence goes to the
    // second list at the same position.
    auto drop = [&](const char* name, std::string why) {
        names.push_back(std::string(settings_member) + "." + name);
        problems.push_back(std::move(why));
    };
    // A missing member gives a null pointer and is passed over without a problem. A member that is
    // there but holds JSON null is not missing: it fails the type check and is dropped.
    auto member = [&](const char* name) -> const Json* {
        auto it = section.find(name);
        return it == section.end() ? nullptr : &*it;
    };
    if (const Json* v = member("enabled")) {
        if (v->is_boolean())
            s.enabled = *v;
        else
            drop("enabled", "`enabled` must be true or false.");
    }
    if (const Json* v = member("schedule")) {
        // The type is checked first because get<std::string> throws on anything but a string.
        auto schedule = v->is_string() ? schedule_from_text(v->get<std::string>()) : std::nullopt;
        if (schedule)
            s.schedule = *schedule;
        else
            drop("schedule", "`schedule` must be \"none\", \"daily\", \"weekly\" or \"monthly\".");
    }
    if (const Json* v = member("low_space")) {
        if (v->is_boolean())
            s.low_space = *v;
        else
            drop("low_space", "`low_space` must be true or false.");
    }
    if (const Json* v = member("low_space_below")) {
        // Exactly one member: {"percent": 1 to 99} or {"bytes": more than 0}.
        std::uint64_t percent = 0, bytes = 0;
        // Both numbers stay 0 unless the object has exactly one member, so {"percent": 10,
        // "bytes": 5} is refused. A value that whole() cannot take also becomes 0 and ends in the
        // same refusal.
        if (v->is_object() && v->size() == 1) {
            if (auto it = v->find("percent"); it != v->end()) percent = whole(*it).value_or(0);
            if (auto it = v->find("bytes"); it != v->end()) bytes = whole(*it).value_or(0);
        }
        if (percent >= 1 && percent <= 99) {
            s.low_space_percent = percent;
            // The other unit is cleared so that exactly one of the two is not 0. For bytes this
            // matters even on a fresh object, since the default percent is 10.
            s.low_space_bytes = 0;
        } else if (bytes > 0) {
            s.low_space_bytes = bytes;
            s.low_space_percent = 0;
        } else {
            drop("low_space_below",
                 "`low_space_below` must be {\"percent\": 1 to 99} or {\"bytes\": more than 0}.");
        }
    }
    if (const Json* v = member("removal")) {
        if (v->is_string() && *v == "delete")
            s.removal = Removal::Delete;
        else if (v->is_string() && *v == "trash")
            s.removal = Removal::ToTrash;
        else
            drop("removal", "`removal` must be \"delete\" or \"trash\".");
    }
    if (const Json* v = member("trash_expiry")) {
        if (v->is_boolean())
            s.trash_expiry = *v;
        else
            drop("trash_expiry", "`trash_expiry` must be true or false.");
    }
    if (const Json* v = member("trash_expiry_days")) {
        auto days = whole(*v);
        if (days && *days >= 1 && *days <= max_expiry_days)
            s.trash_expiry_days = *days;
        else
            drop("trash_expiry_days", "`trash_expiry_days` must be a whole number from 1 to 3650.");
    }
    if (const Json* v = member("login_check")) {
        if (v->is_boolean())
            s.login_check = *v;
        else
            drop("login_check", "`login_check` must be true or false.");
    }
    return s;
}

}  // namespace

std::string_view schedule_text(Schedule schedule) {
    return schedule_texts[static_cast<std::size_t>(schedule)];
}

// The match is exact, including case: "Weekly" gives nothing.
std::optional<Schedule> schedule_from_text(std::string_view text) {
    for (std::size_t i = 0; i < std::size(schedule_texts); ++i)
        if (schedule_texts[i] == text) return static_cast<Schedule>(i);
    return std::nullopt;
}

// Writes only the unit in use under `low_space_below`, because read_section refuses an object with
// both. The defaults, 10 percent and 0 bytes, come out as {"percent": 10}.
void to_json(Json& j, const AutoSettings& s) {
    j = Json::object();
    j["enabled"] = s.enabled;
    j["schedule"] = schedule_text(s.schedule);
    j["low_space"] = s.low_space;
    Json below = Json::object();
    if (s.low_space_bytes > 0)
        below["bytes"] = s.low_space_bytes;
    else
        below["percent"] = s.low_space_percent;
    j["low_space_below"] = std::move(below);
    j["removal"] = s.removal == Removal::ToTrash ? "trash" : "delete";
    j["trash_expiry"] = s.trash_expiry;
    j["trash_expiry_days"] = s.trash_expiry_days;
    j["login_check"] = s.login_check;
}

// Settings that are no object, or have no section, give plain defaults with nothing reported. A
// section that is no object is reported as a whole, by the name "automatic". Names are appended to
// `dropped`, which is not cleared first.
AutoSettings read_settings(const Json& settings, std::vector<std::string>* dropped) {
    std::vector<std::string> names, problems;
    AutoSettings s;
    if (settings.is_object()) {
        auto it = settings.find(settings_member);
        if (it != settings.end()) {
            if (it->is_object())
                s = read_section(*it, names, problems);
            else
                names.push_back(settings_member);
        }
    }
    if (dropped) dropped->insert(dropped->end(), names.begin(), names.end());
    return s;
}

// Reports only the first problem, in the order read_section looks at the members, whatever their
// order in the JSON. Members it does not know are passed over.
std::string section_problem(const Json& section) {
    if (!section.is_object()) return "The automatic cleaning settings must be one JSON object.";
    std::vector<std::string> names, problems;
    read_section(section, names, problems);
    return problems.empty() ? std::string() : "Automatic cleaning: " + problems.front();
}

// "20G" reads as 20 with the unit "G", shift 30, and gives 21474836480 bytes; "10%" gives 10
// percent. "1.5G" fails because the number ends at the point and ".5G" is no unit. A sign or a
// space in front fails too, and units are matched by case.
std::optional<Threshold> parse_threshold(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
    if (unit == "%") {
        if (number < 1 || number > 99) return std::nullopt;
        return Threshold{number, 0};
    }
    // Sizes in base 1024, as the window shows them.
    int shift = -1;
    if (unit.empty() || unit == "B") shift = 0;
    if (unit == "K" || unit == "KB" || unit == "KiB") shift = 10;
    if (unit == "M" || unit == "MB" || unit == "MiB") shift = 20;
    if (unit == "G" || unit == "GB" || unit == "GiB") shift = 30;
    if (unit == "T" || unit == "TB" || unit == "TiB") shift = 40;
    if (shift < 0 || number == 0) return std::nullopt;
    // Checked before shifting, since the shift would silently lose the top bits. With T the
    // largest number taken is 16777215.
    if (number > (std::numeric_limits<std::uint64_t>::max() >> shift)) return std::nullopt;
    return Threshold{0, number << shift};
}

}  // namespace klarix::automation
