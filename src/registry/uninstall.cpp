/*
 * Matches an uninstall request against the installed applications and works out what the removal
 * would take. The preview and the check both look the application up first and read the package
 * from the matched entry, so a request that matches nothing never reaches apt. The check simulates
 * the removal anew instead of relying on the preview's result.
 */
#include "registry/uninstall.hpp"

#include "registry/apps.hpp"
#include "registry/package_removal.hpp"

namespace klarix::registry {

std::optional<InstalledApp> listed_uninstall(std::span<const InstalledApp> apps,
                                             std::string_view uninstall_string,
                                             std::optional<std::string_view> id) {
    for (const auto& app : apps) {
        // With an id given, both must fit: the right id with another string finds nothing, even if
        // a different entry has that string.
        if (id && app.id != *id) continue;
        if (app.uninstall_string == uninstall_string) return app;
    }
    return std::nullopt;
}

UninstallPreview preview_uninstall(std::span<const InstalledApp> apps,
                                   std::string_view uninstall_string,
                                   std::optional<std::string_view> id,
                                   std::span<const std::filesystem::path> flatpak_installations) {
    auto app = listed_uninstall(apps, uninstall_string, id);
    if (!app) return {{}, unlisted_uninstall_error, {}};
    // For Flatpak only the third field is filled; packages and error stay empty.
    if (auto flatpak = flatpak_app_of(app->uninstall_string))
        return {{}, "", runtimes_left_unused(flatpak_installations, *flatpak)};
    auto package = apt_package_of(app->uninstall_string);
    if (!package) return {};
    auto set = simulate_apt_removal(*package);
    return {std::move(set.packages), std::move(set.error), {}};
}

std::string check_uninstall(std::span<const InstalledApp> apps, std::string_view uninstall_string,
                            std::optional<std::string_view> id,
                            const std::optional<std::vector<std::string>>& shown) {
    auto app = listed_uninstall(apps, uninstall_string, id);
    if (!app) return unlisted_uninstall_error;
    auto package = apt_package_of(app->uninstall_string);
    // Without an apt package there is no set to compare, so `shown` is ignored.
    if (!package) return "";
    // apt is asked again: a set that changed meanwhile (or was never shown) is refused.
    auto set = simulate_apt_removal(*package);
    if (!set.error.empty()) return set.error;
    // Vector equality also compares order: "a", "b" shown against "b", "a" now is refused.
    if (!shown || *shown != set.packages)
        return "What the removal would take has changed since it was shown; look at it again "
               "before removing.";
    return "";
}

}  // namespace klarix::registry
