#pragma once

#include <cstdint>
#include <optional>

namespace klarix::platform {

struct BinContents {
    std::uint64_t bytes = 0;
    std::uint64_t items = 0;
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
};

// The system's bin; none on Linux.
const RecycleBin* system_recycle_bin();

}  // namespace klarix::platform
