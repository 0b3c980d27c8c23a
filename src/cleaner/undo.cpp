/*
 * Reads a clean's record entry by entry and sends each to the Recycle Bin or to the Trash folder
 * it names, then turns both kinds of answer into one PutBack outcome. That outcome decides what is
 * counted and whether the entry is added to a replacement record. The record's lock is taken
 * before the record is opened and held until the function returns, so reading the old record and
 * replacing it form one step for anyone else who takes the lock.
 */
#include "cleaner/undo.hpp"

#include <memory>

#include "commands/trash_paths.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace klarix::undo {
namespace {

// What putting back one entry came to.
enum class PutBack { Restored, Gone, Conflict, PassedOver };

// Puts back the Recycle Bin's entries of a record. The bin is listed once, when the first of them
// comes, however many follow.
class FromRecycleBin {
  public:
    explicit FromRecycleBin(const platform::RecycleBin* bin) : m_bin(bin) {}

    PutBack put_back(const TrashedFile& file) {
        // No bin here: the entry is not one of this system's.
        if (m_bin == nullptr) return PutBack::PassedOver;
        // Kept apart from m_restore, which is also null after a listing that failed: without this
        // flag, each further entry would try the listing again.
        if (!m_listed) {
            m_listed = true;
            m_restore = m_bin->restoring();
        }
        // A bin the shell cannot list keeps its items, and the record its entries.
        if (!m_restore) return PutBack::Conflict;
        // The bin gives no name to look up, so the item is described by its original path, its
        // size where known, and the span of time in which it was moved.
        const platform::RecycledItem item{file.original, file.size, file.moved_after,
                                          file.moved_before};
        switch (m_restore->put_back(item)) {
            case platform::PutBack::Restored:
                return PutBack::Restored;
            case platform::PutBack::AlreadyGone:
                return PutBack::Gone;
            case platform::PutBack::Conflict:
                break;
        }
        return PutBack::Conflict;
    }

  private:
    const platform::RecycleBin* m_bin;
    bool m_listed = false;
    std::unique_ptr<platform::BinRestore> m_restore;
};

// NotOurs leaves the switch and becomes PassedOver, so such an entry is kept for a later undo
// instead of being reported as a conflict.
PutBack from_trash(platform::TrashRestore& trash, const TrashedFile& file) {
    switch (trash.put_back({file.original, file.trash, file.name, file.identity})) {
        case platform::Restore::Restored:
            return PutBack::Restored;
        case platform::Restore::Gone:
            return PutBack::Gone;
        case platform::Restore::Conflict:
            return PutBack::Conflict;
        case platform::Restore::NotOurs:
            break;
    }
    return PutBack::PassedOver;
}

}  // namespace

void to_json(Json& j, const RestoreResult& r) {
    j = Json::object();
    j["restored"] = r.restored;
    j["already_gone"] = r.already_gone;
    j["conflicts"] = r.conflicts;
    j["passed_over"] = r.passed_over;
    j["bytes"] = r.bytes;
    j["bytes_on_disk"] = r.bytes_on_disk;
}

std::variant<RestoreResult, std::string> restore(const Path& folder) {
    auto trash = platform::system_trash_restore();
    return restore(folder, *trash, platform::system_recycle_bin());
}

std::variant<RestoreResult, std::string> restore(const Path& folder,
                                                 platform::TrashRestore& trash,
                                                 const platform::RecycleBin* bin) {
    RestoreResult result;
    const Path record = folder / record_name;
    // Nothing was ever recorded here: nothing to take a lock for.
    if (!platform::item_status(folder).ok()) return result;
    // Comes after the folder check because taking the lock would create a missing folder. It does
    // not wait: a text means the lock could not be taken, an empty optional that someone else
    // holds it.
    auto taken = RecordLock::try_take(folder);
    if (auto* error = std::get_if<std::string>(&taken)) return *error;
    auto& lock = std::get<std::optional<RecordLock>>(taken);
    if (!lock) return std::string(busy_text);

    // Writes to a pending file of its own, made by the first add, so the old record can still be
    // read while the new one grows. An early return drops it unused.
    RecordReplacement remaining(folder);
    auto files = platform::system_file_system();
    {
        // The block ends the reader, and with it the open file, before the record is deleted or
        // replaced below; on Windows an open file can stand in the way of both.
        RecordReader reader(record);
        if (reader.status() == RecordReader::Status::Missing) return result;
        if (reader.status() == RecordReader::Status::Unreadable)
            return std::string(unreadable_text);
        FromRecycleBin from_bin(bin);
        while (auto file = reader.next()) {
            switch (file->in_recycle_bin() ? from_bin.put_back(*file) : from_trash(trash, *file)) {
                case PutBack::Restored: {
                    ++result.restored;
                    // Can only be measured now that the item is back at its original path.
                    const std::uint64_t bytes = trashing::item_bytes(*files, file->original);
                    result.bytes += bytes;
                    // An item of 5000 bytes recorded as freeing 8192 adds 5000 to bytes and 8192
                    // to bytes_on_disk; without a recorded figure it adds 5000 to both.
                    result.bytes_on_disk += file->freed.value_or(bytes);
                    break;
                }
                case PutBack::Gone:
                    ++result.already_gone;
                    break;
                case PutBack::Conflict:
                    result.conflicts.push_back(platform::path_text(file->original));
                    remaining.add(*file);
                    break;
                case PutBack::PassedOver:
                    // Kept: a trash of a drive that is not there now may be there again later.
                    ++result.passed_over;
                    remaining.add(*file);
                    break;
            }
        }
        // Added after the loop because the reader's own count of entries it could not use grows
        // while next() runs.
        result.passed_over += reader.passed_over();
    }
    if (remaining.entries() == 0) {
        platform::delete_file(record);
    } else if (auto error = remaining.commit(); !error.empty()) {
        return error;
    }
    return result;
}

}  // namespace klarix::undo
