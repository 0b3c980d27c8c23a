#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.hpp"
#include "platform/os_result.hpp"

// Letting two identical files share their data on disk, so that a copy stops taking space of
// its own while both names stay. A clone (FICLONE on Btrfs and XFS, block cloning on ReFS) is
// a file of its own that only starts out with the other's blocks: a later write to either
// leaves the other as it was. A hard link is the same file under a second name.
namespace klarix::platform {

enum class Sharing : std::uint8_t { Clone, HardLink };

// The copy as the search listed it: replacing a file that changed since is refused.
struct ListedCopy {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;  // last write, milliseconds since 1970-01-01 UTC
    // Which file it was (entry_identity()); a file of the same length and time put in its
    // place is another file.
    std::optional<FileIdentity> identity;
};

enum class ReplaceFate : std::uint8_t {
    Replaced,
    // The file system cannot share data between files (ext4, tmpfs, NTFS), or not these files'.
    NotSupported,
    // The kept file and the copy lie on different file systems.
    OtherFileSystem,
    // The copy is not the file listed any more, or changed while it was replaced.
    Changed,
    // The copy's bytes are not the kept file's.
    Differs,
    // One of them is not a regular file (a link, a folder) or they are already one file.
    NotFile,
    // The copy has other names (hard links): replacing one name would free nothing.
    OtherNames,
    // The system refused a step; `code` holds its error.
    Failed,
};

struct ReplaceOutcome {
    ReplaceFate fate = ReplaceFate::Failed;
    int code = 0;  // errno / GetLastError() where the system refused
};

// Replaces `copy` by a clone of (or a hard link to) `kept`, never losing either: the new file
// is made under a fresh name in the copy's folder (held open, no link followed), its bytes are
// compared with the kept file's, the copy's permissions, owner and times are put on a clone,
// and only then does it take the copy's name, if the copy is still the file listed and equal
// to the kept file byte for byte. Whatever goes wrong, the copy stays as it was and the fresh
// name is removed.
ReplaceOutcome replace_with_shared(const std::filesystem::path& kept, const ListedCopy& copy,
                                   Sharing how);

// Whether the file system holding `path` is one that can clone files' data (it may still
// refuse particular files, which replace_with_shared() then says). False when it cannot be
// asked.
bool can_clone_on(const std::filesystem::path& path);

// Bytes the current user can still write on the file system holding `path`, after what was
// written there has reached it (freed blocks of a copy-on-write file system are counted only
// once its transaction is done). Used to measure what a replacement freed.
OsResult<std::uint64_t> settled_free_bytes(const std::filesystem::path& path);

}  // namespace klarix::platform
