/*
 * Finds entries that name programs no longer present, removes one on request, and can put it back
 * from what the removal kept. There is one set of functions for registry keys and one for desktop
 * files; scan_references and fix_reference choose by the record store, while restore_reference
 * goes by what the fix left behind. The key in each issue, a prefix plus the entry's name, is what
 * a fix takes apart again to find the entry. A fix keeps a .reg copy or a Trash item, and
 * fix_reference notes it in a locked in-memory shelf, so restore_reference knows only the fixes of
 * the same run.
 */
#include "registry/references.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/app_files.hpp"
#include "platform/desktop_entry.hpp"
#include "platform/folders.hpp"
#include "platform/os_result.hpp"
#include "platform/programs.hpp"
#include "registry/command_text.hpp"
#include "registry/reg_file.hpp"
#include "registry/value_text.hpp"

namespace klarix::registry {
namespace fs = std::filesystem;
namespace reg = platform::registry;

namespace {

constexpr std::string_view missing_target = "Target binary missing: ";
constexpr std::string_view orphaned_reference = "Orphaned reference: ";

// The full name of a key, as the Registry Editor shows it and writes it in its files.
std::string key_name(const RegistryLocation& location) {
    // These names are written into the saved copies, and restore_registry_reference compares them
    // letter for letter. A change of spelling here would make it turn down copies saved before the
    // change.
    std::string text = location.root == reg::Root::CurrentUser ? "HKEY_CURRENT_USER\\"
                                                               : "HKEY_LOCAL_MACHINE\\";
    return text + location.path;
}

// The full name of an entry below a key.
std::string key_text(const RegistryLocation& location, std::string_view entry) {
    return key_name(location) + "\\" + std::string(entry);
}

// Each subkey is one program, and its default value, read with the empty name, holds the program's
// path. Subkeys that cannot be opened, or have no default value or no text in it, are passed over,
// since there is no path to judge.
void scan_app_paths(const RegistryLocation& location, std::vector<RegistryIssue>& issues) {
    auto key = reg::Key::open(location.root, location.path, reg::Access::Read);
    if (!key) return;
    for (const auto& name : key->subkey_names()) {
        auto subkey = key->open_subkey(name, reg::Access::Read);
        if (!subkey) continue;
        auto value = subkey->value("");
        if (!value) continue;
        auto text = value_text(*value);
        if (!text || text->empty()) continue;
        // The value may be written with quotes around the path; with them left on, the file test
        // would look for a name that includes the quotes.
        std::string path = strip_quotes(*text);
        if (!platform::path_exists(path))
            issues.push_back({std::string(app_paths_prefix) + name, name, broken_app_path,
                              std::string(missing_target) + path, key_text(location, name)});
    }
}

void scan_run(const RegistryLocation& location, std::string_view search_path,
              std::vector<RegistryIssue>& issues) {
    auto key = reg::Key::open(location.root, location.path, reg::Access::Read);
    if (!key) return;
    for (const auto& value : key->values()) {
        std::string command = render_run_value(value);
        std::string program = command_executable(command);
        // A blank command gives an empty program name, which points at nothing that could be
        // missing.
        if (program.empty() || platform::path_exists(program)) continue;
        // A name that still holds a percent sign, such as "%TOOLS%\run.exe", cannot be judged as a
        // plain path, so it is left out rather than reported as missing.
        if (program.find('%') != program.npos) continue;
        // A program named without a folder is started from the search path.
        if (platform::find_program(program, search_path)) continue;
        issues.push_back({std::string(run_prefix) + value.name, value.name, orphaned_startup,
                          std::string(orphaned_reference) + command,
                          key_text(location, value.name)});
    }
}

}  // namespace

std::vector<RegistryIssue> scan_registry_references(const ReferenceKeys& keys,
                                                    std::string_view search_path) {
    std::vector<RegistryIssue> issues;
    scan_app_paths(keys.app_paths, issues);
    scan_run(keys.run, search_path, issues);
    return issues;
}

namespace {

// A file name for the saved copy: the entry's name with anything a file name cannot hold
// replaced, and the time of the fix, so every fix gets a file of its own.
fs::path backup_file_name(std::string_view kind, std::string_view entry,
                          std::chrono::system_clock::time_point now, int attempt) {
    // The limit counts bytes and may cut a UTF-8 character in two. That does no harm, as each byte
    // outside the plain set becomes an underscore: "a/b:c" turns into "a_b_c".
    constexpr std::size_t longest_name = 60;
    std::string name;
    for (char c : entry.substr(0, longest_name)) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '-' || c == '_' || c == ' ';
        name += plain ? c : '_';
    }
    // Only an empty entry name gets here, which is the default value of the Run key; App Paths
    // entries with an empty name are turned away before a copy is made.
    if (name.empty()) name = "(Default)";
    auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    // Taking the start of the day from the full time leaves the time since midnight, which
    // hh_mm_ss splits up. system_clock counts in UTC, so the stamp is UTC and not local time.
    auto day = std::chrono::floor<std::chrono::days>(seconds);
    std::chrono::year_month_day date{day};
    std::chrono::hh_mm_ss time{seconds - day};
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    std::string file = std::string(kind) + " " + name + " " + stamp;
    // The first attempt, 0, has no suffix; attempt 1 adds " (2)", attempt 2 adds " (3)". This
    // separates fixes of like-named entries within one second.
    if (attempt > 0) file += " (" + std::to_string(attempt + 1) + ")";
    return platform::path_from_utf8(file + ".reg");
}

// Writes the saved copy to a file of its own in `folder`, never over an earlier one.
std::optional<fs::path> save_copy(const fs::path& folder, std::string_view kind,
                                  std::string_view entry, const RegFileKey& key,
                                  std::chrono::system_clock::time_point now, std::string& error) {
    // The folder is made on demand. On each path that returns nothing, error holds the reason,
    // which the caller builds into its own message.
    if (auto made = platform::make_folders(folder); !made) {
        error = platform::system_error_text(made.error().code);
        return std::nullopt;
    }
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        fs::path file = folder / backup_file_name(kind, entry, now, attempt);
        std::error_code ignored;
        // symlink_status does not follow links, so a link whose target is gone still counts as a
        // taken name.
        if (fs::exists(fs::symlink_status(file, ignored))) continue;
        auto written = platform::replace_whole_file(file, reg_file_bytes(std::span(&key, 1)));
        if (!written) {
            error = platform::system_error_text(written.error().code);
            return std::nullopt;
        }
        return file;
    }
    error = "every file name for it is taken";
    return std::nullopt;
}

}  // namespace

