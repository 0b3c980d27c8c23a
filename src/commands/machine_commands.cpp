#include "commands/areas.hpp"
#include "commands/memory_overview.hpp"
#include "commands/overview.hpp"
#include "duplicates/finder.hpp"
#include "platform/files.hpp"
#include "shredder/shredder.hpp"

namespace klarix {

CommandTable machine_commands() {
    return {
        {"memory_overview",
         Runs::Async,
         {},
         [](const Args&, Emitter&) { return Reply::success(Json(memory_overview())); }},
        // A search of a large tree takes long: it runs off the window's thread, with the reply
        // forms of a synchronous command.
        {"find_duplicates",
         Runs::OffThread,
         {{"dir", ArgType::String}},
         [](const Args& args, Emitter&) {
             auto groups =
                 duplicates::find_duplicates(platform::path_from_text(args.string("dir")));
             return Reply::success(Json(groups));
         }},
        {"shred_file",
         Runs::OffThread,
         {{"path", ArgType::String}},
         [](const Args& args, Emitter&) {
             auto outcome = shredder::shred_file(platform::path_from_text(args.string("path")));
             if (auto* text = std::get_if<std::string>(&outcome)) return Reply::text_error(*text);
             return Reply::success(std::get<std::uint64_t>(outcome));
         }},
        {"system_overview",
         Runs::Async,
         {},
         [](const Args&, Emitter&) { return Reply::success(Json(system_overview())); }},
    };
}

}  // namespace klarix
