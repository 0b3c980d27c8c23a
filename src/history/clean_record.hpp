#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "cleaner/undo.hpp"
#include "commands/clean.hpp"
#include "commands/trash_paths.hpp"
#include "history/history.hpp"
#include "rules/selection.hpp"

// Records of the history for each kind of clean, from what the clean answered.
namespace klarix::history {

// One entry per category result, named as the machine's catalogue (and the user's added
// folders) name them.
Record clean_record(Trigger trigger, std::span<const clean::CleanResult> results,
                    const rules::Machine& machine, std::int64_t time = now_seconds());

// The files and folders picked in the duplicate finder or the disk map and moved to the Trash,
// as one entry.
Record picked_record(const trashing::TrashPathsResult& result, std::int64_t time = now_seconds());

// The id of that entry.
constexpr const char* picked_entry_id = "picked_files";

// What an undo put back from the Trash, as one entry: taken off the totals of the history.
Record restored_record(std::uint64_t files, std::uint64_t bytes, std::int64_t time = now_seconds());
// The same for an undo's result, with the space on disk the clean had counted for its files.
Record restored_record(const undo::RestoreResult& result, std::int64_t time = now_seconds());
constexpr const char* restored_entry_id = "restored_files";

// The skip reasons of a clean result, in the order the record keeps them.
void add_skip_reasons(CategoryEntry& entry, const clean::SkipReasons& skipped);

// Appends the record to the history in `folder` (none: the system names no folder, and there
// is no history); a record of a clean that removed and left nothing is not written. A history that
// cannot be written never undoes or fails the clean it records: the error text is given back for
// whoever can show it.
std::string note(const std::optional<Path>& folder, const Record& record);

}  // namespace klarix::history
