#include "registry/startup.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "platform/app_files.hpp"
#include "platform/desktop_entry.hpp"
#include "platform/folders.hpp"
#include "platform/os_result.hpp"
#include "platform/system.hpp"
#include "registry/value_text.hpp"

namespace klarix::registry {
namespace fs = std::filesystem;
namespace reg = platform::registry;

std::vector<StartupItem> read_registry_startup(std::span<const ScopedLocation> sources) {
    std::vector<StartupItem> items;
    for (const auto& source : sources) {
        auto key = reg::Key::open(source.location.root, source.location.path, reg::Access::Read);
        if (!key) continue;
        for (const auto& value : key->values()) {
            if (value.type > reg::type::qword) continue;
            items.push_back({value.name, render_run_value(value), source.scope});
        }
    }
    return items;
}

std::vector<AutostartFolder> autostart_folders_from_environment() {
    std::vector<AutostartFolder> folders;
    // xdg_config_home gives an empty path when there is no home folder; joining onto it would
    // yield a relative "autostart", looked up in the current directory.
    if (fs::path config = xdg_config_home(); !config.empty())
        folders.push_back({config / "autostart", current_user_scope});
    for (const auto& dir : xdg_config_dirs())
        folders.push_back({dir / "autostart", all_users_scope});
    return folders;
}

namespace {

// The line a copy written to switch an entry off carries, so that switching it on again
// removes only such a copy and never a file of the user's own.
constexpr std::string_view switched_off_mark = "X-Klarix-Switched-Off=true";
constexpr std::string_view entry_group = "[Desktop Entry]";

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' ||
                              line.back() == '\n'))
        line.remove_suffix(1);
    return line;
}

// True when the line sets the key (any spacing before "="; "Key[locale]" is another key).
bool sets_key(std::string_view line, std::string_view key) {
    line = trimmed(line);
    if (!line.starts_with(key)) return false;
    return trimmed(line.substr(key.size())).starts_with('=');
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == text.npos) end = text.size() - 1;
        lines.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

// GNOME's own switch: an entry that sets it to false is not started.
constexpr std::string_view autostart_enabled_key = "X-GNOME-Autostart-enabled";

// The text with the Desktop Entry group's Hidden and X-GNOME-Autostart-enabled lines (and the
// switched-off mark) removed,
// and `added` lines put right after the group's heading. Nothing when the group is missing.
std::optional<std::string> with_hidden_lines(const std::string& text,
                                             const std::vector<std::string>& added) {
    std::string out;
    bool in_group = false;
    bool found = false;
    for (const auto& line : lines_of(text)) {
        std::string_view bare = trimmed(line);
        if (bare.starts_with('[')) {
            in_group = bare == entry_group && !found;
            if (in_group) {
                found = true;
                out += line;
                if (!line.ends_with('\n')) out += '\n';
                for (const auto& extra : added) out += extra + "\n";
                continue;
            }
        }
        if (in_group && (sets_key(line, "Hidden") || sets_key(line, autostart_enabled_key) ||
                         bare == switched_off_mark))
            continue;
        out += line;
    }
    if (!found) return std::nullopt;
    return out;
}

bool carries_mark(const std::string& text) {
    for (const auto& line : lines_of(text))
        if (trimmed(line) == switched_off_mark) return true;
    return false;
}

std::optional<std::string> read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

// Replaces the file's content whole or not at all: the text goes to a file beside it first,
// which then takes the entry's name. A file that was there keeps its permissions.
std::string write_text(const fs::path& file, const std::string& text) {
    // The entry keeps the permissions it had; a new copy is the user's alone.
    std::error_code error;
    const auto status = fs::symlink_status(file, error);
    const bool keep_permissions = !error && fs::is_regular_file(status);
    auto written = platform::replace_whole_file(file, text, [&] {
        std::error_code ignored;
        if (keep_permissions)
            fs::permissions(platform::pending_file_name(file), status.permissions(), ignored);
    });
    if (!written) return "Could not write " + file.string() + ": " + platform::system_error_text(written.error().code);
    return "";
}

// Only a plain desktop entry file name, so that an id can never reach another folder.
bool is_entry_file_name(std::string_view name) {
    return name.ends_with(".desktop") && name.size() > 8 && name.find('/') == name.npos &&
           name.find('\0') == name.npos && !name.starts_with('.');
}

// Whether the session starts the entry: neither Hidden nor switched off GNOME's way.
bool starts(const platform::DesktopEntry& entry) {
    return !entry.hidden && entry.autostart_enabled;
}

bool is_plain_file(const fs::path& file) {
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(file, error));
}

}  // namespace

