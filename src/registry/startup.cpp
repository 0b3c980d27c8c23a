/*
 * Builds the list of programs started at sign-in, from Run key values or from desktop entry files,
 * depending on which record store the platform reports. Both readers take their sources as a list
 * and append in that order, giving each item the scope of its source. A source that cannot be
 * opened adds nothing and does not stop the others.
 */
#include "registry/startup.hpp"

#include <algorithm>
#include <system_error>

#include "platform/desktop_entry.hpp"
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

std::vector<StartupItem> read_autostart(std::span<const AutostartFolder> folders) {
    std::vector<StartupItem> items;
    for (const auto& folder : folders) {
        // Files are collected and sorted per folder, so sorting never mixes folders and their
        // given order holds.
        std::vector<fs::path> files;
        std::error_code error;
        for (fs::directory_iterator it(folder.folder, error), end; !error && it != end;
             it.increment(error)) {
            // A separate error code keeps a failed test of one file from ending the walk, which
            // stops as soon as error is set.
            std::error_code ignored;
            if (it->path().extension() == ".desktop" && it->is_regular_file(ignored))
                files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            auto entry = platform::read_desktop_entry(file);
            if (!entry || entry->hidden) continue;
            // Name is required by the format; an entry without one is still started, so it
            // is listed under its file name.
            std::string name = entry->name.empty() ? file.stem().string() : entry->name;
            items.push_back({std::move(name), entry->exec, folder.scope});
        }
    }
    return items;
}

std::vector<StartupItem> startup_items() {
    switch (reg::record_store()) {
        case reg::RecordStore::Registry:
            // The span views a temporary vector that lives until the call returns; the items hold
            // their own strings.
            return read_registry_startup(startup_locations());
        case reg::RecordStore::DesktopFiles:
            return read_autostart(autostart_folders_from_environment());
    }
    return {};
}

}  // namespace klarix::registry
