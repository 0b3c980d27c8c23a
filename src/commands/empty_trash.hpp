#pragma once

#include "commands/clean.hpp"

namespace klarix::clean {

// Cleans a category of kind Trash: empties the user's Trash (Recycle Bin) for good.
//
// Asked to move files to the Trash, it removes nothing and counts what the Trash holds as
// skipped: the Trash cannot go into itself, and deleting for good needs a call that says so
// (the page asks the user first).
//
// A freedesktop Trash is the category's roots, files/ and expunged/ below the Trash folder:
// their files are deleted and their folders removed once empty, then every info file in the
// sibling info/ whose item in files/ is gone. Kept paths stay, with their info files. The
// Recycle Bin (no roots) is emptied by the shell.
CleanResult empty_trash(const rules::Category& category, Removal removal,
                        const rules::Machine& machine, platform::Remover& remover,
                        const CleanControl& control);

}  // namespace klarix::clean
