#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/os_result.hpp"

// Files that several processes of the user add to or take turns on: the history of cleans, and
// the lock that keeps two cleans from running at once.
namespace klarix::platform {

// An exclusive lock on a file, shared with every process of the user that takes the same file
// (Linux: flock; Windows: LockFileEx). Held while the object lives; the system drops it when
// the process ends in any way, so a killed holder never leaves it taken.
class FileLock {
  public:
    enum class Wait { No, Yes };

    // Creates the lock file when it is missing (never through a link). With Wait::No, a lock
    // held elsewhere fails at once with an error for which is_busy() holds.
    static OsResult<FileLock> take(const std::filesystem::path& file, Wait wait);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

  private:
    explicit FileLock(std::intptr_t handle) : m_handle(handle) {}
    void release();

    std::intptr_t m_handle;
};

// Whether take() failed because another holder has the lock.
bool is_busy(const OsError& error);

// Adds `line` (which ends with a line break) at the end of the file, creating it when missing,
// in one write, and forces it out to the storage device. A process killed at any moment leaves
// the line whole or absent: a write the system took only in part is cut off again, and a file
// whose last line was left unfinished before (by a crash of the system itself) gets a line
// break first, so the new line always starts a line of its own. Callers that may write at the
// same time take turns through a FileLock.
OsStatus append_line(const std::filesystem::path& file, std::string_view line);

}  // namespace klarix::platform
