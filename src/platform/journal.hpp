#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/app_files.hpp"  // FileLock
#include "platform/os_result.hpp"

// Files that several processes of the user add to or take turns on: the history of cleans, and
// the lock that keeps two cleans from running at once.
namespace klarix::platform {

// Adds `line` (which ends with a line break) at the end of the file, creating it when missing,
// in one write, and forces it out to the storage device. A process killed at any moment leaves
// the line whole or absent: a write the system took only in part is cut off again, and a file
// whose last line was left unfinished before (by a crash of the system itself) gets a line
// break first, so the new line always starts a line of its own. Callers that may write at the
// same time take turns through a FileLock.
OsStatus append_line(const std::filesystem::path& file, std::string_view line);

}  // namespace klarix::platform
