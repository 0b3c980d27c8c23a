#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "platform/walk.hpp"

namespace klarix::platform {

// One selected file on its way out: its full path, which starts with the text of the root it
// was selected under, and its size and identity as the listing reported them when it was
// selected. A clean holds one of these per selected file, so it keeps one string and nothing
// else on the heap.
struct Candidate {
    Path::string_type path;
    std::size_t root_length = 0;  // the root is path's first root_length characters
    std::uint64_t size = 0;
    FileId id;

    // The file `name` in `folder`, which lies at or below `root` (as a walk of that root reports
    // it).
    static Candidate below(const Path& root, const Path& folder, const Path::string_type& name,
                           std::uint64_t size, FileId id);
    // The entry at `path`, which a walk of `root` reported.
    static Candidate at(const Path& root, Path::string_type path, std::uint64_t size, FileId id);

    Path root() const { return Path(path.substr(0, root_length)); }
    // The path below the root, without leading separators; empty when the path does not
    // start with the root's text.
    std::basic_string_view<Path::value_type> relative() const;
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
