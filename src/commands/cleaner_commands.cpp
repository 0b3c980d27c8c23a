/*
 * Builds the command table through which the page scans, cleans, stops either, undoes the last
 * clean and pages through a category's files. A scan or clean registers its stop flag on arrival,
 * and its body later picks up that same flag, so a stop request works even while the body is still
 * queued. Bodies that need the rules build a fresh machine from the current folders and settings
 * on each call, so a settings change takes effect at the next command. A clean passes through the
 * settings check, the lock, the removal with its undo record and then the history, in that order;
 * a restore reads that undo record back and corrects the history.
 */
#include <optional>
#include <variant>

#include "automation/clean_lock.hpp"
#include "cleaner/undo.hpp"
#include "commands/areas.hpp"
#include "commands/category_files.hpp"
#include "commands/clean.hpp"
#include "commands/scan.hpp"
#include "history/clean_record.hpp"
#include "platform/folders.hpp"
#include "platform/recycle_bin.hpp"
#include "platform/removal.hpp"
#include "platform/walk.hpp"

namespace klarix {

// The lambdas that use the session copy the shared pointer, so the settings and stop flags live as
// long as the table does.
CommandTable cleaner_commands(const std::shared_ptr<Session>& session) {
    return {
        {"scan_start",
         Runs::Async,
         {{"ids", ArgType::StringList, Presence::Optional}},
         [session](const Args& args, Emitter& emitter) {
             // The options below carry only a raw pointer to this flag, so the shared pointer has
             // to stay in scope until run_scan returns.
             auto cancel = session->scans.accepted(args.accepted());
             auto folders = platform::user_folders();
             auto files = platform::system_file_system();
             rules::Machine machine{folders, *files, platform::folder_layout(),
                                    session->settings.keep_list(),
                                    platform::system_recycle_bin(),
                                    session->settings.custom_folders(),
                                    session->settings.file()};
             scan::ScanOptions options;
             options.cancel = cancel.get();
             // An omitted list and an empty one both arrive here as an empty list.
             options.only = args.string_list_or_empty("ids");
             return Reply::success(Json(scan::run_scan(machine, emitter, options)));
         },
         [session] { return std::static_pointer_cast<void>(session->scans.start()); }},
        {"scan_cancel",
         Runs::Inline,
         {},
         [session](const Args&, Emitter&) {
             // Raises the flags of scans only; a clean under way goes on. The reply is null
             // whether or not a scan was running.
             session->scans.cancel_all();
             return Reply::success(nullptr);
         }},
        {"clean_categories",
         Runs::Async,
         {{"ids", ArgType::StringList},
          {"useTrash", ArgType::Boolean},
          // Files and folders the user unticked for this clean only: left as a kept path is.
          {"exclude", ArgType::StringList, Presence::Optional}},
         [session](const Args& args, Emitter& emitter) {
             auto cancel = session->cleans.accepted(args.accepted());
             // Checked before the lock is taken and any file is touched, so a blocked clean leaves
             // everything in place.
             if (auto held = session->settings.clean_blocker())
                 return Reply::error(AppError{"settings", *held});
             // Never beside another clean (the automatic one, another window's): one at a time.
             auto lock = automation::take_clean_lock(settings::system_app_folder());
             // When no text came back, the variant holds the lock itself and lives until the body
             // returns, which keeps it past the undo record's finish and the history note.
             if (auto* busy = std::get_if<std::string>(&lock)) return Reply::error({"busy", *busy});
             auto folders = platform::user_folders();
             auto files = platform::system_file_system();
             rules::Machine machine{folders, *files, platform::folder_layout(),
                                    session->settings.keep_list(args.string_list_or_empty("exclude")),
                                    platform::system_recycle_bin(),
                                    session->settings.custom_folders(),
                                    session->settings.file()};
             auto removal =
                 args.boolean("useTrash") ? clean::Removal::ToTrash : clean::Removal::Delete;
             // Each moved file is written to the undo record as it goes; a record that cannot
             // be written stops the clean (no folder for it: nothing is recorded).
             auto app_folder = settings::system_app_folder();
             // The record gets the same flag as the control below, so a failed record and
             // clean_cancel reach run_clean in the same way.
             std::optional<undo::RecordedMoves> record;
             if (app_folder) record.emplace(*app_folder, undo::BySize::Yes, cancel.get());
             clean::CleanControl control;
             control.cancel = cancel.get();
             // Capturing by reference is sound because run_clean calls this only while the emitter
             // and this body are alive.
             control.progress = [&](const clean::CleanProgress& progress) {
                 try {
                     emitter.emit(clean::progress_event, Json(progress));
                 } catch (...) {
                     // A listener that cannot be told must not stop the clean.
                 }
             };
             // With a record, both the remover factory and the sink come from it; without one, the
             // plain system remover runs and no move is reported.
             auto outcome = clean::run_clean(
                 args.string_list("ids"), removal, machine,
                 record ? record->remover(platform::system_remover)
                        : clean::RemoverFactory(platform::system_remover),
                 record ? record->sink() : clean::TrashedSink{}, control);
             // The undo record of this clean replaces the last one from its first move on; a
             // clean that moved nothing leaves the last one as it was.
             std::string unrecorded = record ? record->finish() : std::string();
             // Tested only after finish(), so the record is closed on this path too. An unknown id
             // ends here with nothing removed and no history entry.
             if (auto* error = std::get_if<AppError>(&outcome)) return Reply::error(*error);
             const auto& results = std::get<std::vector<clean::CleanResult>>(outcome);
             // Noted before the undo record's error is answered: if 3 files went and the record
             // then failed, the history still counts those 3 although the caller receives an error
             // text.
             history::note(app_folder,
                           history::clean_record(history::Trigger::Manual, results, machine));
             if (!unrecorded.empty()) return Reply::text_error(unrecorded);
             return Reply::success(Json(results));
         },
         [session] { return std::static_pointer_cast<void>(session->cleans.start()); }},
        {"clean_cancel",
         Runs::Inline,
         {},
         [session](const Args&, Emitter&) {
             // Files already removed stay removed; the stopped clean still answers with its
             // results, where the unfinished categories are marked cancelled.
             session->cleans.cancel_all();
             return Reply::success(nullptr);
         }},
        {"restore_last_clean",
         Runs::OffThread,
         {},
         [](const Args&, Emitter&) {
             auto folder = settings::system_app_folder();
             // Without an application folder there can be no undo record, so the answer is an
             // empty result and not an error.
             if (!folder) return Reply::success(Json(undo::RestoreResult{}));
             auto outcome = undo::restore(*folder);
             // A failed restore returns before the history is touched, so the totals stay as they
             // were.
             if (auto* error = std::get_if<std::string>(&outcome))
                 return Reply::text_error(*error);
             const auto& result = std::get<undo::RestoreResult>(outcome);
             // What came back is no longer freed: the history's totals take it off.
             history::note(folder, history::restored_record(result));
             return Reply::success(Json(result));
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
             // Uses the stored keep list alone: paths excluded for a single clean have no effect
             // on this listing.
             rules::Machine machine{folders, *files, platform::folder_layout(),
                                    session->settings.keep_list(),
                                    platform::system_recycle_bin(),
                                    session->settings.custom_folders(),
                                    session->settings.file()};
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
