#include "registry/references.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/desktop_entry.hpp"
#include "platform/programs.hpp"
#include "registry/command_text.hpp"
#include "registry/value_text.hpp"

namespace klarix::registry {
namespace fs = std::filesystem;
namespace reg = platform::registry;

namespace {

constexpr std::string_view missing_target = "Target binary missing: ";
constexpr std::string_view orphaned_reference = "Orphaned reference: ";

// The full name of an entry below a key, as the Registry Editor shows it.
std::string key_text(const RegistryLocation& location, std::string_view entry) {
    std::string text = location.root == reg::Root::CurrentUser ? "HKEY_CURRENT_USER\\"
                                                               : "HKEY_LOCAL_MACHINE\\";
    return text + location.path + "\\" + std::string(entry);
}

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
        if (program.empty() || platform::path_exists(program)) continue;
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

void fix_registry_reference(std::string_view key, const ReferenceKeys& keys) {
    if (key.starts_with(app_paths_prefix)) {
        std::string_view subkey = key.substr(app_paths_prefix.size());
        // An empty name would stand for the App Paths key itself; a name that starts with a
        // separator names no subkey of it.
        if (subkey.empty() || subkey.front() == '\\') return;
        auto parent = reg::Key::open(keys.app_paths.root, keys.app_paths.path, reg::Access::Delete);
        if (parent) parent->delete_subkey(subkey);
    } else if (key.starts_with(run_prefix)) {
        // An empty name is the Run key's default value, an entry like any other.
        auto parent = reg::Key::open(keys.run.root, keys.run.path, reg::Access::Delete);
        if (parent) parent->delete_value(key.substr(run_prefix.size()));
    }
}

// ---- Linux: desktop entries ----

namespace {

// The ".desktop" files directly in a folder, by file name, so results do not depend on the
// order the file system lists them in.
std::vector<std::string> desktop_files(const fs::path& folder) {
    std::vector<std::string> names;
    if (folder.empty()) return names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        std::error_code ignored;
        if (name.ends_with(".desktop") && it->is_regular_file(ignored))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool program_found(const std::string& program, std::string_view search_path) {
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
    if (needs == Needs::TryExecAndExec && !entry.try_exec.empty() &&
        !program_found(entry.try_exec, search_path))
        return entry.try_exec;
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

bool is_plain_entry_name(std::string_view name) {
    return name.ends_with(".desktop") && name.find('/') == name.npos &&
           name.find("..") == name.npos && name.find('\0') == name.npos;
}

EntryRemoval remove_entry(const fs::path& folder, std::string_view name,
                          platform::Remover& remover) {
    EntryRemoval removal;
    if (folder.empty() || !is_plain_entry_name(name)) return removal;
    fs::path file = folder / std::string(name);
    std::error_code error;
    auto status = fs::symlink_status(file, error);
    if (error) return removal;
    if (!fs::is_regular_file(status) && !fs::is_symlink(status)) return removal;
    removal.location = file.string();
    // A link holds nothing of its own, and the Trash takes no links: the link itself is
    // removed, never what it points at, which stays where it is.
    if (fs::is_symlink(status)) {
        if (!fs::remove(file, error) || error)
            removal.error = "The system refused to remove the link " + removal.location + ".";
        return removal;
    }
    auto entry = platform::Candidate::at(folder, file.native(), 0, {});
    platform::TrashOutcome outcome;
    remover.trash_whole(std::span(&entry, 1), std::span(&outcome, 1));
    if (outcome.fate == platform::Fate::Unsettled)
        outcome.fate = remover.exists(entry) ? platform::Fate::Denied : platform::Fate::Removed;
    switch (outcome.fate) {
        case platform::Fate::Removed:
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
        if (missing_program(*entry, folders.search_path, Needs::ExecOnly))
            issues.push_back({std::string(run_prefix) + name, name, broken_autostart_entry,
                              std::string(orphaned_reference) + entry->exec,
                              (folders.autostart / name).string()});
    }
    return issues;
}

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
            break;
    }
    return "It cannot be put back from where it is.";
}

namespace {

// Where each entry moved in this run went, by its key.
struct Shelf {
    std::mutex lock;
    std::map<std::string, platform::TrashedItem, std::less<>> moved;
};
Shelf& shelf() {
    static Shelf instance;
    return instance;
}

}  // namespace

EntryRemoval fix_reference(std::string_view key) {
    switch (reg::record_store()) {
        case reg::RecordStore::Registry:
            fix_registry_reference(key, user_reference_keys());
            return {};
        case reg::RecordStore::DesktopFiles: {
            auto remover = platform::system_remover();
            auto removal = fix_desktop_reference(key, desktop_reference_folders_from_environment(),
                                                 *remover);
            if (removal.trashed) {
                std::lock_guard guard(shelf().lock);
                shelf().moved.insert_or_assign(std::string(key), *removal.trashed);
            }
            return removal;
        }
    }
    return {};
}

std::string restore_reference(std::string_view key) {
    std::optional<platform::TrashedItem> item;
    {
        std::lock_guard guard(shelf().lock);
        auto it = shelf().moved.find(key);
        if (it == shelf().moved.end()) return "Nothing under that name was moved to the Trash.";
        item = it->second;
    }
    auto restore = platform::system_trash_restore();
    std::string error = restore_desktop_reference(*item, *restore);
    if (error.empty()) {
        std::lock_guard guard(shelf().lock);
        shelf().moved.erase(std::string(key));
    }
    return error;
}

}  // namespace klarix::registry
