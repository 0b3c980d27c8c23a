#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What removing a Debian package takes with it. `apt-get remove PACKAGE` also removes every
// installed package that depends on it (removing chromium removes chromium-driver): the person
// is shown that whole set before anything is removed, and the removal runs only while the set is
// still the one they saw.
namespace klarix::registry {

// Package names as Debian allows them. A name goes into command lines, so nothing else may pass.
bool is_package_name(std::string_view name);

// The uninstall command the application list gives a Debian package, and the package it names;
// nothing for any other command (Flatpak, Windows uninstallers).
inline constexpr std::string_view apt_remove_prefix = "pkexec apt-get remove -y ";
std::optional<std::string> apt_package_of(std::string_view uninstall_string);

// The packages an `apt-get -s remove` output says would be removed ("Remv NAME [VERSION]"
// lines), in its order. Nothing when the output holds no such line.
std::optional<std::vector<std::string>> removed_packages(std::string_view simulation);

// Runs `apt-get -s remove PACKAGE` (fixed arguments; the name is checked to be a package name
// first) and reads what it would remove. An error text when the simulation cannot run or says
// nothing would go.
struct RemovalSet {
    std::vector<std::string> packages;  // the named package among them
    std::string error;
};
RemovalSet simulate_apt_removal(const std::string& package);

}  // namespace klarix::registry
