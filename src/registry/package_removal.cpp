/*
 * Works out which packages a removal would take along by running apt-get in simulation and reading
 * its output. The same name check guards the argument that goes into the command and the names
 * read back. A result carries either packages or an error text, not both.
 */
#include "registry/package_removal.hpp"

#include "platform/scheduler.hpp"

namespace klarix::registry {

// Lower-case letters, digits, '+', '-' and '.', starting with a letter or digit, at least two long.
bool is_package_name(std::string_view name) {
    if (name.size() < 2) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // The first character must be a letter or digit, so "g++" passes while "-y", which apt-get
        // would read as an option, does not.
        if (!alnum && (i == 0 || (c != '+' && c != '-' && c != '.'))) return false;
    }
    return true;
}

std::optional<std::string> apt_package_of(std::string_view uninstall_string) {
    if (!uninstall_string.starts_with(apt_remove_prefix)) return std::nullopt;
    std::string_view package = uninstall_string.substr(apt_remove_prefix.size());
    // Anything after the name, such as a second package, brings in a space and fails this check.
    if (!is_package_name(package)) return std::nullopt;
    return std::string(package);
}

std::optional<std::vector<std::string>> removed_packages(std::string_view simulation) {
    constexpr std::string_view removal = "Remv ";
    std::vector<std::string> packages;
    while (!simulation.empty()) {
        auto end = simulation.find('\n');
        std::string_view line = simulation.substr(0, end);
        // The text is shortened before the line is judged, so skipped lines also move the loop on.
        simulation = end == simulation.npos ? std::string_view() : simulation.substr(end + 1);
        if (!line.starts_with(removal)) continue;
        line.remove_prefix(removal.size());
        std::string_view name = line.substr(0, line.find(' '));
        // Multi-architecture names are printed as "NAME:ARCH".
        std::string_view bare = name.substr(0, name.find(':'));
        // The bare name is checked but the full one is kept: "Remv libc6:i386 [2.31]" yields
        // "libc6:i386".
        if (is_package_name(bare)) packages.emplace_back(name);
    }
    if (packages.empty()) return std::nullopt;
    return packages;
}

RemovalSet simulate_apt_removal(const std::string& package) {
    if (!is_package_name(package)) return {{}, "Not a package name: " + package};
    auto run = platform::run_and_wait({"apt-get", "-s", "remove", package});
    if (!run.started) return {{}, "The package manager could not be asked: apt-get did not start."};
    if (run.exit_code != 0)
        return {{}, "The package manager could not say what would be removed: " + run.output};
    auto packages = removed_packages(run.output);
    if (!packages) return {{}, "The package manager says nothing would be removed."};
    return {std::move(*packages), ""};
}

}  // namespace klarix::registry
