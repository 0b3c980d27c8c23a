/*
 * Lists folders, tells files and folders apart by device and inode number, and opens, reads and
 * writes files through held descriptors. Opening goes from a path, or from an OpenFolder and a
 * listed name, to a File, whose methods then work on the descriptor and no longer depend on the
 * path. Calls that must cope with paths beyond PATH_MAX go through AnyLengthPath, which gives a
 * folder descriptor and the rest of the path for the *at calls. Several functions follow links and
 * others refuse or report them, so they are not interchangeable.
 */
#include "platform/files.hpp"

#include "platform/linux/long_path.hpp"
#include "platform/linux/name_text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <string>
#include <string_view>

namespace klarix::platform {
namespace {

namespace fs = std::filesystem;

OsError last_error() { return OsError::system(errno); }

ItemKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return ItemKind::File;
    if (S_ISDIR(mode)) return ItemKind::Folder;
    if (S_ISLNK(mode)) return ItemKind::Link;
    return ItemKind::Other;
}

// Inode numbers are unique only within one file system, so the device number has to be part of the
// identity.
FileIdentity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

}  // namespace

std::optional<std::vector<FolderItem>> list_folder(const fs::path& folder) {
    // The folder itself is followed (it may be a link the user named); nothing below it is.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DirHandle dir(fdopendir(fd));
    if (!dir) {
        // The DIR takes over the descriptor only when fdopendir succeeds; until then it must be
        // closed by hand.
        close(fd);
        return std::nullopt;
    }
    std::vector<FolderItem> items;
    errno = 0;
    while (const dirent* entry = readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        FolderItem item;
        item.name.assign(name);
        // Folders need no stat: the walk only enters them. Files need their size and identity,
        // and unknown types their mode.
        if (entry->d_type == DT_DIR) {
            item.kind = ItemKind::Folder;
        } else if (entry->d_type == DT_LNK) {
            item.kind = ItemKind::Link;
        } else {
            struct stat st {};
            // An entry that cannot be examined, for example because it was deleted since it was
            // read, is left out and the listing goes on.
            if (fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            item.kind = kind_of(st.st_mode);
            item.size = static_cast<std::uint64_t>(st.st_size);
            item.identity = identity_of(st);
        }
        items.push_back(std::move(item));
    }
    return items;
}

// Appends the name as text, with one slash between unless the folder is empty or already ends in
// one: "/" and "a" give "/a", "/srv" and "a" give "/srv/a". Unlike the path operator /, a name
// that starts with a slash does not replace the folder.
fs::path join_path(const fs::path& folder, const fs::path::string_type& name) {
    fs::path::string_type text = folder.native();
    if (!text.empty() && text.back() != '/') text += '/';
    text += name;
    return fs::path(std::move(text));
}

std::optional<fs::path> path_from_text(std::string_view text) {
    // System calls end a path at the first NUL, so such a text would name a different file than it
    // shows.
    if (text.find('\0') != text.npos) return std::nullopt;
    return fs::path(name_bytes_from_text(text));
}

bool is_absolute_path(const fs::path& path) { return path.native().starts_with('/'); }

// Uses stat, so a link to a folder gives the identity of the folder it leads to; entry_identity
// gives that of the link itself.
std::optional<FileIdentity> folder_identity(const fs::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return identity_of(st);
}

// The chain starts with the folder itself and goes upwards: "/srv/data" gives the identities of
// data, srv and the root, in that order.
std::optional<std::vector<FileIdentity>> folder_chain(const fs::path& path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<FileIdentity> chain;
    // ".." of a held folder is its real parent, also across mount points and whatever links
    // the path went through; the root is its own parent. The bound only stops a file system
    // that answers nonsense.
    constexpr std::size_t most_levels = 1u << 16;
    while (chain.size() < most_levels) {
        struct stat st {};
        if (fstat(fd, &st) != 0) break;
        FileIdentity identity = identity_of(st);
        // The root's parent is the root again, so the same identity twice in a row means the top
        // was reached.
        if (!chain.empty() && chain.back() == identity) break;
        chain.push_back(identity);
        int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = up;
        if (fd < 0) break;
    }
    // The descriptor is still open after every way out of the loop except a failed openat.
    if (fd >= 0) close(fd);
    if (chain.empty()) return std::nullopt;
    return chain;
}

std::optional<FileIdentity> entry_identity(const fs::path& path) {
    struct stat st {};
    AnyLengthPath at(path.native());
    if (!at.found() || fstatat(at.folder(), at.rest(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return identity_of(st);
}

fs::path resolved_spelling(const fs::path& path) { return path; }

// The first character always stays, so "/" remains the root, while "/a//" becomes "/a".
fs::path without_trailing_separators(const fs::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(std::move(text));
}

// Describes the entry itself: for a link, the kind is Link and the size is that of the link, not
// of its target.
OsResult<ItemStatus> item_status(const fs::path& path) {
    struct stat st {};
    AnyLengthPath at(path.native());
    if (!at.found() || fstatat(at.folder(), at.rest(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return last_error();
    // st_blocks counts units of 512 bytes whatever the file system's block size, so 8 blocks are
    // 4096 bytes in use. For a sparse file this is less than the size.
    return ItemStatus{kind_of(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::uint64_t>(st.st_blocks) * 512,
                      static_cast<std::uint64_t>(st.st_dev)};
}

// unlink removes a link itself and not its target, and fails on a folder.
OsStatus delete_file(const fs::path& path) {
    if (unlink(path.c_str()) != 0) return last_error();
    return os_ok();
}

namespace {

// openat(AT_FDCWD, path, flags) for a path of any length.
int open_any_length(const std::string& path, int flags) {
    int fd = -1;
    int error = 0;
    {
        AnyLengthPath at(path);
        if (!at.found()) return -1;
        fd = openat(at.folder(), at.rest(), flags);
        error = errno;
    }  // the folder is closed here, which may change errno
    errno = error;
    return fd;
}

// Opens without following a link at the last component, and makes sure what was opened is a
// regular file: a path swapped for a link or a pipe after it was checked is refused.
OsResult<File> open_regular(const std::string& path, int access) {
    // O_NONBLOCK keeps a fifo put in the file's place from blocking the open; it changes
    // nothing for regular files.
    int fd = open_any_length(path, access | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // O_NOFOLLOW reports a link as the last component with ELOOP, which is passed on as the
        // same kind of error as any other non-regular file.
        if (errno == ELOOP) return OsError{OsError::Kind::NotRegularFile, ELOOP};
        return last_error();
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        // Kept before the close, which may change errno.
        OsError error = last_error();
        ::close(fd);
        return error;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return OsError{OsError::Kind::NotRegularFile, 0};
    }
    return File::adopt(fd, static_cast<std::uint64_t>(st.st_size));
}

}  // namespace

OsResult<File> File::open_for_reading(const fs::path& path) {
    return open_regular(path.native(), O_RDONLY);
}

OsResult<File> File::open_for_writing(const fs::path& path) {
    return open_regular(path.native(), O_WRONLY);
}

OsResult<File> File::open_for_appending(const fs::path& path) {
    return open_regular(path.native(), O_WRONLY | O_APPEND);
}

void File::close() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
    m_handle = -1;
}

// May return fewer bytes than asked for; 0 for a non-empty `out` means the end of the file.
OsResult<std::size_t> File::read(std::span<std::uint8_t> out) {
    for (;;) {
        ssize_t got = ::read(static_cast<int>(m_handle), out.data(), out.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return last_error();
    }
}

OsStatus File::write_all(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        ssize_t put = ::write(static_cast<int>(m_handle), data.data(), data.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        // Without this, a write that keeps taking nothing would loop forever.
        if (put == 0) return OsError{OsError::Kind::NoProgress, 0};
        data = data.subspan(static_cast<std::size_t>(put));
    }
    return os_ok();
}

OsStatus File::rewind() {
    if (lseek(static_cast<int>(m_handle), 0, SEEK_SET) < 0) return last_error();
    return os_ok();
}

OsStatus File::flush_to_device() {
    // The length never changes while shredding, so the data alone needs to reach the device.
    if (fdatasync(static_cast<int>(m_handle)) != 0) return last_error();
    return os_ok();
}

OsResult<FileIdentity> File::identity() const {
    struct stat st {};
    if (fstat(static_cast<int>(m_handle), &st) != 0) return last_error();
    return identity_of(st);
}

OsResult<std::uint64_t> File::link_count() const {
    struct stat st {};
    if (fstat(static_cast<int>(m_handle), &st) != 0) return last_error();
    // A count above 1 means other names lead to the same contents, so overwriting them changes
    // what those names show too.
    return static_cast<std::uint64_t>(st.st_nlink);
}

void File::expect_sequential_read() {
    // Offset 0 with length 0 covers the whole file. This is only a hint to the kernel's
    // read-ahead, so its result does not matter.
    posix_fadvise(static_cast<int>(m_handle), 0, 0, POSIX_FADV_SEQUENTIAL);
}

OsResult<OpenFolder> OpenFolder::open(const fs::path& folder) {
    // O_PATH gives a descriptor that serves as a starting point for openat but cannot be used to
    // read the folder's entries.
    int fd = open_any_length(folder.native(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    return OpenFolder(folder, fd);
}

// Looks the name up in the held folder, so the right folder is used even if its path has since
// been renamed or replaced. No fstat is made: the File gets the size from the listing, which may
// be out of date if the file has changed since.
OsResult<File> OpenFolder::open_listed_file(const fs::path::string_type& name,
                                            std::uint64_t listed_size) const {
    // O_NONBLOCK: a fifo put in the file's place neither blocks the open nor the reads.
    int fd = openat(static_cast<int>(m_handle), name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP) return OsError{OsError::Kind::NotRegularFile, ELOOP};
        return last_error();
    }
    return File::adopt(fd, listed_size);
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : m_path(std::move(other.m_path)), m_handle(other.m_handle) {
    // -1 marks the source as empty, so its destructor does not close the descriptor that now
    // belongs here.
    other.m_handle = -1;
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    if (this != &other) {
        if (m_handle >= 0) ::close(static_cast<int>(m_handle));
        m_path = std::move(other.m_path);
        m_handle = other.m_handle;
        other.m_handle = -1;
    }
    return *this;
}

OpenFolder::~OpenFolder() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

// Opens the front of a too long path piece by piece until the rest fits one call, and sets
// `offset` to where that rest starts; it may still hold several components. Returns AT_FDCWD when
// the path was short enough from the start, else a descriptor the caller must close, or -1 with
// errno set. AT_FDCWD is negative too, so failure has to be tested as -1.
int folder_before_last_piece(const std::string& path, std::size_t& offset) {
    int base = AT_FDCWD;
    offset = 0;
    while (path.size() - offset >= PATH_MAX) {
        // PATH_MAX counts the closing NUL, so a piece has at most PATH_MAX - 1 characters. With
        // 4096, a path of 5000 characters whose last slash in the window is at 4090 is opened up
        // to there; offset becomes 4091 and the remaining 909 characters end the loop.
        std::string_view window = std::string_view(path).substr(offset, PATH_MAX - 1);
        auto slash = window.rfind('/');
        // Without a slash past the first character there is no front piece to cut off, so the path
        // cannot be shortened.
        if (slash == std::string_view::npos || slash == 0) {
            if (base != AT_FDCWD) ::close(base);
            errno = ENAMETOOLONG;
            return -1;
        }
        std::string piece(window.substr(0, slash));
        int next = openat(base, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        int error = errno;
        // The new folder is already open, so the one above is no longer needed; at most one
        // descriptor is held between rounds.
        if (base != AT_FDCWD) ::close(base);
        if (next < 0) {
            errno = error;
            return -1;
        }
        base = next;
        offset += slash + 1;
    }
    return base;
}

}  // namespace klarix::platform