// The result tells three cases apart. With no location, the key matched no entry and nothing was
// done. With a location and an error, the entry was found but not removed. With a location and a
// backup, it is gone and the copy can restore it. The copy is written before the delete, so a
// failure in between leaves the entry in place.
EntryRemoval fix_registry_reference(std::string_view key, const ReferenceKeys& keys,
                                    const fs::path& backup_folder,
                                    std::chrono::system_clock::time_point now) {
    EntryRemoval removal;
    const bool app_path = key.starts_with(app_paths_prefix);
    if (!app_path && !key.starts_with(run_prefix)) return removal;
    // The prefix chooses the key and the rest is the entry's name: "Run\Foo" means the value "Foo"
    // of the Run key. Entries under other keys cannot be reached this way.
    const RegistryLocation& location = app_path ? keys.app_paths : keys.run;
    std::string_view entry = key.substr(app_path ? app_paths_prefix.size() : run_prefix.size());
    // An empty name would stand for the App Paths key itself; a name that starts with a
    // separator names no subkey of it. (For Run an empty name is the key's default value, an
    // entry like any other.)
    if (app_path && (entry.empty() || entry.front() == '\\')) return removal;
    // Interfaces that take null-terminated strings would stop at the null, so a different, shorter
    // name would be acted on.
    if (entry.find('\0') != entry.npos) return removal;
    auto parent = reg::Key::open(location.root, location.path, reg::Access::Delete);
    if (!parent) return removal;

    RegFileKey saved;
    if (app_path) {
        auto subkey = parent->open_subkey(entry, reg::Access::Read);
        if (!subkey) return removal;
        removal.location = key_text(location, entry);
        // The copy records the values of this one key only, so keys below it could not be brought
        // back from it.
        if (!subkey->subkey_names().empty()) {
            removal.error = removal.location + " holds keys of its own; it was left as it was.";
            return removal;
        }
        saved = {key_text(location, entry), subkey->values()};
    } else {
        auto value = parent->value(entry);
        if (!value) return removal;
        removal.location = key_text(location, entry);
        // The copy is named after the whole Run key but holds just the one value.
        // restore_registry_reference expects this shape, and the other values of the key are not
        // part of it.
        saved = {key_name(location), {std::move(*value)}};
    }

    std::string why;
    auto file = save_copy(backup_folder, app_path ? "App Paths" : "Run", entry, saved, now, why);
    if (!file) {
        removal.error = "No copy of " + removal.location + " could be saved (" + why +
                        "); it was left as it was.";
        return removal;
    }
    // An App Paths entry is a key of its own, whereas a Run entry is a single value in a key
    // shared with other programs, so the two need different deletes.
    bool deleted = app_path ? parent->delete_subkey(entry) : parent->delete_value(entry);
    if (!deleted) {
        std::error_code ignored;
        // The entry is still there, so the copy just written is taken away again; it would record
        // a removal that did not happen.
        fs::remove(*file, ignored);
        removal.error = "The system refused to remove " + removal.location + ".";
        return removal;
    }
    removal.backup = std::move(*file);
    return removal;
}

