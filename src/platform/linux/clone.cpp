#include "platform/clone.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/crypto.hpp"

namespace klarix::platform {
namespace {

namespace fs = std::filesystem;

// Closes a descriptor when it goes.
class Fd {
  public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }
    bool ok() const { return m_fd >= 0; }

  private:
    int m_fd;
};

ReplaceOutcome fate(ReplaceFate f, int code = 0) { return {f, code}; }
ReplaceOutcome failed() { return {ReplaceFate::Failed, errno}; }

std::int64_t modified_ms(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The copy is what the search listed, and still the file that was opened and compared.
bool as_listed(const struct stat& now, const struct stat& opened, const ListedCopy& listed) {
    if (listed.identity &&
        !(*listed.identity == FileIdentity{static_cast<std::uint64_t>(now.st_dev), 0,
                                           static_cast<std::uint64_t>(now.st_ino)}))
        return false;
    return same_file(now, opened) && S_ISREG(now.st_mode) &&
           static_cast<std::uint64_t>(now.st_size) == listed.size &&
           modified_ms(now) == listed.modified_ms && modified_ms(now) == modified_ms(opened) &&
           now.st_size == opened.st_size;
}

// Whether two open files hold the same bytes from their starts to their ends.
enum class Compare { Equal, Differs, Error };
Compare compare_bytes(int a, int b) {
    constexpr std::size_t piece = std::size_t{1} << 20;
    auto left = std::make_unique<std::uint8_t[]>(piece);
    auto right = std::make_unique<std::uint8_t[]>(piece);
    off_t offset = 0;
    for (;;) {
        auto fill = [&](int fd, std::uint8_t* out) -> ssize_t {
            std::size_t have = 0;
            while (have < piece) {
                ssize_t got =
                    ::pread(fd, out + have, piece - have, offset + static_cast<off_t>(have));
                if (got < 0) {
                    if (errno == EINTR) continue;
                    return -1;
                }
                if (got == 0) break;
                have += static_cast<std::size_t>(got);
            }
            return static_cast<ssize_t>(have);
        };
        ssize_t got_a = fill(a, left.get());
        ssize_t got_b = fill(b, right.get());
        if (got_a < 0 || got_b < 0) return Compare::Error;
        if (got_a != got_b) return Compare::Differs;
        if (std::memcmp(left.get(), right.get(), static_cast<std::size_t>(got_a)) != 0)
            return Compare::Differs;
        if (got_a == 0) return Compare::Equal;
        offset += got_a;
    }
}

// A fresh name beside the copy, made with O_EXCL so that nothing already there is touched.
std::string fresh_name() {
    std::uint8_t bytes[8] = {};
    random_bytes(bytes);
    constexpr char digits[] = "0123456789abcdef";
    std::string name = ".klarix-clone-";
    for (auto b : bytes) {
        name += digits[b >> 4];
        name += digits[b & 0x0F];
    }
    return name + ".tmp";
}

// The access list of the copy, which a plain mode does not carry, put on the new file too.
bool copy_access_list(int from, int to) {
    constexpr const char* name = "system.posix_acl_access";
    ssize_t length = fgetxattr(from, name, nullptr, 0);
    if (length < 0) return errno == ENODATA || errno == ENOTSUP;
    std::vector<char> value(static_cast<std::size_t>(length));
    length = fgetxattr(from, name, value.data(), value.size());
    if (length < 0) return false;
    return fsetxattr(to, name, value.data(), static_cast<std::size_t>(length), 0) == 0;
}

// Removes the fresh name again, whatever it holds now.
struct FreshName {
    FreshName(int in, std::string named) : folder(in), name(std::move(named)) {}
    FreshName(const FreshName&) = delete;
    FreshName& operator=(const FreshName&) = delete;
    int folder;
    std::string name;
    bool armed = true;
    ~FreshName() {
        if (armed) unlinkat(folder, name.c_str(), 0);
    }
};

bool can_clone_kind(unsigned long type) {
    constexpr unsigned long ocfs2 = 0x7461636f;
    constexpr unsigned long bcachefs = 0xca451a4e;
    return type == BTRFS_SUPER_MAGIC || type == XFS_SUPER_MAGIC || type == ocfs2 ||
           type == bcachefs;
}

}  // namespace

ReplaceOutcome replace_with_shared(const fs::path& kept_path, const ListedCopy& copy, Sharing how) {
    constexpr int read_flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    Fd kept(::open(kept_path.c_str(), read_flags));
    if (!kept.ok()) return errno == ELOOP ? fate(ReplaceFate::NotFile) : failed();
    struct stat kept_st {};
    if (fstat(kept.get(), &kept_st) != 0) return failed();
    if (!S_ISREG(kept_st.st_mode)) return fate(ReplaceFate::NotFile);

    // Everything about the copy happens relative to its folder, held open: a folder swapped for
    // a link meanwhile cannot send the new file, or the rename, anywhere else.
    fs::path folder_path = copy.path.parent_path();
    std::string name = copy.path.filename().native();
    if (name.empty() || name == "." || name == "..") return fate(ReplaceFate::NotFile);
    Fd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.ok()) return failed();
    Fd original(::openat(folder.get(), name.c_str(), read_flags));
    if (!original.ok()) {
        if (errno == ELOOP) return fate(ReplaceFate::NotFile);
        return errno == ENOENT ? fate(ReplaceFate::Changed) : failed();
    }
    struct stat copy_st {};
    if (fstat(original.get(), &copy_st) != 0) return failed();
    if (!S_ISREG(copy_st.st_mode)) return fate(ReplaceFate::NotFile);
    if (same_file(copy_st, kept_st)) return fate(ReplaceFate::NotFile);
    if (copy_st.st_dev != kept_st.st_dev) return fate(ReplaceFate::OtherFileSystem);
    if (!as_listed(copy_st, copy_st, copy)) return fate(ReplaceFate::Changed);
    if (copy_st.st_nlink > 1) return fate(ReplaceFate::OtherNames);

