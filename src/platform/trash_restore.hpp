#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/removal.hpp"

namespace klarix::platform {

// One entry a clean moved into a Trash folder (files/NAME beside info/NAME.trashinfo), as the
// record of that clean names it.
struct TrashedItem {
    Path original;           // where it was: its true path, reached through no link
    Path trash;              // the trash folder, holding files/ and info/
    Path::string_type name;  // its name in files/
    std::optional<TrashedIdentity> identity;  // what it was at the move; none: not known
};

enum class Restore : std::uint8_t {
    Restored,
    // Not in the Trash as the clean left it: emptied, changed there, or another file under its
    // name. Nothing is moved.
    Gone,
    // Left in the Trash: something exists at its path, or a folder on the way is not the
    // user's alone (a link, another user's folder, one that others may change).
    Conflict,
    // The entry names a trash that Klarix does not use for that path, a name that is not one
    // plain name, or nothing that tells the file from another: not looked at, not touched.
    NotOurs,
};

// Puts files back from the Trash folders a clean moved them to, one at a time.
class TrashRestore {
  public:
    virtual ~TrashRestore() = default;
    // Moves the item back to its original path when it is still the file the clean moved,
    // making the missing folders above it, and never replacing anything there.
    virtual Restore put_back(const TrashedItem& item) = 0;
};

// The system's: the freedesktop Trash on Linux. Windows cleans move files to the Recycle Bin
// only, so there every such entry is NotOurs.
std::unique_ptr<TrashRestore> system_trash_restore();

}  // namespace klarix::platform
