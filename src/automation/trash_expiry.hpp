#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "commands/clean.hpp"
#include "platform/removal.hpp"
#include "rules/selection.hpp"

// "Empty items that have been in the Trash for more than N days": the home Trash's own records
// say when each item was deleted, and only items deleted longer ago than that go, whatever the
// age of the files themselves.
namespace klarix::automation {

constexpr const char* trash_expiry_id = "trash_expiry";
constexpr const char* trash_expiry_name = "Trash: items older than the chosen days";

// The DeletionDate of a .trashinfo text ("2026-03-01T10:00:00", the user's local time), as
// seconds since 1970-01-01 UTC; nothing when the text holds none that can be read.
std::optional<std::int64_t> deletion_time(std::string_view trashinfo);

// Deletes for good every item of the home Trash ($XDG_DATA_HOME/Trash) whose record says it was
// deleted more than `days` days before `now` (seconds since 1970), with its record; a folder
// with everything in it. Kept paths stay, and so does the item holding them. Items whose record
// cannot be read are left alone. Counted as one category result.
clean::CleanResult expire_trash(const rules::Machine& machine, std::uint64_t days, std::int64_t now,
                                platform::Remover& remover,
                                const std::atomic<bool>* cancel = nullptr);

}  // namespace klarix::automation
