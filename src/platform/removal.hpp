#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/walk.hpp"

namespace klarix::platform {

// One selected file on its way out: its full path, which starts with the text of the root it
// was selected under, and its size and identity as the listing reported them when it was
// selected. A clean holds one of these per file of its current batch, so it keeps one string
// and nothing else on the heap.
struct Candidate {
    Path::string_type path;
    std::size_t root_length = 0;  // the root is path's first root_length characters
    std::uint64_t size = 0;
    FileId id;
    // The blocks the file takes on its volume and its number of names, as the listing reported
    // them; no allocation where the caller had no listing (the length then stands for it).
    std::optional<std::uint64_t> allocated = std::nullopt;
    std::uint32_t links = 1;

    // The file `name` in `folder`, which lies at or below `root` (as a walk of that root reports
    // it).
    static Candidate below(const Path& root, const Path& folder, const Path::string_type& name,
                           std::uint64_t size, FileId id);
    // The entry at `path`, which a walk of `root` reported.
    static Candidate at(const Path& root, Path::string_type path, std::uint64_t size, FileId id);

    Path root() const { return Path(path.substr(0, root_length)); }
    // The space its removal gives back to the volume: its blocks, or nothing while it has other
    // names, which keep those blocks in use. A listing that cannot tell the names (0, Windows)
    // counts it as the file's only one.
    std::uint64_t freed_on_disk() const { return links > 1 ? 0 : allocated.value_or(size); }
    // The path below the root, without leading separators; empty when the path does not
    // start with the root's text.
    std::basic_string_view<Path::value_type> relative() const;
};

// What became of one file a clean tried to remove.
enum class Fate : std::uint8_t {
    Removed,  // deleted for good, or moved to the Recycle Bin / Trash
    InUse,    // a program holds it open
    NoTrash,  // it was to go to the Trash, and no Trash can hold a file of its drive: left as is
    Denied,   // the system refused the removal
    // It is no longer the file that was selected: gone, replaced, grown a second name, or
    // reachable only through a link.
    Changed,
    // Part of a moving operation that failed as a whole without saying which of its files it
    // moved (the Windows shell); the caller looks at the file again.
    Unsettled,
};

// What a file or folder was when it went into a Trash folder, so that undo puts back that very
// one and never another that took its name there after the Trash was emptied (names are reused).
struct TrashedIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // A file's length and the last change of its content (ns since 1970 UTC); none for a
    // folder, whose own times change with whatever happens inside it.
    std::optional<std::uint64_t> size;
    std::int64_t modified = 0;
    std::string deleted;  // the DeletionDate of its info file, as written there
};

// Where a file moved to the Trash went, so that it can be put back: the trash folder (holding
// files/ and info/) and the file's name in its files/ folder, its record being
// info/NAME.trashinfo. The Recycle Bin keeps that to itself and tells only where an item came
// from and when it was deleted: there `trash` and `name` are empty, and the span of time in
// which the shell moved the file (100-ns units since 1601-01-01 UTC) is what finds it again.
struct TrashPlace {
    Path trash;
    Path::string_type name;
    std::int64_t moved_after = 0;
    std::int64_t moved_before = 0;
    // In a Trash folder: the true path its info file names (reached through no link), and what
    // it was when it went there. Empty where the system keeps that to itself.
    Path original;
    std::optional<TrashedIdentity> identity;

    // Whether the place tells enough to put the file back.
    bool known() const { return !name.empty() || moved_before != 0; }
};

struct TrashOutcome {
    Fate fate = Fate::Unsettled;
    TrashPlace place;  // for files moved to the Trash
};

// Removes what a clean selected. One remover serves one clean call; commands get the
// system's with system_remover(), tests wrap it to watch or fail single operations.
class Remover {
  public:
    virtual ~Remover() = default;
    // Deletes one file for good, when it is still the file that was selected.
    virtual Fate delete_file(const Candidate& file) = 0;
    // Moves the files to the Recycle Bin / Trash in one operation, without any dialog;
    // outcomes[i] (outcomes is as long as files) tells what became of files[i]. A file that no
    // Trash can hold is never deleted instead.
    virtual void trash(std::span<const Candidate> files, std::span<TrashOutcome> outcomes) = 0;
    // Moves each entry as a whole to the Recycle Bin / Trash: a regular file, or a folder with
    // everything in it, named by its path (its parent being the candidate's root) and checked
    // to be still the entry of that identity, never reached through a link and never a link
    // itself. Outcomes as for trash(); nothing is ever deleted instead.
    virtual void trash_whole(std::span<const Candidate> entries,
                             std::span<TrashOutcome> outcomes) = 0;
    // Whether something still exists at the file's path (links not followed).
    virtual bool exists(const Candidate& file) = 0;
    // Removes the folder at `path` below `root` if it is empty; anything else leaves it.
    virtual void remove_empty_folder(const Path& root, const Path& path) = 0;
};

// Whose files a remover takes. The user's clean takes only the user's own; the elevated
// program cleaning the system's folders takes those of services and other users too.
enum class Owners { CurrentUser, Anyone };

// The system's remover. On Linux it notes, once, which files processes hold open; those are
// never removed.
std::unique_ptr<Remover> system_remover();
// The same, taking the files of the owners given.
std::unique_ptr<Remover> system_remover_for(Owners owners);

// Whether files right in `folder` can be moved to a Recycle Bin / Trash on this system.
// Creates nothing.
bool trash_available(const Path& folder);

}  // namespace klarix::platform
