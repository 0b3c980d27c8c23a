/*
 * Turns one attempt at the lock file into a CleanLock: the held lock, or a sentence saying why the
 * clean must not start.
 */
#include "automation/clean_lock.hpp"

#include "platform/app_files.hpp"
#include "platform/system.hpp"

namespace klarix::automation {

CleanLock take_clean_lock(const std::optional<std::filesystem::path>& folder) {
    if (!folder) return std::optional<platform::FileLock>();
    if (auto made = platform::make_folders(*folder); !made)
        return "The application's folder could not be made: " +
               platform::system_error_text(made.error().code);
    auto lock = platform::FileLock::take(*folder / clean_lock_name, platform::FileLock::Wait::No);
    // The result has two levels: an error means the file could not be opened, an empty value that
    // another clean holds the lock.
    if (lock && *lock) return std::move(*lock);
    if (lock) return std::string(clean_busy_text);
    return "The clean could not be started: its lock file could not be opened: " +
           platform::system_error_text(lock.error().code);
}

}  // namespace klarix::automation
