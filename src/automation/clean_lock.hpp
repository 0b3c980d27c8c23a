#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "platform/journal.hpp"

namespace klarix::automation {

// Held by every clean of categories, in the window, from the command line and the automatic
// run, so that two of them never work on the same files at once.
constexpr const char* clean_lock_name = "clean.lock";

// Why a clean did not start.
inline constexpr const char* clean_busy_text =
    "Another clean is running (the automatic one, or one started elsewhere). Try again when it "
    "has finished.";

// What taking the lock came to: held (or, where the system names no folder for it, nothing to
// hold), or the text saying why the clean must not start.
using CleanLock = std::variant<std::optional<platform::FileLock>, std::string>;

// Takes the lock in `folder` (made when missing) without waiting.
CleanLock take_clean_lock(const std::optional<std::filesystem::path>& folder);

}  // namespace klarix::automation