// Returns an empty string on success and otherwise a text for the user. The backup file is only
// read here and stays on disk in both cases.
std::string restore_registry_reference(std::string_view key, const fs::path& backup,
                                       const ReferenceKeys& keys) {
    const bool app_path = key.starts_with(app_paths_prefix);
    if (!app_path && !key.starts_with(run_prefix)) return "Not an entry a fix removes.";
    const RegistryLocation& location = app_path ? keys.app_paths : keys.run;
    std::string entry(key.substr(app_path ? app_paths_prefix.size() : run_prefix.size()));
    const std::string saved_in = "; the saved copy stays in " + platform::path_text(backup) + ".";

    auto file = platform::read_whole_file(backup);
    if (file.status != platform::ReadStatus::Read) return "The saved copy is gone" + saved_in;
    auto parsed = parse_reg_file(file.bytes);
    // Mirrors how the fix named the copy: after the subkey for App Paths, after the whole key for
    // Run.
    const std::string expected = app_path ? key_text(location, entry) : key_name(location);
    // Only the one key the fix wrote, with (for a Run entry) only the value it took away.
    if (!parsed || parsed->size() != 1 || (*parsed)[0].name != expected ||
        (!app_path && ((*parsed)[0].values.size() != 1 || (*parsed)[0].values[0].name != entry)))
        return "The saved copy is not the entry that was removed" + saved_in;
    const auto& values = (*parsed)[0].values;

    if (app_path) {
        // Looked up before creating, so that the saved values are not mixed into an entry that a
        // program has registered under this name since the fix.
        if (reg::Key::open(location.root, location.path + "\\" + entry, reg::Access::Read))
            return "Another entry now has its name" + saved_in;
        auto created = reg::Key::create(location.root, location.path + "\\" + entry);
        if (!created) return "The system refused to create " + key_text(location, entry) + saved_in;
        for (const auto& value : values) {
            if (created->set_value(value)) continue;
            // Half a key would be an entry unlike the one removed: none is left instead.
            if (auto parent = reg::Key::open(location.root, location.path, reg::Access::Delete))
                parent->delete_subkey(entry);
            return "The system refused to write " + key_text(location, entry) + saved_in;
        }
        return "";
    }
    auto run = reg::Key::create(location.root, location.path);
    if (!run) return "The system refused to open " + key_name(location) + saved_in;
    // Checked before writing, so a value set under the same name since the fix is kept and not
    // overwritten.
    if (run->value(entry)) return "Another entry now has its name" + saved_in;
    if (!run->set_value(values[0]))
        return "The system refused to write " + key_text(location, entry) + saved_in;
    return "";
}

