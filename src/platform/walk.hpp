#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

namespace klarix::platform {

using Path = std::filesystem::path;

enum class EntryKind : std::uint8_t { Folder, File, Other };

// Identity of a file on its volume (device and inode); zero where the listing has none. A
// Windows walk never leaves its volume and gives the 128-bit file id instead: `inode` its low
// half, `device` its high half (zero on NTFS); folders carry no id there.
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
    // Folders between the walk's starting folder and this entry: 0 for the entries of the
    // starting folder itself. Lets a visitor follow the walk up and down without comparing
    // paths.
    std::uint32_t depth = 0;
    // Bytes the entry takes on its volume (blocks allocated: less than `size` for a sparse or
    // compressed file, more for a small file in a whole block). Linux: st_blocks * 512;
    // Windows: the allocation size the folder's listing reports. Only where a file system can
    // list a folder by name alone (Windows' last resort) is it the length, unless the visitor
    // wants entries described (wants_folder_facts), when each file is asked for it.
    std::uint64_t allocated = 0;
    // Names the file has on its volume (hard links). With more than one, `id` identifies it.
    // 0 where the listing cannot tell but gives the file's id (Windows lists no link count):
    // a walk that must count each file once keeps the ids of all such files. 1 where neither
    // is known (a listing by name alone, unless described as for `allocated`).
    std::uint32_t links = 1;
    // Why a folder or entry handed to WalkVisitor::failed() could not be read: the OS error
    // code (errno; GetLastError() on Windows), 0 where the walk cannot tell.
    int error = 0;
    // When the entry's content was last written and when the entry itself last changed
    // (content, names, owner, access), in nanoseconds since 1970-01-01 UTC, as finely as the
    // file system keeps them (Windows: 100-ns steps). 0 where the listing does not tell (an
    // undescribed folder or link; the change time in a Windows listing by name). Together with
    // `id` and `size` they tell whether a file is still the one seen before.
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
};

// What a walk does with a folder it met. HandOver gives the folder, held open, to the walk's
// FolderTaker instead of entering it; a walk without a taker enters it.
enum class Descend { Yes, No, HandOver };

// Receives a walk. `folder` is the path of the folder holding the entry; the full path of the
// entry is folder / entry.name, built only when a caller needs it. The walk keeps one path for
// all folders and changes it in place on the way down and up, so `folder` is valid only during
// the call, and after a subfolder was left it may end with a separator ("/a/b/" for "/a/b").
class WalkVisitor {
  public:
    virtual ~WalkVisitor() = default;
    // Every entry below the root, each folder before its contents, entries in listing order.
    // Returning Descend::Yes for a folder enters it (links are never entered, whatever the
    // answer).
    virtual Descend entry(const Path& folder, const Entry& entry) = 0;
    // A folder that was entered, after all of its contents: deepest folders come first.
    virtual void left(const Path& /*folder*/, const Entry& /*entry*/) {}
    // False when left() does nothing: the walk then need not rebuild the path of every folder
    // it climbs back into, which in a tree thousands of levels deep is most of its work.
    virtual bool wants_left() const { return true; }
    // True to have folders and links described as fully as files (size, allocation, owner,
    // device and inode of the entry itself), at the price of one more query per folder or
    // link; otherwise they carry only what the listing's type tells. On Windows the listing
    // itself tells all of it, except in a listing by name alone, where each file is asked.
    virtual bool wants_folder_facts() const { return false; }
    // An entry the walk met but could not read: a folder that could not be opened to be
    // entered (or handed over), or an entry whose facts could not be read. Only `name`, `kind`
    // (Other when unknown), `depth` and `error` are meaningful. A root that cannot be opened
    // for another reason than not being there comes here too, with `depth` 0 and `folder`
    // the folder above it.
    virtual void failed(const Path& /*folder*/, const Entry& /*entry*/) {}
};

// A folder a walk met below its root and handed over instead of entering it. On Linux it holds
// the folder open (opened without following a link), so the walk that goes on inside it never
// opens it by its path again: deep paths past the system's path limit stay reachable, and a
// folder renamed or swapped for a link meanwhile is not followed.
class HeldFolder {
  public:
    explicit HeldFolder(Path path) : m_path(std::move(path)) {}
    virtual ~HeldFolder() = default;
    // The folder's path as the walk that met it reported it.
    const Path& path() const { return m_path; }

  private:
    Path m_path;
};

// Receives the folders a walk hands over (see Descend::HandOver).
class FolderTaker {
  public:
    virtual ~FolderTaker() = default;
    virtual void take(std::unique_ptr<HeldFolder> folder) = 0;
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

    // As walk(), handing the folders the visitor answers Descend::HandOver for to `taker`.
    // A file system that cannot hand folders over enters them.
    virtual void walk_sharing(const Path& root, WalkVisitor& visitor,
                              FolderTaker& /*taker*/) const {
        walk(root, visitor);
    }
    // As walk_inside(), handing the folders the visitor answers Descend::HandOver for to
    // `taker`. A file system that cannot hand folders over enters them.
    virtual void walk_inside_sharing(const Path& folder, WalkVisitor& visitor,
                                     FolderTaker& /*taker*/) const {
        walk_inside(folder, visitor);
    }
    // Walks inside a folder that walk_sharing() or walk_held() handed over, as the walk that met
    // it would have gone on.
    virtual void walk_held(std::unique_ptr<HeldFolder> folder, WalkVisitor& visitor,
                           FolderTaker& /*taker*/) const {
        walk_inside(folder->path(), visitor);
    }
};

std::unique_ptr<FileSystem> system_file_system();

}  // namespace klarix::platform
