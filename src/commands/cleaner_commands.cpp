#include <variant>

#include "commands/areas.hpp"
#include "commands/category_files.hpp"
#include "commands/clean.hpp"
#include "commands/scan.hpp"
#include "platform/folders.hpp"
#include "platform/removal.hpp"
#include "platform/walk.hpp"

namespace klarix {

CommandTable cleaner_commands(const std::shared_ptr<Session>& session) {
    return {
        {"scan_start",
         Runs::Async,
         {},
         [session](const Args&, Emitter& emitter) {
             auto cancel = session->scans.start();
             auto folders = platform::user_folders();
             auto files = platform::system_file_system();
             rules::Machine machine{folders, *files, platform::folder_layout(),
                                    session->settings.keep_list()};
             scan::ScanOptions options;
             options.cancel = cancel.get();
             return Reply::success(Json(scan::run_scan(machine, emitter, options)));
         }},
        {"scan_cancel",
         Runs::Inline,
         {},
         [session](const Args&, Emitter&) {
             session->scans.cancel_all();
             return Reply::success(nullptr);
         }},
        {"clean_categories",
         Runs::Async,
         {{"ids", ArgType::StringList}, {"useTrash", ArgType::Boolean}},
         [session](const Args& args, Emitter&) {
             auto folders = platform::user_folders();
             auto files = platform::system_file_system();
             rules::Machine machine{folders, *files, platform::folder_layout(),
                                    session->settings.keep_list()};
             auto removal =
                 args.boolean("useTrash") ? clean::Removal::ToTrash : clean::Removal::Delete;
             auto outcome = clean::run_clean(args.string_list("ids"), removal, machine,
                                             platform::system_remover);
             if (auto* error = std::get_if<AppError>(&outcome)) return Reply::error(*error);
             return Reply::success(Json(std::get<std::vector<clean::CleanResult>>(outcome)));
         }},
        {"category_files",
         Runs::OffThread,
         {{"id", ArgType::String},
          {"folder", ArgType::String},
          {"offset", ArgType::Count},
          {"limit", ArgType::Count}},
         [session](const Args& args, Emitter&) {
             auto folders = platform::user_folders();
             auto files = platform::system_file_system();
             rules::Machine machine{folders, *files, platform::folder_layout(),
                                    session->settings.keep_list()};
             listing::PageRequest request{args.string("id"), args.string("folder"),
                                          args.count("offset"), args.count("limit")};
             auto outcome = listing::list_category_files(request, machine);
             if (auto* error = std::get_if<std::string>(&outcome))
                 return Reply::text_error(*error);
             return Reply::success(Json(std::get<listing::CategoryFiles>(outcome)));
         }},
    };
}

}  // namespace klarix
