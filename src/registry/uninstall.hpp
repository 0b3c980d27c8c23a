#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "registry/records.hpp"

// What an uninstall request may start. The command line comes from the page, and the uninstall
// runs it through the system's interpreter: it is run only when it is the uninstall string of an
// application the system lists now, and a package removal only while it takes the set of packages
// the person was shown.
namespace klarix::registry {

// The application a request names: one of `apps` whose uninstall string is, byte for byte, the
// request's text (with `id` given: the application of that id, whose string it must be).
std::optional<InstalledApp> listed_uninstall(std::span<const InstalledApp> apps,
                                             std::string_view uninstall_string,
                                             std::optional<std::string_view> id);
inline constexpr const char* unlisted_uninstall_error =
    "This is not the uninstall command of an installed application; the list may have changed, "
    "so look at it again.";

// What the uninstall would take besides the application itself: for a Debian package every
// package apt would remove, the named one among them; empty where the uninstaller is the
// application's own and says nothing beforehand.
// For a Flatpak application, the runtimes it leaves installed and used by no other application
// (runtimes_left_unused over `flatpak_installations`): the uninstall removes none of them.
struct UninstallPreview {
    std::vector<std::string> packages;
    std::string error;  // "" when the request names a listed application and apt answered
    std::vector<std::string> unused_runtimes;
};
UninstallPreview preview_uninstall(std::span<const InstalledApp> apps,
                                   std::string_view uninstall_string,
                                   std::optional<std::string_view> id,
                                   std::span<const std::filesystem::path> flatpak_installations);

// "" when the request may start its command: a listed application's, and for a package removal
// `shown` is the set apt would take now. Else why not.
std::string check_uninstall(std::span<const InstalledApp> apps, std::string_view uninstall_string,
                            std::optional<std::string_view> id,
                            const std::optional<std::vector<std::string>>& shown);

}  // namespace klarix::registry
