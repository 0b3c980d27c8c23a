#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "registry/locations.hpp"
#include "registry/records.hpp"

namespace klarix::registry {

// Every value of the given Run keys, key by key in the given order, values in the order the
// system enumerates them; neither sorted nor merged. Values of a type the registry does not
// define (above REG_QWORD) are left out.
std::vector<StartupItem> read_registry_startup(std::span<const ScopedLocation> sources);

// Linux: the autostart folders with their scopes.
struct AutostartFolder {
    std::filesystem::path folder;
    std::string scope;
};
// The user's folder ("Current user") first, then one per system configuration folder
// ("All users").
std::vector<AutostartFolder> autostart_folders_from_environment();

// The ".desktop" entries of each folder in order, by file name within a folder: name = Name,
// command = Exec. Entries marked Hidden (disabled) are not started and are left out.
std::vector<StartupItem> read_autostart(std::span<const AutostartFolder> folders);

// This machine's startup list.
std::vector<StartupItem> startup_items();

}  // namespace klarix::registry
