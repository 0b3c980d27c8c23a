#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "registry/locations.hpp"
#include "registry/records.hpp"

namespace klarix::registry {

// Whether a registration belongs in the list: a name and an uninstall command are both needed,
// and names starting with the capital letters "KB" are installed system updates.
bool is_listed_app(std::string_view name, std::string_view uninstall_string);

// Sorts by name (stable, byte order) and keeps the first entry of every name, so an entry read
// earlier wins over a later one of the same name.
void sort_and_merge(std::vector<InstalledApp>& apps);

// The programs registered for removal under the given Uninstall keys, in reading order, sorted
// and merged.
std::vector<InstalledApp> read_registry_apps(std::span<const RegistryLocation> sources);

// Where Linux records its installed applications.
struct PackageSources {
    std::filesystem::path dpkg_status;   // /var/lib/dpkg/status
    std::filesystem::path dpkg_info;     // /var/lib/dpkg/info, with PACKAGE[:ARCH].list files
    std::filesystem::path applications;  // what the package lists name /usr/share/applications
    std::vector<std::filesystem::path> flatpak_installations;  // system first, then the user's
};
PackageSources package_sources_from_environment();

// Installed Debian packages that ship a desktop application, and Flatpak applications, sorted
// and merged as the registry list is.
std::vector<InstalledApp> read_package_apps(const PackageSources& sources);

// The uninstall command the application list gives a Flatpak application, and the application
// it names; nothing for any other command.
inline constexpr std::string_view flatpak_remove_prefix = "flatpak uninstall -y -- ";
std::optional<std::string> flatpak_app_of(std::string_view uninstall_string);

// The runtimes ("ID/ARCH/BRANCH", sorted) that removing Flatpak application `id` leaves installed
// and used by no application: those its deployments name ([Application] runtime= of their
// metadata) that no deployment of another application in any of the installations names, and
// that one of them holds. The uninstall removes none of them.
std::vector<std::string> runtimes_left_unused(std::span<const std::filesystem::path> installations,
                                              std::string_view id);

// The same date form that Uninstall entries usually carry: YYYYMMDD (UTC).
std::string install_date_of(const std::filesystem::path& file);

// This machine's list, from wherever the system keeps it.
std::vector<InstalledApp> installed_apps();

}  // namespace klarix::registry
