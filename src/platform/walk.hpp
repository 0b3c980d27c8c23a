#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace klarix::platform {

using Path = std::filesystem::path;

enum class EntryKind : std::uint8_t { Folder, File, Other };

// Identity of a file on its volume (device and inode); zero where the listing has none.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
    friend auto operator<=>(const FileId&, const FileId&) = default;
};

// One entry of a folder listing, with everything the listing itself reports, so that a walk
// needs no extra query per file.
struct Entry {
    Path::string_type name;
    // Folder and File are what the entry itself is, never what a link points at; a link or
    // other reparse point that is not a plain folder or file is Other.
    EntryKind kind = EntryKind::Other;
    // A symbolic link, junction or any entry carrying FILE_ATTRIBUTE_REPARSE_POINT.
    bool reparse = false;
    std::uint32_t attributes = 0;   // Windows file attributes; 0 on Linux
    std::uint32_t reparse_tag = 0;  // as the listing reports it (Wine always gives 0)
    std::uint64_t size = 0;         // length in bytes, not the space taken on disk
    std::int64_t write_time = 0;    // 100-ns units since 1601-01-01 00:00:00 UTC
    // Whether the current user owns the entry (always true on Windows, where the access
    // checks of the removal decide).
    bool owned_by_user = true;
    FileId id;
};

enum class Descend { Yes, No };

// Receives a walk. `folder` is the path of the folder holding the entry; the full path of the
// entry is folder / entry.name, built only when a caller needs it.
class WalkVisitor {
  public:
    virtual ~WalkVisitor() = default;
    // Every entry below the root, each folder before its contents, entries in listing order.
    // Returning Descend::Yes for a folder enters it (links are never entered, whatever the
    // answer).
    virtual Descend entry(const Path& folder, const Entry& entry) = 0;
    // A folder that was entered, after all of its contents: deepest folders come first.
    virtual void left(const Path& /*folder*/, const Entry& /*entry*/) {}
};

// The file system as the cleaning rules read it. Commands use system_file_system(); tests wrap
// it to inject what the real system cannot show on demand (a listing carrying the reparse
// attribute under Wine, say).
class FileSystem {
  public:
    virtual ~FileSystem() = default;
    // Lists one folder in the order the file system gives; false when it cannot be listed.
    // Entries that cannot be read are left out.
    virtual bool list(const Path& folder, const std::function<void(const Entry&)>& each) const = 0;
    // Whether `path` is a folder, following links.
    virtual bool is_directory(const Path& path) const = 0;
    // Walks the tree under `root` (the root itself followed when it is a link, never reported).
    // Links met below the root are reported but never entered; folders that cannot be listed
    // and entries that vanished are passed over.
    virtual void walk(const Path& root, WalkVisitor& visitor) const = 0;
    // Walks a folder that a walk met below its root, as that walk would have gone on: the
    // folder itself is not entered when it has become a link since.
    virtual void walk_inside(const Path& folder, WalkVisitor& visitor) const = 0;
};

std::unique_ptr<FileSystem> system_file_system();

}  // namespace klarix::platform