// ---- Linux: desktop entries ----

namespace {

// The ".desktop" files directly in a folder, by file name, so results do not depend on the
// order the file system lists them in.
std::vector<std::string> desktop_files(const fs::path& folder) {
    std::vector<std::string> names;
    // An empty path means there is no such folder. One that does not exist sets error at the
    // start, so the loop is not entered and the list is empty as well.
    if (folder.empty()) return names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        std::error_code ignored;
        // is_regular_file follows links, so a link to a regular file is listed and a link with a
        // missing target is not. That is why remove_entry has to deal with links too.
        if (name.ends_with(".desktop") && it->is_regular_file(ignored))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool program_found(const std::string& program, std::string_view search_path) {
    // A name with a slash is a path and is tested as it stands; a bare name is looked up in the
    // folders of the search path.
    if (program.find('/') != program.npos) return platform::path_exists(program);
    return platform::find_program(program, search_path).has_value();
}

// Application entries are not used when their TryExec program is missing; autostart entries
// are judged by the program they start.
enum class Needs { TryExecAndExec, ExecOnly };

// The program an entry needs that is missing, or nothing when all are there. Entries whose
// command cannot be read name no program, and are not reported.
std::optional<std::string> missing_program(const platform::DesktopEntry& entry,
                                           std::string_view search_path, Needs needs) {
    // TryExec is tested first, so when both programs are missing it is the one named in the
    // report.
    if (needs == Needs::TryExecAndExec && !entry.try_exec.empty() &&
        !program_found(entry.try_exec, search_path))
        return entry.try_exec;
    // The name is taken out of the Exec line before the lookup, because that line can also carry
    // arguments.
    auto program = platform::command_program(entry.exec);
    if (!program || program_found(*program, search_path)) return std::nullopt;
    return program;
}

// Hidden entries stand for deleted ones (often to hide a system-wide entry of the same name),
// and removing one would bring the hidden entry back: they are never reported.
std::optional<platform::DesktopEntry> visible_application(const fs::path& file) {
    auto entry = platform::read_desktop_entry(file);
    if (!entry || entry->hidden || entry->type != "Application") return std::nullopt;
    return entry;
}

// The name comes from the caller's key and is joined to a folder. Without a slash or "..", the
// result stays a direct child of that folder: "../x.desktop" is refused.
bool is_plain_entry_name(std::string_view name) {
    return name.ends_with(".desktop") && name.find('/') == name.npos &&
           name.find("..") == name.npos && name.find('\0') == name.npos;
}

// Works for both folders. An empty location in the result means that no such entry was found;
// otherwise an empty error means that it was removed.
EntryRemoval remove_entry(const fs::path& folder, std::string_view name,
                          platform::Remover& remover) {
    EntryRemoval removal;
    if (folder.empty() || !is_plain_entry_name(name)) return removal;
    fs::path file = folder / std::string(name);
    std::error_code error;
    // The status is that of the name itself and not of a link's target, so a link can be told from
    // a file and a dangling one is still found.
    auto status = fs::symlink_status(file, error);
    if (error) return removal;
    if (!fs::is_regular_file(status) && !fs::is_symlink(status)) return removal;
    removal.location = file.string();
    // A link holds nothing of its own, and the Trash takes no links: the link itself is
    // removed, never what it points at, which stays where it is.
    if (fs::is_symlink(status)) {
        if (!fs::remove(file, error) || error)
            removal.error = "The system refused to remove the link " + removal.location + ".";
        // A removed link has no Trash item, so fix_reference puts nothing on the shelf for it and
        // restore_reference cannot bring it back.
        return removal;
    }
    auto entry = platform::Candidate::at(folder, file.native(), 0, {});
    platform::TrashOutcome outcome;
    // The remover takes whole batches; here one candidate and one outcome are passed as spans of
    // length one.
    remover.trash_whole(std::span(&entry, 1), std::span(&outcome, 1));
    // When the remover gives no verdict, the file system decides: an entry that still exists
    // counts as refused, one that is gone counts as removed.
    if (outcome.fate == platform::Fate::Unsettled)
        outcome.fate = remover.exists(entry) ? platform::Fate::Denied : platform::Fate::Removed;
    switch (outcome.fate) {
        case platform::Fate::Removed:
            // Without a known place in the Trash the removal still succeeds, but trashed stays
            // empty and there is nothing to restore from.
            if (outcome.place.known() && !outcome.place.name.empty())
                removal.trashed = platform::TrashedItem{outcome.place.original,
                                                        outcome.place.trash, outcome.place.name,
                                                        outcome.place.identity};
            break;
        case platform::Fate::NoTrash:
            removal.error = "No Trash can hold " + removal.location + "; it was left in place.";
            break;
        case platform::Fate::Changed:
            removal.error = removal.location + " changed while it was being moved; it was left in place.";
            break;
        default:
            removal.error = "The system refused to move " + removal.location + " to the Trash.";
            break;
    }
    return removal;
}

// An empty base has to stay empty. Joined to a name it would become a relative path such as
// "applications", which would be looked up in the current working directory.
fs::path below(const fs::path& base, const char* name) {
    return base.empty() ? fs::path() : base / name;
}

}  // namespace

DesktopReferenceFolders desktop_reference_folders_from_environment() {
    return {below(xdg_data_home(), "applications"), below(xdg_config_home(), "autostart"),
            platform::program_search_path()};
}

std::vector<RegistryIssue> scan_desktop_references(const DesktopReferenceFolders& folders) {
    std::vector<RegistryIssue> issues;
    // Desktop files reuse the registry's two prefixes: entries in the applications folder get the
    // App Paths one and autostart entries the Run one. fix_desktop_reference picks the folder from
    // the same prefixes, so the two must be changed together.
    for (const auto& name : desktop_files(folders.applications)) {
        auto entry = visible_application(folders.applications / name);
        if (!entry) continue;
        if (auto program = missing_program(*entry, folders.search_path, Needs::TryExecAndExec))
            issues.push_back({std::string(app_paths_prefix) + name, name,
                              broken_application_entry, std::string(missing_target) + *program,
                              (folders.applications / name).string()});
    }
    for (const auto& name : desktop_files(folders.autostart)) {
        auto entry = visible_application(folders.autostart / name);
        if (!entry) continue;
        // Only whether a program is missing matters here, as the details show the entry's whole
        // Exec line rather than the program's name.
        if (missing_program(*entry, folders.search_path, Needs::ExecOnly))
            issues.push_back({std::string(run_prefix) + name, name, broken_autostart_entry,
                              std::string(orphaned_reference) + entry->exec,
                              (folders.autostart / name).string()});
    }
    return issues;
}

// A key with neither prefix gives an empty result, the same as for an entry that does not exist.
EntryRemoval fix_desktop_reference(std::string_view key, const DesktopReferenceFolders& folders,
                                   platform::Remover& remover) {
    if (key.starts_with(app_paths_prefix))
        return remove_entry(folders.applications, key.substr(app_paths_prefix.size()), remover);
    if (key.starts_with(run_prefix))
        return remove_entry(folders.autostart, key.substr(run_prefix.size()), remover);
    return {};
}

std::vector<RegistryIssue> scan_references() {
    switch (reg::record_store()) {
        case reg::RecordStore::Registry:
            return scan_registry_references(user_reference_keys(), platform::program_search_path());
        case reg::RecordStore::DesktopFiles:
            return scan_desktop_references(desktop_reference_folders_from_environment());
    }
    return {};
}

// Returns an empty string once the file is back and a text for the user otherwise, like
// restore_registry_reference, so restore_reference can treat both alike.
std::string restore_desktop_reference(const platform::TrashedItem& item,
                                      platform::TrashRestore& restore) {
    switch (restore.put_back(item)) {
        case platform::Restore::Restored:
            return "";
        case platform::Restore::Gone:
            return "It is no longer in the Trash as it was left there.";
        case platform::Restore::Conflict:
            return "Another file now has its name; it was left in the Trash.";
        case platform::Restore::NotOurs:
            // Leaves the switch for the general message below it.
            break;
    }
    return "It cannot be put back from where it is.";
}

namespace {

// Where each entry moved or saved in this run went, by its key.
struct Shelved {
    // fix_reference stores an item only when at least one of these is set: trashed after a desktop
    // file fix, backup after a registry fix.
    std::optional<platform::TrashedItem> trashed;
    std::optional<fs::path> backup;
};
struct Shelf {
    std::mutex lock;
    // std::less<> lets find take a string_view without building a string first. Each access to the
    // map must hold the lock.
    std::map<std::string, Shelved, std::less<>> moved;
};
Shelf& shelf() {
    // Built at the first call, which the language makes safe across threads, and kept until the
    // program ends. Nothing is written to disk, so the records are lost at exit.
    static Shelf instance;
    return instance;
}

}  // namespace

EntryRemoval fix_reference(std::string_view key, const std::optional<fs::path>& backup_folder) {
    EntryRemoval removal;
    switch (reg::record_store()) {
        case reg::RecordStore::Registry:
            // Only the registry branch needs the folder, because desktop files go to the Trash.
            // Without it the fix stops before it touches the entry.
            if (!backup_folder) {
                removal.error =
                    "There is no folder to save a copy of the entry in; it was left "
                    "as it was.";
                return removal;
            }
            removal = fix_registry_reference(key, user_reference_keys(), *backup_folder,
                                             std::chrono::system_clock::now());
            break;
        case reg::RecordStore::DesktopFiles: {
            auto remover = platform::system_remover();
            removal =
                fix_desktop_reference(key, desktop_reference_folders_from_environment(), *remover);
            break;
        }
    }
    // Failed fixes and keys that matched nothing set neither field, so they leave an earlier
    // record under the same key alone. A new success replaces that record, and a restore then goes
    // to the latest removal.
    if (removal.trashed || removal.backup) {
        std::lock_guard guard(shelf().lock);
        shelf().moved.insert_or_assign(std::string(key), Shelved{removal.trashed, removal.backup});
    }
    return removal;
}

std::string restore_reference(std::string_view key) {
    Shelved item;
    {
        // The record is copied out and the lock released at the end of this block, so other fixes
        // need not wait while files or registry keys are being written.
        std::lock_guard guard(shelf().lock);
        auto it = shelf().moved.find(key);
        if (it == shelf().moved.end()) return "Nothing under that name was removed here.";
        item = it->second;
    }
    std::string error;
    if (item.backup) {
        error = restore_registry_reference(key, *item.backup, user_reference_keys());
    } else if (item.trashed) {
        auto restore = platform::system_trash_restore();
        error = restore_desktop_reference(*item.trashed, *restore);
    }
    // The record is dropped only after a success, so a failed restore can be tried again, for
    // example once a conflicting entry is gone.
    if (error.empty()) {
        std::lock_guard guard(shelf().lock);
        shelf().moved.erase(std::string(key));
    }
    return error;
}

}  // namespace klarix::registry
