#include "platform/recycle_bin.hpp"

namespace klarix::platform {

// The freedesktop Trash is measured and emptied through its folders (the "trash" category's
// roots below $XDG_DATA_HOME/Trash).
const RecycleBin* system_recycle_bin() { return nullptr; }

}  // namespace klarix::platform
