#include "platform/trash_restore.hpp"

namespace klarix::platform {
namespace {

// A clean here moves files to the Recycle Bin, which keeps where it put them to itself: no entry
// of a record names a Trash folder Klarix would have used.
class NoTrashFolders final : public TrashRestore {
  public:
    Restore put_back(const TrashedItem&) override { return Restore::NotOurs; }
};

}  // namespace

std::unique_ptr<TrashRestore> system_trash_restore() { return std::make_unique<NoTrashFolders>(); }

}  // namespace klarix::platform
