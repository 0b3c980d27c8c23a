#include "commands/areas.hpp"
#include "platform/launch.hpp"
#include "registry/apps.hpp"
#include "registry/command_text.hpp"
#include "registry/package_removal.hpp"
#include "registry/records.hpp"
#include "registry/references.hpp"
#include "registry/startup.hpp"

namespace klarix {

constexpr const char* uninstall_finished_event = "uninstall://finished";

// Installed applications, their uninstall, the registry scan and repair, and the startup list.
// The long ones run off the UI thread but keep the reply forms of inline commands.
CommandTable registry_commands() {
    return {
        {"fetch_apps",
         Runs::OffThread,
         {},
         [](const Args&, Emitter&) { return Reply::success(Json(registry::installed_apps())); }},
        // What an uninstall would remove besides the application itself: for a Debian package,
        // every package apt would take with it, the named one first. Empty where the uninstaller
        // is the application's own and says nothing beforehand.
        {"uninstall_preview",
         Runs::OffThread,
         {{"uninstallString", ArgType::String}},
         [](const Args& args, Emitter&) {
             Json reply = Json::object();
             reply["packages"] = Json::array();
             auto package = registry::apt_package_of(args.string("uninstallString"));
             if (!package) return Reply::success(std::move(reply));
             auto set = registry::simulate_apt_removal(*package);
             if (!set.error.empty()) return Reply::text_error(set.error);
             reply["packages"] = set.packages;
             return Reply::success(std::move(reply));
         }},
        {"uninstall_app",
         Runs::OffThread,
         {{"uninstallString", ArgType::String}, {"packages", ArgType::StringList, Presence::Optional}},
         [](const Args& args, Emitter& emitter) {
             std::string text = args.string("uninstallString");
             // A U+0000 would end the command line early for the system, which would then run
             // a shorter command than the one received.
             if (registry::is_blank(text) || text.find('\0') != std::string::npos)
                 return Reply::text_error("Invalid uninstall string");
             // A package removal runs only for the set of packages the person was shown: apt
             // is asked again, and a set that changed meanwhile (or was never shown) is refused.
             if (auto package = registry::apt_package_of(text)) {
                 auto set = registry::simulate_apt_removal(*package);
                 if (!set.error.empty()) return Reply::text_error(set.error);
                 if (!args.has("packages") || args.string_list("packages") != set.packages)
                     return Reply::text_error(
                         "What the removal would take has changed since it was shown; look at "
                         "it again before removing.");
             }
             // The reply comes as soon as the uninstaller has started; the page learns from the
             // event when it has ended, and only then looks whether the application has gone.
             auto report = [listeners = emitter.weak_from_this(), text](int exit_code) {
                 if (auto live = listeners.lock())
                     live->emit(uninstall_finished_event,
                                Json(registry::UninstallFinished{text, exit_code}));
             };
             // Run exactly as received, surrounding white space included.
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
             auto removal = registry::fix_reference(args.string("keyPath"));
             if (!removal.error.empty()) return Reply::text_error(removal.error);
             // Nothing by that name: nothing was done, which is no failure.
             if (removal.location.empty()) return Reply::success(nullptr);
             Json reply = Json::object();
             reply["location"] = removal.location;
             reply["can_undo"] = removal.trashed.has_value();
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
