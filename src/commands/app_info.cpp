#include "commands/areas.hpp"
#include "core/identity.hpp"
#include "platform/scheduler.hpp"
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
        // Where this copy of Klarix runs from, for the About page: the folder of its program,
        // and whether that is where the package put it (so the page can say how to remove it).
        {"install_info", Runs::Inline, {},
         [](const Args&, Emitter&) {
             Json info = Json::object();
             auto program = platform::running_program();
             info["folder"] = program ? platform::path_text(program->parent_path()) : "";
             info["packaged"] = program && platform::is_packaged_install(*program);
             return Reply::success(std::move(info));
         }},
    };
}

}  // namespace klarix
