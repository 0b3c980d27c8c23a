#include <variant>

#include "commands/areas.hpp"
#include "commands/clean.hpp"
#include "commands/scan.hpp"
#include "platform/folders.hpp"
#include "platform/recycle_bin.hpp"
#include "platform/removal.hpp"
#include "platform/walk.hpp"

namespace klarix {

CommandTable cleaner_commands() {
    return {
        {"scan_start",
         Runs::Async,
         {},
         [](const Args&, Emitter& emitter) {
             auto folders = platform::user_folders();
             auto files = platform::system_file_system();
             rules::Machine machine{folders, *files, platform::folder_layout(),
                                    platform::system_recycle_bin()};
             return Reply::success(Json(scan::run_scan(machine, emitter)));
         }},
        {"clean_categories",
         Runs::Async,
         {{"ids", ArgType::StringList}, {"useTrash", ArgType::Boolean}},
         [](const Args& args, Emitter&) {
             auto folders = platform::user_folders();
             auto files = platform::system_file_system();
             rules::Machine machine{folders, *files, platform::folder_layout(),
                                    platform::system_recycle_bin()};
             auto removal =
                 args.boolean("useTrash") ? clean::Removal::ToTrash : clean::Removal::Delete;
             auto outcome = clean::run_clean(args.string_list("ids"), removal, machine,
                                             platform::system_remover);
             if (auto* error = std::get_if<AppError>(&outcome)) return Reply::error(*error);
             return Reply::success(Json(std::get<std::vector<clean::CleanResult>>(outcome)));
         }},
    };
}

}  // namespace klarix