std::vector<StartupItem> read_autostart(std::span<const AutostartFolder> folders) {
    std::vector<StartupItem> items;
    std::set<std::string> seen;
    for (std::size_t index = 0; index < folders.size(); ++index) {
        const auto& folder = folders[index];
        std::vector<fs::path> files;
        std::error_code error;
        for (fs::directory_iterator it(folder.folder, error), end; !error && it != end;
             it.increment(error)) {
            std::error_code ignored;
            if (it->path().extension() == ".desktop" && it->is_regular_file(ignored))
                files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::string file_name = file.filename().string();
            if (!seen.insert(file_name).second) continue;
            auto entry = platform::read_desktop_entry(file);
            if (!entry) continue;
            std::string scope = folder.scope;
            // Klarix's own copy (written to switch a later folder's entry off, or on where that
            // entry is itself off) stands for the entry it was copied from, which keeps that
            // entry's scope.
            {
                auto text = read_text(file);
                if (text && carries_mark(*text)) {
                    for (std::size_t later = index + 1; later < folders.size(); ++later) {
                        if (is_plain_file(folders[later].folder / file_name)) {
                            scope = folders[later].scope;
                            break;
                        }
                    }
                }
            }
            // Name is required by the format; an entry without one is still started, so it
            // is listed under its file name.
            std::string name = entry->name.empty() ? file.stem().string() : entry->name;
            items.push_back(
                {std::move(name), entry->exec, std::move(scope), file_name, starts(*entry)});
        }
    }
    return items;
}

std::string set_autostart_enabled(std::span<const AutostartFolder> folders,
                                  std::string_view file_name, bool enabled) {
    if (folders.empty()) return "No autostart folder is known";
    if (!is_entry_file_name(file_name)) return "Not an autostart entry: " + std::string(file_name);
    const fs::path user_folder = folders.front().folder;
    const fs::path own = user_folder / file_name;
    std::error_code error;
    bool own_exists = fs::exists(fs::symlink_status(own, error));
    // A link's target may be shared with other folders or users; it is left as it is.
    if (own_exists && !is_plain_file(own))
        return own.string() + " is not a plain file; change it in the system's own tool";

    std::optional<fs::path> other;
    for (const auto& folder : folders.subspan(1)) {
        if (is_plain_file(folder.folder / file_name)) {
            other = folder.folder / file_name;
            break;
        }
    }

    // A later folder's entry that is off of itself starts only through a copy in the user's
    // folder that says nothing of it: the entry's own text without its Hidden and
    // X-GNOME-Autostart-enabled lines, marked as this program's.
    auto switched_on_copy = [&]() -> std::optional<std::string> {
        auto entry = platform::read_desktop_entry(*other);
        if (!entry || starts(*entry)) return std::nullopt;
        return read_text(*other);
    };
    auto write_copy = [&](const std::string& text, std::vector<std::string> lines) {
        lines.emplace_back(switched_off_mark);
        auto copy = with_hidden_lines(text, lines);
        if (!copy) return other->string() + " is not a desktop entry";
        fs::create_directories(user_folder, error);
        if (error) return "Could not create " + user_folder.string() + ": " + error.message();
        return write_text(own, *copy);
    };

    if (own_exists) {
        auto text = read_text(own);
        if (!text) return "Could not read " + own.string();
        if (enabled && carries_mark(*text)) {
            if (other) {
                if (auto source = switched_on_copy()) return write_copy(*source, {});
            }
            if (!fs::remove(own, error)) return "Could not remove " + own.string();
            return "";
        }
        std::vector<std::string> added;
        if (!enabled) added.push_back("Hidden=true");
        if (!enabled && carries_mark(*text)) added.emplace_back(switched_off_mark);
        auto changed = with_hidden_lines(*text, added);
        if (!changed) return own.string() + " is not a desktop entry";
        if (*changed == *text) return "";
        return write_text(own, *changed);
    }
    if (!other) return "No autostart entry " + std::string(file_name);
    // Not in the user's folder: it starts unless it is off of itself or a copy there says
    // otherwise.
    if (enabled) {
        auto source = switched_on_copy();
        return source ? write_copy(*source, {}) : "";
    }
    auto text = read_text(*other);
    if (!text) return "Could not read " + other->string();
    return write_copy(*text, {"Hidden=true"});
}

namespace {

constexpr std::size_t approval_size = 12;
constexpr std::uint8_t approval_on = 0x02;
constexpr std::uint8_t approval_off = 0x03;

// FILETIME: 100-nanosecond intervals since 1601-01-01 UTC.
std::uint64_t filetime_of(std::chrono::system_clock::time_point when) {
    constexpr std::uint64_t seconds_1601_to_1970 = 11644473600ULL;
    auto since_1970 = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch());
    return (seconds_1601_to_1970 * 1000000ULL + static_cast<std::uint64_t>(since_1970.count())) * 10ULL;
}

}  // namespace

