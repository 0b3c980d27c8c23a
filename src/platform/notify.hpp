#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// A message for the person at the desktop, shown by the desktop itself: the notification
// service on Linux (org.freedesktop.Notifications on the session bus), a balloon of the
// notification area on Windows.
namespace klarix::platform {

struct DesktopNotice {
    std::string title;
    std::string body;
    bool urgent = false;  // a failure: shown until dismissed where the desktop allows
    // What clicking the notice does. When set, show_notice stays with the notice until it is
    // clicked (and then calls this), closed, or `click_wait` has passed: the desktop tells only
    // the program that sent it.
    std::function<void()> on_click{};
    std::chrono::milliseconds click_wait{0};
    std::string click_label = "Open";  // the action's name, where the desktop shows one
};

// Shows the notice; returns the error text, or empty when the desktop took it. `bus_address`
// (Linux) names the session bus to use instead of the user's own, for tests.
std::string show_notice(const DesktopNotice& notice,
                        const std::optional<std::string>& bus_address = std::nullopt);

// The name the desktop knows the application by (its desktop entry and icon).
constexpr const char* application_id = "com.klarix.app";

}  // namespace klarix::platform
