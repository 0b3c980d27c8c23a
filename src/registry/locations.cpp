/*
 * Names the places the registry code reads: fixed Windows keys, and Linux folders worked out from
 * environment variables. An unset variable counts as an empty one, and only absolute paths are
 * accepted. The per-user folders come back as an empty path when neither their variable nor HOME
 * gives one, so callers must test for that before adding a name.
 */
#include "registry/locations.hpp"

#include <cstdlib>
#include <string_view>

namespace klarix::registry {
namespace fs = std::filesystem;
using platform::registry::Root;

std::vector<RegistryLocation> uninstall_locations() {
    return {
        {Root::LocalMachine, R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall)"},
        {Root::LocalMachine, R"(SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall)"},
        {Root::CurrentUser, R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall)"},
    };
}

ReferenceKeys user_reference_keys() {
    return {
        {Root::CurrentUser, R"(Software\Microsoft\Windows\CurrentVersion\App Paths)"},
        {Root::CurrentUser, R"(Software\Microsoft\Windows\CurrentVersion\Run)"},
    };
}

std::vector<ScopedLocation> startup_locations() {
    return {
        {{Root::CurrentUser, R"(Software\Microsoft\Windows\CurrentVersion\Run)"},
         current_user_scope},
        {{Root::LocalMachine, R"(Software\Microsoft\Windows\CurrentVersion\Run)"}, all_users_scope},
    };
}

namespace {

// The view points into the environment's own storage, so it must be used or copied before the
// variable changes.
std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

fs::path home_relative(const char* variable, const char* fallback) {
    fs::path value(environment(variable));
    if (value.is_absolute()) return value;
    fs::path home(environment("HOME"));
    // Without a home folder there is no per-user folder to read.
    if (!home.is_absolute()) return {};
    return home / fallback;
}

}  // namespace

fs::path xdg_config_home() { return home_relative("XDG_CONFIG_HOME", ".config"); }

fs::path xdg_data_home() { return home_relative("XDG_DATA_HOME", ".local/share"); }

std::vector<fs::path> xdg_config_dirs() {
    std::string_view list = environment("XDG_CONFIG_DIRS");
    std::vector<fs::path> dirs;
    while (!list.empty()) {
        auto end = list.find(':');
        // Without a further colon, end is npos and the rest is taken. "/a::b:/c" yields /a and /c,
        // as the empty and the relative part are dropped.
        fs::path dir(list.substr(0, end));
        if (dir.is_absolute()) dirs.push_back(dir);
        if (end == list.npos) break;
        list.remove_prefix(end + 1);
    }
    // This also covers a variable that is set but holds no absolute path.
    if (dirs.empty()) dirs.emplace_back("/etc/xdg");
    return dirs;
}

}  // namespace klarix::registry
