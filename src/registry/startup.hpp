#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/programs.hpp"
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
// command = Exec, id = the file name. As at sign-in, an entry of an earlier folder stands for
// every entry of the same file name in later ones. An entry marked Hidden is listed switched off;
// a copy this program wrote to switch a later folder's entry off is listed as that entry.
std::vector<StartupItem> read_autostart(std::span<const AutostartFolder> folders);

// Switches the autostart entry of that file name on or off from the next sign-in, for the
// current user only (the first folder). Off: the user's own entry gets Hidden=true, every other
// line kept; an entry of a later folder gets a copy in the user's folder with Hidden=true.
// On: that copy is removed again, or the user's own entry loses its Hidden line. "" on
// success, else what went wrong (nothing changed).
std::string set_autostart_enabled(std::span<const AutostartFolder> folders,
                                  std::string_view file_name, bool enabled);

// Windows: a Run key, or a Startup folder, and the StartupApproved key where the system's own
// Startup page keeps which of its entries are switched off (Run for the Run keys, Run32 for the
// 32-bit programs' Run key, StartupFolder for the Startup folders' files, each value named as
// the Run value or the file).
struct StartupSource {
    ScopedLocation run;  // for a folder only its scope counts
    RegistryLocation approved;
    std::string id_prefix;  // "HKCU\Run\", "HKLM\Run32\", "HKCU\StartupFolder\", ...
    // Set for a Startup folder: its files are the entries (name = the file name without its
    // extension, command = the file's path), "desktop.ini" and folders left out.
    std::filesystem::path folder;
};
// The current user's and all users' Run keys, all users' 32-bit Run key, then the Startup
// folders of the current user and of all users (those the system names).
std::vector<StartupSource> startup_sources(const platform::StartupFolders& folders);

// read_registry_startup of each Run key and the files of each folder, with each entry's id and
// its StartupApproved state.
std::vector<StartupItem> read_registry_startup(std::span<const StartupSource> sources);

// Writes the StartupApproved value for the Run value or file the id names, as the system's own page
// does: 12 bytes, the first 02 (on) or 03 (off), bytes 4-11 the FILETIME it was switched off
// (`now`), zero when on. "" on success, else what went wrong.
std::string set_registry_startup_enabled(std::span<const StartupSource> sources,
                                         std::string_view id, bool enabled,
                                         std::chrono::system_clock::time_point now);

// This machine's startup list.
std::vector<StartupItem> startup_items();

// Switches this machine's startup item of that id on or off.
std::string set_startup_enabled(std::string_view id, bool enabled);

}  // namespace klarix::registry