std::vector<StartupSource> startup_sources(const platform::StartupFolders& folders) {
    // The system's own Startup page keeps one such key per kind of entry.
    const std::string approved =
        R"(Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\)";
    auto approval = [&](reg::Root root, const std::string& kind) {
        return RegistryLocation{root, approved + kind};
    };
    std::vector<StartupSource> sources;
    for (auto& run : startup_locations()) {
        bool user = run.location.root == reg::Root::CurrentUser;
        sources.push_back(
            {run, approval(run.location.root, "Run"), user ? "HKCU\\Run\\" : "HKLM\\Run\\", {}});
    }
    // 32-bit programs of a 64-bit system register for all users in the key's 32-bit view.
    sources.push_back(
        {{{reg::Root::LocalMachine, R"(Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Run)"},
          all_users_scope},
         approval(reg::Root::LocalMachine, "Run32"),
         "HKLM\\Run32\\",
         {}});
    if (folders.user)
        sources.push_back({{{reg::Root::CurrentUser, ""}, current_user_scope},
                           approval(reg::Root::CurrentUser, "StartupFolder"),
                           "HKCU\\StartupFolder\\",
                           *folders.user});
    if (folders.all_users)
        sources.push_back({{{reg::Root::LocalMachine, ""}, all_users_scope},
                           approval(reg::Root::LocalMachine, "StartupFolder"),
                           "HKLM\\StartupFolder\\",
                           *folders.all_users});
    return sources;
}

namespace {

// The files of a Startup folder that the system opens at sign-in, by file name: every file
// but the folder's own "desktop.ini" (any case). Names as UTF-8 with the file's path.
std::vector<std::pair<std::string, fs::path>> startup_files(const fs::path& folder) {
    std::vector<std::pair<std::string, fs::path>> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (!it->is_regular_file(ignored)) continue;
        std::string name = platform::path_text(it->path().filename());
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == "desktop.ini") continue;
        files.emplace_back(std::move(name), it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<StartupItem> source_items(const StartupSource& source) {
    if (source.folder.empty()) return read_registry_startup(std::span(&source.run, 1));
    std::vector<StartupItem> items;
    for (auto& [name, path] : startup_files(source.folder))
        items.push_back(
            {platform::path_text(path.stem()), platform::path_text(path), source.run.scope, name});
    return items;
}

// Whether the entry of that name is in its source now: a Run value, or one of the files a
// Startup folder lists (never "desktop.ini", a folder, or a name that reaches elsewhere).
bool entry_exists(const StartupSource& source, std::string_view name) {
    if (!source.folder.empty()) {
        auto files = startup_files(source.folder);
        return std::any_of(files.begin(), files.end(),
                           [&](const auto& file) { return file.first == name; });
    }
    auto run =
        reg::Key::open(source.run.location.root, source.run.location.path, reg::Access::Read);
    return run && run->value(name);
}

}  // namespace

std::vector<StartupItem> read_registry_startup(std::span<const StartupSource> sources) {
    std::vector<StartupItem> items;
    for (const auto& source : sources) {
        auto approvals =
            reg::Key::open(source.approved.root, source.approved.path, reg::Access::Read);
        for (auto& item : source_items(source)) {
            // A folder's entry is named by its file; a Run entry by its value.
            std::string entry = source.folder.empty() ? item.name : item.id;
            item.id = source.id_prefix + entry;
            // The system's own page treats an odd first byte as switched off; no value, or a
            // value of another form, leaves the entry on.
            if (approvals) {
                auto value = approvals->value(entry);
                item.enabled = !(value && value->type == reg::type::binary && !value->data.empty() &&
                                 (value->data[0] & 1) != 0);
            }
            items.push_back(std::move(item));
        }
    }
    return items;
}

std::string set_registry_startup_enabled(std::span<const StartupSource> sources,
                                         std::string_view id, bool enabled,
                                         std::chrono::system_clock::time_point now) {
    for (const auto& source : sources) {
        if (!id.starts_with(source.id_prefix)) continue;
        std::string_view name = id.substr(source.id_prefix.size());
        if (!entry_exists(source, name)) return "No startup entry " + std::string(name);
        auto approvals = reg::Key::create(source.approved.root, source.approved.path);
        if (!approvals) return "Could not open the StartupApproved key (for all users it needs an administrator)";
        reg::Value value{std::string(name), reg::type::binary,
                         std::vector<std::uint8_t>(approval_size, 0)};
        value.data[0] = enabled ? approval_on : approval_off;
        if (!enabled) {
            std::uint64_t stamp = filetime_of(now);
            for (std::size_t i = 0; i < 8; ++i)
                value.data[4 + i] = static_cast<std::uint8_t>(stamp >> (8 * i));
        }
        if (!approvals->set_value(value)) return "Could not switch " + std::string(name);
        return "";
    }
    return "Not a startup entry: " + std::string(id);
}

std::vector<StartupItem> startup_items() {
    switch (reg::record_store()) {
        case reg::RecordStore::Registry:
            return read_registry_startup(
                std::span<const StartupSource>(startup_sources(platform::startup_folders())));
        case reg::RecordStore::DesktopFiles:
            return read_autostart(autostart_folders_from_environment());
    }
    return {};
}

std::string set_startup_enabled(std::string_view id, bool enabled) {
    switch (reg::record_store()) {
        case reg::RecordStore::Registry:
            return set_registry_startup_enabled(startup_sources(platform::startup_folders()), id,
                                                enabled, std::chrono::system_clock::now());
        case reg::RecordStore::DesktopFiles:
            return set_autostart_enabled(autostart_folders_from_environment(), id, enabled);
    }
    return "Startup items cannot be switched here";
}

}  // namespace klarix::registry
