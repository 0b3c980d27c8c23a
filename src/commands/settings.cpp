/*
 * Reads, checks, repairs and writes the user's settings, a JSON object in one file, and holds back
 * cleans after any of it was lost. The free functions check and convert values; Store adds the
 * folder, the lock and the file access. A load parses the file with bounded nesting, drops unsound
 * items through sound_members() and fills gaps with completed(), while a save refuses the whole
 * object at its first problem. A load that loses something tries to set the old file aside and
 * leaves a notice both in memory and in a second file. clean_blocker() goes by that second file
 * until reply() hands the notice over and deletes it.
 */
#include "commands/settings.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "commands/home_path.hpp"
#include "platform/app_files.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace klarix::settings {
namespace {

std::string quoted(const std::string& member) { return "`" + member + "`"; }

// An absent member counts as sound, so the caller sees an empty string for it. Otherwise the list
// is walked in order and the first bad item ends the check.
std::string problem_with_paths(const Json& settings, const std::string& member) {
    auto it = settings.find(member);
    if (it == settings.end()) return {};
    if (!it->is_array()) return "The settings member " + quoted(member) + " must be a list of paths.";
    for (const Json& item : *it) {
        if (!item.is_string())
            return "The settings member " + quoted(member) + " must be a list of paths, and " +
                   item.dump() + " is not a path.";
        const auto& text = item.get_ref<const std::string&>();
        if (text.find('\0') != std::string::npos)
            return "The settings member " + quoted(member) + " holds a path with a NUL character.";
        Path path = platform::path_from_utf8(text);
        // This also refuses the empty string, and on Windows a path such as `\temp` or `C:temp`,
        // which depends on the current drive or folder.
        if (!path.is_absolute())
            return "The settings member " + quoted(member) + " holds a path that is not absolute: " +
                   text;
        // Compared as whole components: `/home/a/../b` is refused, while a folder named `a..b`
        // passes.
        for (const Path& part : path)
            if (part == "..")
                return "The settings member " + quoted(member) +
                       " holds a path that goes up with \"..\": " + text;
    }
    return {};
}

// The first thing wrong with `custom_folders`, the folders the user added to clean. Whether a
// folder is safe to clean is asked when the settings are saved (see Store::save): the machine
// may change under a stored one, which the scan then checks again.
// A whole number of 0 or more, however the JSON value holds it.
bool whole_number(const Json& value) {
    // The parser stores 5 as unsigned, but a Json built from a signed C++ integer holds it as
    // signed, so both forms are accepted. The unsigned test comes first so that a value above the
    // signed range is never read as int64_t. 3.0 is a floating-point value and is refused.
    return value.is_number_unsigned() ||
           (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// Fields are checked in the order id, path, name, min_age_days, subfolders, and the first failure
// is the answer. For the path only its type and NUL characters are looked at here.
std::string problem_with_custom_folders(const Json& settings) {
    auto it = settings.find("custom_folders");
    if (it == settings.end()) return {};
    const std::string member = quoted("custom_folders");
    if (!it->is_array()) return "The settings member " + member + " must be a list of folders.";
    std::vector<std::uint64_t> ids;
    for (const Json& item : *it) {
        if (!item.is_object())
            return "The settings member " + member + " must be a list of folders, and " +
                   item.dump() + " is not one.";
        // Answers null for an absent field, so each check below must test the pointer before it
        // reads the value.
        auto field = [&](const char* name) -> const Json* {
            auto found = item.find(name);
            return found == item.end() ? nullptr : &*found;
        };
        auto shown = [](const Json* value) { return value ? value->dump() : std::string("missing"); };
        const Json* id = field("id");
        // The order of the three tests matters: get() runs only on a value known to be present and
        // a whole number. Id 0 is refused, which leaves it free as the fallback custom_folders()
        // uses for an absent id.
        if (id == nullptr || !whole_number(*id) || id->get<std::uint64_t>() == 0)
            return "Each folder of " + member + " needs an `id` that is a whole number from 1, not " +
                   shown(id) + ".";
        const auto number = id->get<std::uint64_t>();
        // Finds duplicates only when the whole list is passed, as problem() does.
        // keep_sound_items() passes one item at a time, so sound_members() looks for repeated ids
        // in a pass of its own.
        if (std::find(ids.begin(), ids.end(), number) != ids.end())
            return "Two folders of " + member + " have the id " + std::to_string(number) + ".";
        ids.push_back(number);
        const Json* path = field("path");
        if (path == nullptr || !path->is_string())
            return "Each folder of " + member + " needs a `path` that is text, not " + shown(path) +
                   ".";
        if (path->get_ref<const std::string&>().find('\0') != std::string::npos)
            return "The settings member " + member + " holds a path with a NUL character.";
        const Json* name = field("name");
        if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>().empty())
            return "Each folder of " + member + " needs a `name` that is not empty.";
        const Json* age = field("min_age_days");
        if (age == nullptr || !whole_number(*age))
            return "Each folder of " + member +
                   " needs a `min_age_days` that is a whole number from 0, not " + shown(age) + ".";
        const Json* subfolders = field("subfolders");
        if (subfolders == nullptr || !subfolders->is_boolean())
            return "Each folder of " + member + " needs `subfolders` set to true or false, not " +
                   shown(subfolders) + ".";
    }
    return {};
}

// "20261214T103000Z": sorts by time and is a valid file name everywhere.
std::string timestamp_now() {
    using namespace std::chrono;
    // Cut to whole seconds so that hh_mm_ss below has no fraction to carry. The clock counts in
    // UTC, hence the Z. For 2026-12-14 10:30:00, `day` is that midnight and the rest is 37800 s,
    // which splits into 10, 30 and 0.
    auto now = floor<seconds>(system_clock::now());
    auto day = floor<days>(now);
    year_month_day date(day);
    hh_mm_ss time(now - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

// Drops what is unsound from a list member item by item, so one bad entry costs only itself.
// `problem_of` answers the problem of a settings object holding just that one item.
void keep_sound_items(Json& settings, const std::string& member,
                      const std::function<std::string(const Json&)>& problem_of,
                      std::vector<std::string>& dropped) {
    auto it = settings.find(member);
    if (it == settings.end()) return;
    // A member that is no list has no items to rescue, so it goes as a whole. Erasing ends the use
    // of `it`, which is why the function returns at once.
    if (!it->is_array()) {
        Json alone = Json::object();
        alone[member] = *it;
        dropped.push_back(problem_of(alone));
        settings.erase(it);
        return;
    }
    Json sound = Json::array();
    for (const Json& item : *it) {
        // Each item is wrapped in a settings object of its own, so the checks written for whole
        // settings can judge it alone. Json::array keeps the wrapper a list: a plain brace list
        // would turn an item like ["a", 1] into an object.
        Json alone = Json::object();
        alone[member] = Json::array({item});
        if (auto text = problem_of(alone); !text.empty())
            dropped.push_back(text);
        else
            sound.push_back(item);
    }
    *it = std::move(sound);
}

// Only the type of each id is checked. An id that names no known category is still sound.
std::string problem_with_unselected(const Json& settings) {
    auto it = settings.find("unselected");
    if (it == settings.end()) return {};
    if (!it->is_array()) return "The settings member `unselected` must be a list of category ids.";
    for (const Json& item : *it)
        if (!item.is_string())
            return "The settings member `unselected` must be a list of category ids, and " +
                   item.dump() + " is not one.";
    return {};
}

// Nesting deeper than any settings need, or than the record of a clean holds.
constexpr std::size_t deepest_nesting = 64;

}  // namespace

// Any JSON value can come back, a bare null or a list included, so a caller that needs an object
// has to check for it.
std::optional<Json> parse_bounded(const std::string& bytes) {
    bool too_deep = false;
    // The outermost value has depth 0. The flag stays raised once set, so everything parsed after
    // the first value at depth 65 is rejected too.
    Json::parser_callback_t bound = [&](int depth, Json::parse_event_t, Json&) {
        if (static_cast<std::size_t>(depth) > deepest_nesting) too_deep = true;
        return !too_deep;
    };
    // With false as the last argument bad text yields a discarded value instead of an exception.
    // Text left over after the first value counts as bad too.
    Json parsed = Json::parse(bytes, bound, false);
    // A value the callback rejects is left out without counting as a parse error, so being too
    // deep has to be told from the flag.
    if (too_deep || parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// Works on a copy, and adds one sentence to `dropped` for each thing left out. load_locked() takes
// an empty `dropped` to mean that the file needs no repair.
Json sound_members(const Json& settings, std::vector<std::string>& dropped) {
    Json out = settings;
    // A version of -1 or 1.0 is dropped here; an absent one is accepted, since completed() sets
    // it.
    if (auto it = out.find("version"); it != out.end() && !it->is_number_unsigned()) {
        dropped.push_back("The settings member `version` must be a whole number, not " +
                          it->dump() + ".");
        out.erase(it);
    }
    keep_sound_items(out, "keep", [](const Json& one) { return problem_with_paths(one, "keep"); },
                     dropped);
    keep_sound_items(out, "unselected", problem_with_unselected, dropped);
    keep_sound_items(out, "custom_folders", problem_with_custom_folders, dropped);
    // Two added folders with one id: the second is left out (ids name categories).
    if (auto it = out.find("custom_folders"); it != out.end() && it->is_array()) {
        Json unique = Json::array();
        std::vector<std::uint64_t> ids;
        for (const Json& item : *it) {
            // Reading the id without a check relies on the pass above: any item still in the list
            // is an object with a whole id from 1.
            auto id = item.at("id").get<std::uint64_t>();
            // The first holder of an id wins: of the ids 1, 2, 1 the first two folders stay and
            // the third is reported.
            if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
                dropped.push_back("Two folders of `custom_folders` have the id " +
                                  std::to_string(id) + ".");
                continue;
            }
            ids.push_back(id);
            unique.push_back(item);
        }
        *it = std::move(unique);
    }
    return out;
}

namespace {

}  // namespace

// `custom_folders` is left out, and its readers treat an absent member as an empty list.
Json defaults() {
    Json settings = Json::object();
    settings["version"] = current_version;
    settings["keep"] = Json::array();
    settings["unselected"] = Json::array();
    return settings;
}

// An empty object is sound, because absent members pass each check. Lists are passed whole, so
// unlike sound_members() one bad item is enough to refuse everything.
std::string problem(const Json& settings) {
    if (!settings.is_object()) return "The settings must be one JSON object.";
    if (auto it = settings.find("version"); it != settings.end() && !it->is_number_unsigned())
        return "The settings member `version` must be a whole number, not " + it->dump() + ".";
    if (auto text = problem_with_paths(settings, "keep"); !text.empty()) return text;
    if (auto text = problem_with_custom_folders(settings); !text.empty()) return text;
    return problem_with_unselected(settings);
}

Json with_home_expanded(Json settings, const std::optional<Path>& home) {
    // Looking up a member of a Json that is no object gives end(), so this may come before the
    // type test on the next line.
    auto folders = settings.find("custom_folders");
    if (!settings.is_object() || folders == settings.end() || !folders->is_array()) return settings;
    for (Json& folder : *folders) {
        if (!folder.is_object()) continue;
        auto path = folder.find("path");
        if (path == folder.end() || !path->is_string()) continue;
        const std::string& text = path->get_ref<const std::string&>();
        if (!text.starts_with('~')) continue;
        // `text` refers to the string inside *path, which this assignment replaces, so it must not
        // be read afterwards.
        if (auto expanded = expand_home(text, home)) *path = platform::path_text(*expanded);
    }
    return settings;
}

// Needs an object, since only its iterators have keys. {"keep": ["/a"], "x": 5} comes out with
// that keep list, x as 5, an empty `unselected` and the current version.
Json completed(const Json& settings) {
    Json out = defaults();
    for (auto it = settings.begin(); it != settings.end(); ++it) out[it.key()] = it.value();
    // Set after the loop, which would otherwise put the file's own version back.
    out["version"] = current_version;
    return out;
}

// A missing or wrongly typed list gives no paths, and items that are not strings are passed over.
std::vector<Path> keep_paths(const Json& settings) {
    std::vector<Path> paths;
    if (auto it = settings.find("keep"); it != settings.end() && it->is_array())
        for (const Json& item : *it)
            if (item.is_string()) paths.push_back(platform::path_from_utf8(item.get<std::string>()));
    return paths;
}

std::vector<rules::CustomFolder> custom_folders(const Json& settings) {
    std::vector<rules::CustomFolder> folders;
    auto it = settings.find("custom_folders");
    if (it == settings.end() || !it->is_array()) return folders;
    for (const Json& item : *it) {
        if (!item.is_object()) continue;
        rules::CustomFolder folder;
        // value() takes its type from the fallback, so the uint64_t here keeps large ids whole.
        // The fallback covers only an absent field: one of the wrong type throws, so the settings
        // must have been checked first.
        folder.id = item.value("id", std::uint64_t{0});
        folder.path = platform::path_from_utf8(item.value("path", std::string()));
        folder.name = item.value("name", std::string());
        folder.min_age_days = item.value("min_age_days", std::uint64_t{0});
        folder.subfolders = item.value("subfolders", false);
        folders.push_back(std::move(folder));
    }
    return folders;
}

std::optional<std::string> system_folder_refusal(const Path& folder, const Path& settings_file) {
    return rules::custom_folder_refusal(folder, platform::user_folders(), settings_file,
                                        platform::folder_layout());
}

std::optional<Path> app_folder(const platform::UserFolders& folders,
                               platform::FolderLayout layout) {
    // The same base field serves both layouts; they differ only in the letter case of the folder
    // name.
    if (!folders.roaming_app_data) return std::nullopt;
    return *folders.roaming_app_data /
           (layout == platform::FolderLayout::Windows ? "Klarix" : "klarix");
}

std::optional<Path> system_app_folder() {
    return app_folder(platform::user_folders(), platform::folder_layout());
}

void to_json(Json& j, const SettingsReply& r) {
    j = Json::object();
    j["settings"] = r.settings;
    // The member is present in every reply, as null when there is nothing to tell.
    j["notice"] = r.notice ? Json(*r.notice) : Json(nullptr);
}

// `refusal` may be an empty function; save() then skips the check of the added folders.
Store::Store(std::function<std::optional<Path>()> folder, FolderRefusal refusal)
    : m_folder(std::move(folder)), m_refusal(std::move(refusal)) {}

// Takes no lock, as it reads only m_folder, which no method changes after construction.
Path Store::file() const {
    auto folder = m_folder();
    return folder ? *folder / file_name : Path();
}

// The caller must hold m_lock, because a bad file changes m_notice. A missing file gives the
// defaults, a sound one its completed contents, a partly sound one what is left of it, and any
// other the defaults with a notice.
Json Store::load_locked(const Path& folder) {
    const Path file = folder / file_name;
    std::string why;
    std::vector<std::string> dropped;
    auto size = platform::item_status(file);
    // A file of exactly 8 MB, 8388608 bytes, is still read.
    if (size && size->size > largest_file) {
        // Refused before it is read: a file this size holds no settings a person made, and
        // parsing it would cost far more memory than it is large.
        why = "it is larger than " + std::to_string(largest_file / (1024 * 1024)) + " MB";
    }
    if (why.empty()) {
        platform::WholeFile read = platform::read_whole_file(file);
        // No file is the normal state of a new user, so it must not raise a notice or hold cleans
        // as a failed read does.
        if (read.status == platform::ReadStatus::Missing) return defaults();
        std::optional<Json> parsed;
        // The length is tested again because the file can grow between the status call and the
        // read. A read that failed leaves `parsed` empty and is treated like text that is not
        // JSON.
        if (read.status == platform::ReadStatus::Read && read.bytes.size() <= largest_file)
            parsed = parse_bounded(read.bytes);
        if (!parsed || !parsed->is_object()) {
            why = "it is not a settings file Klarix can read";
        } else {
            Json sound = sound_members(*parsed, dropped);
            if (dropped.empty()) return completed(sound);
            // The members that are sound, the keep list above all, stay in force: the file
            // as it was is set aside and the sound part written in its place.
            const std::string aside = std::string(file_name) + ".unreadable-" + timestamp_now();
            std::string notice = "Some of your settings could not be read and were left out: ";
            // At most five problems are spelled out: with seven dropped, five are listed and "(and
            // 2 more)" follows.
            for (std::size_t i = 0; i < dropped.size() && i < 5; ++i)
                notice += (i ? " " : "") + dropped[i];
            if (dropped.size() > 5)
                notice += " (and " + std::to_string(dropped.size() - 5) + " more)";
            notice += " Everything else, your kept files included, still applies.";
            // The repaired settings are written only once the old file has been moved away;
            // otherwise they would overwrite the only copy of the dropped entries.
            if (platform::rename_without_replacing(file, folder / aside)) {
                notice += " The file as it was is kept as " + aside + ".";
                (void)platform::replace_whole_file(
                    file, completed(sound).dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
            }
            hold_cleans(folder, notice);
            return completed(sound);
        }
    }
    // Set aside rather than overwritten by the next save: it may hold choices worth keeping.
    const std::string aside = std::string(file_name) + ".unreadable-" + timestamp_now();
    std::string notice;
    // No defaults are written in either case. After a rename the next load finds no file and gives
    // the defaults without a new notice, while the notice file goes on holding cleans.
    if (platform::rename_without_replacing(file, folder / aside))
        notice = "Your settings could not be read (" + why + "). They were set aside as " + aside +
                 " and Klarix started from its defaults: your kept files are not kept until you "
                 "add them again.";
    else
        notice = "Your settings could not be read (" + why + "), and Klarix uses its defaults for now.";
    hold_cleans(folder, notice);
    return defaults();
}

// Called with m_lock held. The copy in memory lets reply() of this process give the notice even if
// the file below could not be written.
void Store::hold_cleans(const Path& folder, const std::string& notice) {
    m_notice = notice;
    // Until the person has seen what happened, no clean runs: the keep list they rely on may
    // be gone. Written to a file, so klarix-cli and the window hold each other's cleans too.
    (void)platform::replace_whole_file(folder / notice_file_name, notice);
}

// Loads the settings before it looks for the notice file, so that damage since the last load is
// found now and already blocks this clean. The notice is left in place, so repeated calls keep
// blocking.
std::optional<std::string> Store::clean_blocker() {
    std::lock_guard lock(m_lock);
    auto folder = m_folder();
    if (!folder) return std::nullopt;
    (void)load_locked(*folder);
    auto held = platform::read_whole_file(*folder / notice_file_name);
    // Only a missing notice file lets cleans run. One that exists but cannot be read, or holds 64
    // KB or more, still blocks, with a general sentence in place of its text.
    if (held.status == platform::ReadStatus::Missing) return std::nullopt;
    std::string text = held.status == platform::ReadStatus::Read && held.bytes.size() < 64 * 1024
                           ? held.bytes
                           : std::string("Your settings could not be read.");
    return text + " Open Klarix's settings to see this notice before cleaning.";
}

// The lock is held through the read and any repair, so two threads of this process do not set the
// same file aside at once.
Json Store::load() {
    std::lock_guard lock(m_lock);
    auto folder = m_folder();
    if (!folder) return defaults();
    return load_locked(*folder);
}

SettingsReply Store::reply() {
    std::lock_guard lock(m_lock);
    auto folder = m_folder();
    SettingsReply reply{folder ? load_locked(*folder) : defaults(), std::nullopt};
    // Taken after the load above, which may just have set it. The exchange empties m_notice, so
    // the next reply does not repeat it.
    reply.notice = std::exchange(m_notice, std::nullopt);
    if (folder) {
        // The notice is given here, also one another process wrote; cleans may go on.
        const Path held = *folder / notice_file_name;
        auto read = platform::read_whole_file(held);
        if (read.status == platform::ReadStatus::Read && !reply.notice && read.bytes.size() < 64 * 1024)
            reply.notice = read.bytes;
        // Removing the file is what lets clean_blocker() allow cleans again, in this process and
        // in others.
        if (read.status != platform::ReadStatus::Missing) (void)platform::delete_file(held);
    }
    return reply;
}

std::string Store::save(const Json& settings) {
    // Checked before the lock is taken, as it uses none of the store's state. It must also come
    // before the folders are read below, which relies on sound field types.
    if (auto text = problem(settings); !text.empty()) return text;
    std::lock_guard lock(m_lock);
    auto folder = m_folder();
    if (!folder) return "There is no folder for the settings on this system.";
    // A folder that must not be cleaned is refused before anything is written.
    if (m_refusal)
        for (const auto& added : settings::custom_folders(settings))
            if (auto refusal = m_refusal(added.path, *folder / file_name)) return *refusal;
    std::error_code ignored;
    // A failure here is not reported by itself: without the folder the write below fails and gives
    // the error.
    std::filesystem::create_directories(*folder, ignored);
    // The replace handler puts a substitute character where a string is not valid UTF-8; the
    // default handler would throw.
    auto written =
        platform::replace_whole_file(*folder / file_name, completed(settings).dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
    if (!written) {
        // The error code is turned into text only for this kind; other kinds get the general
        // sentence.
        if (written.error().kind == platform::OsError::Kind::System)
            return "The settings could not be saved: " +
                   platform::system_error_text(written.error().code);
        return "The settings could not be saved.";
    }
    return {};
}

// load() takes m_lock itself and the mutex is not recursive, so this must not be called with the
// lock held. The same goes for the two methods below.
rules::KeepList Store::keep_list() { return rules::KeepList(keep_paths(load())); }

// The extra paths go into the returned KeepList only; the settings file is not changed.
rules::KeepList Store::keep_list(const std::vector<std::string>& also_excluded) {
    std::vector<Path> paths = keep_paths(load());
    for (const auto& text : also_excluded) paths.push_back(platform::path_from_utf8(text));
    return rules::KeepList(paths);
}

// The qualifier is needed: inside the class the bare name would find this method and not the free
// function.
std::vector<rules::CustomFolder> Store::custom_folders() { return settings::custom_folders(load()); }

}  // namespace klarix::settings
