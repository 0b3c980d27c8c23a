#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/json.hpp"

namespace klarix::registry {

// One program registered for removal. Fields are declared in the order the page receives them.
struct InstalledApp {
    std::string id;
    std::string name;
    std::string publisher;
    std::string version;
    std::string install_date;
    std::uint64_t estimated_size = 0;  // bytes
    std::string uninstall_string;

    bool operator==(const InstalledApp&) const = default;
};

// One reference to a program that is no longer there.
struct RegistryIssue {
    std::string key;  // "App Paths\" or "Run\" + name: all that a fix needs
    std::string name;
    std::string issue_type;
    std::string details;
    // The entry itself, as the system names it: the desktop entry's file, or the registry key
    // and value. Empty where it is not known.
    std::string location;

    bool operator==(const RegistryIssue&) const = default;
};

// One program started at sign-in.
struct StartupItem {
    StartupItem() = default;
    // The id and the state are known only where the entry can be switched: a bare Run key
    // reading has neither.
    StartupItem(std::string name, std::string command, std::string scope, std::string id = {},
                bool enabled = true)
        : name(std::move(name)), command(std::move(command)), scope(std::move(scope)),
          id(std::move(id)), enabled(enabled) {}

    std::string name;
    std::string command;
    std::string scope;  // "Current user" or "All users"
    // What set_startup_enabled names it by: the desktop entry's file name, or the scope's
    // Run key and the value name ("HKCU\Run\" + name, "HKLM\Run\" + name).
    std::string id;
    // Whether it starts at the next sign-in: false when switched off (a Hidden desktop entry,
    // or a StartupApproved value that says disabled).
    bool enabled = true;

    bool operator==(const StartupItem&) const = default;
};

// Payload of "uninstall://finished": an uninstaller started by uninstall_app has ended.
struct UninstallFinished {
    std::string uninstall_string;  // exactly as the page sent it
    int exit_code = 0;
};

inline void to_json(Json& j, const UninstallFinished& event) {
    j = Json::object();
    j["uninstall_string"] = event.uninstall_string;
    j["exit_code"] = event.exit_code;
}

inline void to_json(Json& j, const InstalledApp& app) {
    j = Json::object();
    j["id"] = app.id;
    j["name"] = app.name;
    j["publisher"] = app.publisher;
    j["version"] = app.version;
    j["install_date"] = app.install_date;
    j["estimated_size"] = app.estimated_size;
    j["uninstall_string"] = app.uninstall_string;
}

inline void to_json(Json& j, const RegistryIssue& issue) {
    j = Json::object();
    j["key"] = issue.key;
    j["name"] = issue.name;
    j["issue_type"] = issue.issue_type;
    j["details"] = issue.details;
    j["location"] = issue.location;
}

inline void to_json(Json& j, const StartupItem& item) {
    j = Json::object();
    j["name"] = item.name;
    j["command"] = item.command;
    j["scope"] = item.scope;
    j["id"] = item.id;
    j["enabled"] = item.enabled;
}

}  // namespace klarix::registry
