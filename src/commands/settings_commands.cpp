#include "commands/areas.hpp"
#include "commands/settings.hpp"
#include "platform/folders.hpp"

namespace klarix {

CommandTable settings_commands(const std::shared_ptr<Session>& session) {
    return {
        {"settings_get",
         Runs::OffThread,
         {},
         [session](const Args&, Emitter&) {
             return Reply::success(Json(session->settings.reply()));
         }},
        // Off the UI thread: the write waits until the file is on the storage device.
        {"settings_set",
         Runs::OffThread,
         {{"settings", ArgType::Object}},
         [session](const Args& args, Emitter&) {
             // "~/renders" is the home's renders, as in every other field that takes a folder.
             Json settings = settings::with_home_expanded(args.object("settings"),
                                                          platform::user_folders().profile);
             if (auto error = session->settings.save(settings); !error.empty())
                 return Reply::text_error(error);
             return Reply::success(Json(session->settings.reply()));
         }},
    };
}

}  // namespace klarix
