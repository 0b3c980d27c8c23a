/*
 * Builds the table entry for app_info, which declares no arguments, ignores the emitter and
 * replies with the version and platform name as one JSON object.
 */
#include "commands/areas.hpp"
#include "core/identity.hpp"
#include "platform/system.hpp"

namespace klarix {

CommandTable shell_commands() {
    return {
        {"app_info", Runs::Inline, {},
         [](const Args&, Emitter&) {
             Json info = Json::object();
             info["version"] = identity::version;
             info["platform"] = platform::platform_name();
             return Reply::success(std::move(info));
         }},
    };
}

}  // namespace klarix
