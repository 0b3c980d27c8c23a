#include <optional>
#include <string>
#include <vector>

#include "commands/areas.hpp"
#include "commands/settings.hpp"
#include "platform/launch.hpp"
#include "platform/system.hpp"
#include "registry/apps.hpp"
#include "registry/command_text.hpp"
#include "registry/records.hpp"
#include "registry/references.hpp"
#include "registry/startup.hpp"
#include "registry/uninstall.hpp"

namespace klarix {

constexpr const char* uninstall_finished_event = "uninstall://finished";

namespace {

std::optional<std::string> optional_id(const Args& args) {
    if (!args.has("id")) return std::nullopt;
    return args.string("id");
}

}  // namespace

// Installed applications, their uninstall, the registry scan and repair, and the startup list.
// The long ones run off the UI thread but keep the reply forms of inline commands.
CommandTable registry_commands() {
    return {
        {"fetch_apps",
         Runs::OffThread,
         {},
         [](const Args&, Emitter&) { return Reply::success(Json(registry::installed_apps())); }},
        // What an uninstall would remove besides the application itself. Both read the list
        // afresh, so an application removed or changed since the page's listing is not found.
        {"uninstall_preview",
         Runs::OffThread,
         {{"uninstallString", ArgType::String}, {"id", ArgType::String, Presence::Optional}},
         [](const Args& args, Emitter&) {
             auto preview = registry::preview_uninstall(
                 registry::installed_apps(), args.string("uninstallString"), optional_id(args),
                 registry::package_sources_from_environment().flatpak_installations);
             if (!preview.error.empty()) return Reply::text_error(preview.error);
             Json reply = Json::object();
             reply["packages"] = preview.packages;
             // A Flatpak uninstall leaves its runtimes installed; these ones no application
             // uses afterwards.
             reply["unused_runtimes"] = preview.unused_runtimes;
             return Reply::success(std::move(reply));
         }},
        {"uninstall_app",
         Runs::OffThread,
         {{"uninstallString", ArgType::String},
          {"packages", ArgType::StringList, Presence::Optional},
          {"id", ArgType::String, Presence::Optional}},
         [](const Args& args, Emitter& emitter) {
             std::string text = args.string("uninstallString");
             // A U+0000 would end the command line early for the system, which would then run
             // a shorter command than the one received.
             if (registry::is_blank(text) || text.find('\0') != std::string::npos)
                 return Reply::text_error("Invalid uninstall string");
             std::optional<std::vector<std::string>> shown;
             if (args.has("packages")) shown = args.string_list("packages");
             std::string refused = registry::check_uninstall(registry::installed_apps(), text,
                                                             optional_id(args), shown);
             if (!refused.empty()) return Reply::text_error(refused);
             // The reply comes as soon as the uninstaller has started; the page learns from the
             // event when it has ended, and only then looks whether the application has gone.
             auto report = [listeners = emitter.weak_from_this(), text](int exit_code) {
                 if (auto live = listeners.lock())
                     live->emit(uninstall_finished_event,
                                Json(registry::UninstallFinished{text, exit_code}));
             };
             // Run exactly as the system lists it, surrounding white space included.
             auto launch = platform::start_in_interpreter(text, std::move(report));
             if (!launch.started()) return Reply::text_error(launch.error);
             return Reply::success(nullptr);
         }},
        {"scan_registry",
         Runs::OffThread,
         {},
         [](const Args&, Emitter&) { return Reply::success(Json(registry::scan_references())); }},
        {"fix_registry_issue",
         Runs::OffThread,
         {{"keyPath", ArgType::String}},
         [](const Args& args, Emitter&) {
             std::optional<settings::Path> backups;
             if (auto folder = settings::system_app_folder()) backups = *folder / "Removed entries";
             auto removal = registry::fix_reference(args.string("keyPath"), backups);
             if (!removal.error.empty()) return Reply::text_error(removal.error);
             // Nothing by that name: nothing was done, which is no failure.
             if (removal.location.empty()) return Reply::success(nullptr);
             Json reply = Json::object();
             reply["location"] = removal.location;
             reply["can_undo"] = removal.trashed.has_value() || removal.backup.has_value();
             // The saved copy, which the Registry Editor can also merge back.
             reply["backup"] = removal.backup ? platform::path_text(*removal.backup) : "";
             return Reply::success(std::move(reply));
         }},
        {"restore_registry_issue",
         Runs::OffThread,
         {{"keyPath", ArgType::String}},
         [](const Args& args, Emitter&) {
             std::string error = registry::restore_reference(args.string("keyPath"));
             if (!error.empty()) return Reply::text_error(error);
             return Reply::success(nullptr);
         }},
        {"startup_items",
         Runs::Async,
         {},
         [](const Args&, Emitter&) { return Reply::success(Json(registry::startup_items())); }},
        // Takes effect at the next sign-in; the reply is the list as it now stands.
        {"set_startup_enabled",
         Runs::OffThread,
         {{"id", ArgType::String}, {"enabled", ArgType::Boolean}},
         [](const Args& args, Emitter&) {
             std::string error =
                 registry::set_startup_enabled(args.string("id"), args.boolean("enabled"));
             if (!error.empty()) return Reply::text_error(error);
             return Reply::success(Json(registry::startup_items()));
         }},
    };
}

}  // namespace klarix
