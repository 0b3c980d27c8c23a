#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace klarix::platform {

struct BinContents {
    std::uint64_t bytes = 0;
    std::uint64_t items = 0;
};

// A file or folder a clean moved to the Recycle Bin, as the bin can tell it again from the other
// items it holds: where it was, its size in bytes (none where not compared, as for a folder),
// and the span of time in which the shell moved it (100-ns units since 1601-01-01 UTC).
struct RecycledItem {
    std::filesystem::path original;
    std::optional<std::uint64_t> size;
    std::int64_t moved_after = 0;
    std::int64_t moved_before = 0;
};

enum class PutBack : std::uint8_t {
    Restored,
    AlreadyGone,  // no longer in the bin
    // Left in the bin: something now exists at its path, or the shell did not put it back.
    Conflict,
};

// A look at the bin's contents, taken once, through which items are put back one at a time.
class BinRestore {
  public:
    virtual ~BinRestore() = default;
    // Puts the item back at its original path, recreating the folders above it, never over
    // anything that exists at that path. An item of the bin is put back once at most.
    virtual PutBack put_back(const RecycledItem& item) = 0;
};

// The Windows Recycle Bin of every drive, which only the shell can read and empty (its folders
// hold renamed files and records in a private format). Linux's Trash is plain folders that the
// cleaning rules walk, so Linux has no such bin.
class RecycleBin {
  public:
    virtual ~RecycleBin() = default;
    // What the bin holds now; none when the shell cannot tell.
    virtual std::optional<BinContents> contents() const = 0;
    // Empties the bin for good, without the shell's confirmation, progress or sound. False when
    // the shell refused.
    virtual bool empty() const = 0;
    // Lists the bin for putting items back; none when the shell cannot list it.
    virtual std::unique_ptr<BinRestore> restoring() const = 0;
};

// The system's bin; none on Linux.
const RecycleBin* system_recycle_bin();

}  // namespace klarix::platform
