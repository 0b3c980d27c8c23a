#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_result.hpp"

// The application's own small files (the settings, the record of the last clean): read whole,
// and replaced whole so that a crash at any moment leaves either the old or the new content.
namespace klarix::platform {

enum class ReadStatus { Read, Missing, Failed };

struct WholeFile {
    ReadStatus status = ReadStatus::Missing;
    std::string bytes;
    OsError error;  // when Failed
};

// Reads the whole file at `path` (never through a link at `path`).
WholeFile read_whole_file(const std::filesystem::path& path);

// Writes `bytes` to a new file in the same folder as `path`, forces it out to the storage
// device and renames it over `path` (Windows: MoveFileExW with MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH). The folder must exist. `before_rename` runs once the new file is
// complete on disk and before it takes the old one's place.
OsStatus replace_whole_file(const std::filesystem::path& path, std::string_view bytes,
                            const std::function<void()>& before_rename = {});

// The name replace_whole_file() writes to before the rename; what a crash leaves behind.
std::filesystem::path pending_file_name(const std::filesystem::path& path);

// Renames `from` over `to` in the same folder, replacing it in one step (Windows: MoveFileExW
// with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, so the rename is on disk on return).
OsStatus rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes `folder` and every folder above it that is missing; succeeds when it exists afterwards.
OsStatus make_folders(const std::filesystem::path& folder);

// Renames `from` to `to`, never replacing something that exists at `to`.
OsStatus rename_without_replacing(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

// Whether `file`, named as pending_file_name() names a file being written (NAME.new-PID and
// anything after), was left by a process that has ended: no process of that number runs now.
bool pending_file_abandoned(const std::filesystem::path& file);

// An exclusive lock on a file of the application's own, which every process of the user that
// takes it honours; let go when the object goes, and by the system when the process ends,
// however it ends.
class FileLock {
  public:
    enum class Wait { Yes, No };
    // Takes the lock of the file at `path`, made when missing (its folder must exist). With
    // Wait::No, nothing when someone holds it now; with Wait::Yes, waits until it is free.
    static OsResult<std::optional<FileLock>> take(const std::filesystem::path& path, Wait wait);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

  private:
    explicit FileLock(std::intptr_t handle) : m_handle(handle) {}
    std::intptr_t m_handle;
};

// Text of a path in the form this system compares names in: on Windows folded to upper case
// as the file system does, on Linux the text itself.
std::filesystem::path::string_type path_compare_form(std::filesystem::path::string_type text);

}  // namespace klarix::platform
