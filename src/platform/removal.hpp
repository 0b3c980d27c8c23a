#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "platform/walk.hpp"

namespace klarix::platform {

// One selected file on its way out: the root it was selected under, its full path, its size
// and identity as the listing reported them when it was selected.
struct Candidate {
    Path root;
    Path path;
    std::uint64_t size = 0;
    FileId id;
};

// Removes what a clean selected. One remover serves one clean call; commands get the
// system's with system_remover(), tests wrap it to watch or fail single operations.
class Remover {
  public:
    virtual ~Remover() = default;
    // Deletes one file for good. False when it is not removed (in use, no access, gone, or no
    // longer the file that was selected).
    virtual bool delete_file(const Candidate& file) = 0;
    // Moves the files to the Recycle Bin / Trash in one operation, without any dialog. False
    // when any of them was not moved (some may have been).
    virtual bool trash(std::span<const Candidate> files) = 0;
    // Whether something still exists at the file's path (links not followed).
    virtual bool exists(const Candidate& file) = 0;
    // Removes the folder at `path` below `root` if it is empty; anything else leaves it.
    virtual void remove_empty_folder(const Path& root, const Path& path) = 0;
};

// The system's remover. On Linux it notes, once, which files processes hold open; those are
// never removed.
std::unique_ptr<Remover> system_remover();

}  // namespace klarix::platform
