#include "commands/areas.hpp"
#include "commands/settings.hpp"
#include "history/history.hpp"

namespace klarix {

CommandTable history_commands() {
    return {
        // The History view: the latest runs, newest first, and the space freed per month.
        {"clean_history",
         Runs::OffThread,
         {{"limit", ArgType::Count, Presence::Optional}},
         [](const Args& args, Emitter&) {
             const std::size_t limit = args.has("limit") ? args.count("limit") : 200;
             auto folder = settings::system_app_folder();
             history::Contents contents;
             if (folder) contents = history::Journal(*folder).read();
             return Reply::success(Json(history::overview(contents, limit)));
         }},
    };
}

}  // namespace klarix
