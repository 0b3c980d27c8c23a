#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry.hpp"

namespace klarix::registry {

// A registry key by root and path. Readers take these rather than fixed keys so that tests can
// point them at keys of their own.
struct RegistryLocation {
    platform::registry::Root root;
    std::string path;
};

struct ScopedLocation {
    RegistryLocation location;
    std::string scope;
};

// The three Uninstall keys in reading order: machine-wide (64-bit view), machine-wide 32-bit
// programs, current user.
std::vector<RegistryLocation> uninstall_locations();

// The current user's App Paths and Run keys, the only keys the registry scan reads and the fix
// deletes from.
struct ReferenceKeys {
    RegistryLocation app_paths;
    RegistryLocation run;
};
ReferenceKeys user_reference_keys();

// The current user's and the machine-wide Run keys with their scopes.
std::vector<ScopedLocation> startup_locations();

// Linux: the freedesktop folders, read from the environment at each call (so a changed
// environment is seen at once), with the XDG base directory defaults.
// Relative paths in the variables are invalid there and are ignored.
std::filesystem::path xdg_config_home();
std::filesystem::path xdg_data_home();
std::vector<std::filesystem::path> xdg_config_dirs();

inline constexpr const char* current_user_scope = "Current user";
inline constexpr const char* all_users_scope = "All users";

}  // namespace klarix::registry
