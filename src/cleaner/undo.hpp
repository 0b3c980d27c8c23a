#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "cleaner/undo_record.hpp"
#include "commands/command.hpp"
#include "platform/recycle_bin.hpp"
#include "platform/trash_restore.hpp"

// Undo of the last clean (or move) to the Trash: puts back what its record names.
namespace klarix::undo {

struct RestoreResult {
    std::uint64_t restored = 0;
    // The lengths of the files put back (those inside folders included), as measured where they
    // are again: what the clean's figures no longer hold.
    std::uint64_t bytes = 0;
    std::uint64_t already_gone = 0;  // no longer in the Trash as the clean left it
    // Files left in the Trash because something now exists at their original path, or a
    // folder on the way there is not the user's alone.
    std::vector<std::string> conflicts;
    // Entries of the record that name no file of the Trash Klarix uses (a record edited by
    // hand, or one written before files were known by what they are): not looked at.
    std::uint64_t passed_over = 0;
    // The space on disk the clean counted as freed by the files put back, which its figures no
    // longer hold (their measured lengths where the record does not tell).
    std::uint64_t bytes_on_disk = 0;
};
void to_json(Json& j, const RestoreResult& r);

constexpr const char* unreadable_text = "The record of the last clean cannot be read.";
constexpr const char* busy_text =
    "A clean or another undo is using the record of the last clean: try again when it has "
    "finished.";

// Puts back every file of the record that is still in the Trash as the clean left it; those that
// cannot go back (something exists at their path) stay in the Trash, and the record then holds
// only them and the entries passed over. Runs under the record's lock; while someone else holds
// it, answers busy_text and touches nothing. No record: nothing to restore. Fails with a text
// when the record cannot be read.
std::variant<RestoreResult, std::string> restore(const Path& folder);
// The same through the given Trash and Recycle Bin (none: no bin).
std::variant<RestoreResult, std::string> restore(const Path& folder,
                                                 platform::TrashRestore& trash,
                                                 const platform::RecycleBin* bin);

}  // namespace klarix::undo
