#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os_result.hpp"

// Single files and plain folder listings, for the duplicate finder and the shredder. Neither
// ever follows a link below the path it was given: a link is reported or refused as a link.
namespace klarix::platform {

// What an entry is in itself, never what a link points at.
enum class ItemKind : std::uint8_t {
    File,
    Folder,
    // A symbolic link, a junction or another name-surrogate reparse point (on Wine also a
    // folder link of the host, which carries the reparse attribute without a tag).
    Link,
    // Sockets, pipes and devices.
    Other,
};

// Identifies a file's data independently of its names: hard links of one file share it. On
// Linux the device and inode; on Windows the volume serial number and the file index.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t index_high = 0;
    std::uint64_t index_low = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// One entry of a folder listing.
struct FolderItem {
    std::filesystem::path::string_type name;
    ItemKind kind = ItemKind::Other;
    std::uint64_t size = 0;  // files only: the length in bytes
    // Known when the listing reports it for free (Linux); on Windows it takes opening the file,
    // which is left to File::identity() for the few files that need it.
    std::optional<FileIdentity> identity;
};

// Lists one folder in the order the file system gives, without "." and "..". The folder
// itself is followed when it is a link. nullopt when it cannot be listed (missing, not a
// folder, refused). Entries that cannot be inspected are left out.
std::optional<std::vector<FolderItem>> list_folder(const std::filesystem::path& folder);

// The path of `name` inside `folder`, built from the folder's text as given: the system's
// separator is added unless that text already ends with a separator.
std::filesystem::path join_path(const std::filesystem::path& folder,
                                const std::filesystem::path::string_type& name);

// A path given by the page as UTF-8 text, in the system's own form. Nothing when the text holds
// a U+0000: the system would end the name there and act on a different file than the one the
// text names.
std::optional<std::filesystem::path> path_from_text(std::string_view text);

// Whether `path` names a file without help from a current folder: on Linux it starts with "/";
// on Windows it is a drive path ("C:\...") or a UNC path ("\\server\share\..."), not "C:x" or
// "\x", which depend on the drive's current folder or the current drive.
bool is_absolute_path(const std::filesystem::path& path);

// The identity of the folder at `path`, following a link there as a walk of that folder would.
// Nothing when it cannot be opened or is not a folder.
std::optional<FileIdentity> folder_identity(const std::filesystem::path& path);

// The identity of the folder at `path` (followed when it is a link, as folder_identity) and of
// every folder above it as it really lies, up to the file system's root: a folder holds another
// exactly when its identity is in the other's chain, however either is spelled (links, "..",
// drive aliases, short names). Nothing when the folder cannot be opened.
std::optional<std::vector<FileIdentity>> folder_chain(const std::filesystem::path& path);

// The identity of the entry at `path` itself: a link's own, never what it points at (the
// folders on the way are followed). Nothing when it cannot be read.
std::optional<FileIdentity> entry_identity(const std::filesystem::path& path);

// The one spelling of `path` that walks and lists use, so that texts compare as the files do.
// Windows: the longest existing folder at the start of the path as the system resolves it
// (drive aliases folded onto the drive the folder lies on, short names long, "\\?\" dropped),
// followed by the rest as given. Linux: the path as given (names are bytes there, and links
// are the user's own spelling, resolved by identity where it matters).
std::filesystem::path resolved_spelling(const std::filesystem::path& path);

// The path without the separators it ends with (a drive or file system root keeps its own):
// "renders/" names whatever "renders" points at, so no check may look at that spelling.
std::filesystem::path without_trailing_separators(const std::filesystem::path& path);

struct ItemStatus {
    ItemKind kind = ItemKind::Other;
    std::uint64_t size = 0;
    // Bytes it takes on its volume (st_blocks * 512 on Linux; the length on Windows).
    std::uint64_t allocated = 0;
    // The volume it lies on (st_dev on Linux; 0 on Windows, whose walks never cross volumes).
    std::uint64_t device = 0;
};

// What is at `path`, without following a link there.
OsResult<ItemStatus> item_status(const std::filesystem::path& path);

// Deletes one file (a link itself, never its target).
OsStatus delete_file(const std::filesystem::path& path);

// An open regular file, closed when the object goes.
class File {
public:
    // Opens an existing file for reading, letting other programs read, write and delete it
    // meanwhile. A link at `path` is refused (OsError::Kind::NotRegularFile).
    static OsResult<File> open_for_reading(const std::filesystem::path& path);
    // Opens an existing file for writing, without creating or truncating it and with the same
    // sharing. A link, folder or device at `path` is refused (OsError::Kind::NotRegularFile).
    static OsResult<File> open_for_writing(const std::filesystem::path& path);
    // Opens an existing file as open_for_writing() does, every write going to its end.
    static OsResult<File> open_for_appending(const std::filesystem::path& path);

    // Takes ownership of an open handle (a file descriptor on Linux); for the platform layer.
    static File adopt(std::intptr_t handle, std::uint64_t size);

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // The file's length when it was opened.
    std::uint64_t size_at_open() const { return m_size_at_open; }
    // Reads up to out.size() bytes; 0 at the end of the file.
    OsResult<std::size_t> read(std::span<std::uint8_t> out);
    // Writes all of `data` at the current position; interrupted writes are resumed, a write
    // that accepts nothing fails with OsError::Kind::NoProgress.
    OsStatus write_all(std::span<const std::uint8_t> data);
    // Moves the position back to the start of the file.
    OsStatus rewind();
    // Forces what was written out to the storage device.
    OsStatus flush_to_device();
    OsResult<FileIdentity> identity() const;
    // How many names (hard links) the file has now.
    OsResult<std::uint64_t> link_count() const;
    // Asks the system to read ahead: the file is about to be read once from start to end.
    void expect_sequential_read();

private:
    File(std::intptr_t handle, std::uint64_t size) : m_handle(handle), m_size_at_open(size) {}
    void close();

    std::intptr_t m_handle;
    std::uint64_t m_size_at_open;
};

// An open folder, for opening many of its files by name without the system walking the whole
// path again for each of them.
class OpenFolder {
public:
    // The folder is followed when it is a link.
    static OsResult<OpenFolder> open(const std::filesystem::path& folder);
    // Opens a file that this folder's listing showed as a regular file of `listed_size` bytes,
    // for reading, with the sharing of File::open_for_reading and never through a link. The
    // system is not asked again what the file is: size_at_open() is `listed_size`, and reading
    // up to that size reads no further in whatever may have replaced the file meanwhile.
    OsResult<File> open_listed_file(const std::filesystem::path::string_type& name,
                                    std::uint64_t listed_size) const;

    OpenFolder(OpenFolder&& other) noexcept;
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder();

private:
    OpenFolder(std::filesystem::path path, std::intptr_t handle)
        : m_path(std::move(path)), m_handle(handle) {}

    std::filesystem::path m_path;
    std::intptr_t m_handle;  // -1 where the system has no use for one
};

}  // namespace klarix::platform