    // Once more right before: the two must hold the same bytes now, not only at the search.
    switch (compare_bytes(kept.get(), original.get())) {
        case Compare::Equal:
            break;
        case Compare::Differs:
            return fate(ReplaceFate::Differs);
        case Compare::Error:
            return failed();
    }

    std::optional<FreshName> fresh;
    if (how == Sharing::Clone) {
        Fd made;
        for (int attempt = 0; attempt < 8 && !made.ok(); ++attempt) {
            std::string candidate = fresh_name();
            made = Fd(::openat(folder.get(), candidate.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (made.ok())
                fresh.emplace(folder.get(), candidate);
            else if (errno != EEXIST)
                return failed();
        }
        if (!made.ok()) return failed();
        if (ioctl(made.get(), FICLONE, kept.get()) != 0) {
            int code = errno;
            if (code == EXDEV) return fate(ReplaceFate::OtherFileSystem, code);
            // EINVAL: the file system clones, but not these files (Btrfs with copy-on-write
            // turned off for one of them, say).
            if (code == EOPNOTSUPP || code == ENOTTY || code == ENOSYS || code == EINVAL)
                return fate(ReplaceFate::NotSupported, code);
            return fate(ReplaceFate::Failed, code);
        }
        // The clone is checked as the file it is, read back through its own descriptor, against
        // the copy it is to stand for: were the kept file written to since the comparison, the
        // clone would hold its new bytes, and the copy's own would be lost.
        Fd back(::openat(folder.get(), fresh->name.c_str(), read_flags));
        if (!back.ok()) return failed();
        switch (compare_bytes(original.get(), back.get())) {
            case Compare::Equal:
                break;
            case Compare::Differs:
                return fate(ReplaceFate::Differs);
            case Compare::Error:
                return failed();
        }
        // Owner first: changing it clears the set-id bits the mode then puts back.
        if (fchown(made.get(), copy_st.st_uid, copy_st.st_gid) != 0) return failed();
        if (fchmod(made.get(), copy_st.st_mode & 07777) != 0) return failed();
        if (!copy_access_list(original.get(), made.get())) return failed();
        const struct timespec times[2] = {copy_st.st_atim, copy_st.st_mtim};
        if (futimens(made.get(), times) != 0) return failed();
    } else {
        // A hard link is the kept file itself: it keeps the kept file's owner, mode and times.
        for (int attempt = 0; attempt < 8 && !fresh; ++attempt) {
            std::string candidate = fresh_name();
            std::string self = "/proc/self/fd/" + std::to_string(kept.get());
            if (linkat(AT_FDCWD, self.c_str(), folder.get(), candidate.c_str(),
                       AT_SYMLINK_FOLLOW) == 0)
                fresh.emplace(folder.get(), candidate);
            else if (errno != EEXIST)
                return failed();
        }
        if (!fresh) return failed();
        struct stat linked {};
        if (fstatat(folder.get(), fresh->name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0)
            return failed();
        if (!same_file(linked, kept_st)) return fate(ReplaceFate::Changed);
    }

    // Nor may the kept file have been written to meanwhile (a hard link is that very file).
    struct stat kept_now {};
    if (fstat(kept.get(), &kept_now) != 0) return failed();
    if (kept_now.st_size != kept_st.st_size || modified_ms(kept_now) != modified_ms(kept_st) ||
        kept_now.st_mtim.tv_nsec != kept_st.st_mtim.tv_nsec)
        return fate(ReplaceFate::Changed);

    // The copy must still be the file listed and compared. Exchanging the two names and then
    // looking at what went out leaves no moment in which another file could be replaced; a file
    // system without exchange gets the check and a plain rename right after it.
    if (renameat2(folder.get(), fresh->name.c_str(), folder.get(), name.c_str(), RENAME_EXCHANGE) ==
        0) {
        struct stat out {};
        bool fine = fstatat(folder.get(), fresh->name.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 &&
                    as_listed(out, copy_st, copy);
        if (!fine) {
            // Put back what was there; the fresh file then goes with the fresh name.
            if (renameat2(folder.get(), fresh->name.c_str(), folder.get(), name.c_str(),
                          RENAME_EXCHANGE) != 0)
                fresh->armed = false;  // both names hold something: leave them be
            return fate(ReplaceFate::Changed);
        }
        // What now holds the fresh name is the old copy, equal to the kept file: it goes.
        return fate(ReplaceFate::Replaced);
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return failed();
    struct stat now {};
    if (fstatat(folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !as_listed(now, copy_st, copy))
        return fate(ReplaceFate::Changed);
    if (renameat(folder.get(), fresh->name.c_str(), folder.get(), name.c_str()) != 0)
        return failed();
    fresh->armed = false;
    return fate(ReplaceFate::Replaced);
}

bool can_clone_on(const fs::path& path) {
    struct statfs info {};
    if (statfs(path.c_str(), &info) != 0) return false;
    return can_clone_kind(static_cast<unsigned long>(info.f_type));
}

OsResult<std::uint64_t> settled_free_bytes(const fs::path& path) {
    Fd at(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!at.ok()) at = Fd(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at.ok()) return OsError::system(errno);
    // Btrfs counts blocks of removed files as free only once the transaction that removed them
    // is on disk, and XFS frees a removed file's blocks in the background a moment later: the
    // figure is read again until it holds still (a fifth of a second at most).
    std::optional<std::uint64_t> last;
    for (int round = 0; round < 10; ++round) {
        (void)syncfs(at.get());
        struct statvfs info {};
        if (fstatvfs(at.get(), &info) != 0) return OsError::system(errno);
        std::uint64_t now = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
        if (last && *last == now) break;
        last = now;
        usleep(20000);
    }
    return *last;
}

}  // namespace klarix::platform
