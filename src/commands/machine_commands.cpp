#include "commands/areas.hpp"
#include "commands/home_path.hpp"
#include "commands/memory_overview.hpp"
#include "commands/overview.hpp"
#include "duplicates/finder.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "shredder/shredder.hpp"

namespace klarix {

CommandTable machine_commands() {
    // One running processor sample for the table's whole life, started by the first request.
    auto cpu = std::make_shared<CpuSampler>();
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
             std::string typed = args.string("dir");
             auto dir = expand_home(typed, platform::user_folders().profile);
             // A folder that is not there is said to be missing, not searched and found empty.
             // (A link is left to the finder, which follows the folder it was given.)
             auto status = platform::item_status(dir);
             if (!status || (status->kind != platform::ItemKind::Folder &&
                             status->kind != platform::ItemKind::Link))
                 return Reply::text_error("No such folder: " + typed);
             return Reply::success(Json(duplicates::find_duplicates(dir)));
         }},
        // The shredder's checks without touching the file, so the page can ask its
        // irreversible question only about a file that can be shredded, and name its size.
        {"shred_check",
         Runs::OffThread,
         {{"path", ArgType::String}},
         [](const Args& args, Emitter&) {
             std::string text = args.string("path");
             auto path = platform::path_from_text(text);
             if (text.find('\0') != std::string::npos || !path.is_absolute())
                 return Reply::text_error(shredder::not_a_file_text);
             auto status = platform::item_status(path);
             if (!status || status->kind != platform::ItemKind::File)
                 return Reply::text_error(shredder::not_a_file_text);
             Json reply = Json::object();
             reply["path"] = text;
             reply["bytes"] = status->size;
             return Reply::success(reply);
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
         [cpu](const Args&, Emitter&) { return Reply::success(Json(system_overview(*cpu))); }},
    };
}

}  // namespace klarix
