#include "platform/app_files.hpp"

#include "platform/linux/long_path.hpp"
#include "platform/linux/walk_fd.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

namespace klarix::platform {
namespace fs = std::filesystem;
namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
  public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Hands the descriptor over to the caller; -1 stays behind, so the destructor closes nothing.
    int release() { return std::exchange(m_fd, -1); }

  private:
    int m_fd;
};

OsError last_error() { return OsError::system(errno); }

// A write may take only part of the bytes, so the loop drops what was written and goes on with the
// rest. A call interrupted by a signal before it wrote anything (EINTR) is simply repeated.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

WholeFile read_whole_file(const fs::path& path) {
    WholeFile result;
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        result.status = errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
        result.error = last_error();
        return result;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        result.status = ReadStatus::Failed;
        result.error = S_ISREG(st.st_mode) ? last_error() : OsError{OsError::Kind::NotRegularFile, 0};
        return result;
    }
    // Read straight into room for the length the file has now (a record of remembered digests
    // is tens of megabytes: growing a text by small appends copies it over and over), more
    // room made only if it grows meanwhile.
    std::size_t have = 0;
    result.bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    for (;;) {
        if (have == result.bytes.size()) result.bytes.resize(have + have / 2 + 16384);
        ssize_t got = ::read(fd.get(), result.bytes.data() + have, result.bytes.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result.status = ReadStatus::Failed;
            result.error = last_error();
            result.bytes.clear();
            return result;
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    result.bytes.resize(have);
    result.status = ReadStatus::Read;
    return result;
}

fs::path pending_file_name(const fs::path& path) {
    return fs::path(path.native() + ".new-" + std::to_string(::getpid()));
}

OsStatus replace_whole_file(const fs::path& path, std::string_view bytes,
                            const std::function<void()>& before_rename) {
    // The pending file lies in the target's folder because rename cannot move a file between file
    // systems.
    const fs::path pending = pending_file_name(path);
    {
        // O_NOFOLLOW: a link planted under the pending name must not redirect the write.
        Descriptor fd(::open(pending.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.get() < 0) return last_error();
        // The contents must reach the device before the rename; otherwise a power loss could leave
        // the target's name on an empty or partial file.
        if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
            OsError error = last_error();
            ::unlink(pending.c_str());
            return error;
        }
    }
    // At this point the new contents are complete on the device while the target still has its old
    // ones.
    if (before_rename) before_rename();
    if (::rename(pending.c_str(), path.c_str()) != 0) {
        OsError error = last_error();
        ::unlink(pending.c_str());
        return error;
    }
    // The rename itself is only durable once the folder's entry is written out.
    Descriptor folder(::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failure here is not reported, since the target already has its new contents.
    if (folder.get() >= 0) ::fsync(folder.get());
    return os_ok();
}

OsStatus rename_replacing(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return os_ok();
}

OsStatus rename_without_replacing(const fs::path& from, const fs::path& to) {
    // Either path may be longer than one call takes (a file put back deep in a tree).
    AnyLengthPath source(from.native());
    if (!source.found()) return last_error();
    AnyLengthPath target(to.native());
    if (!target.found()) return last_error();
    // A hard link fails when `to` exists; removing `from` then completes the move.
    if (::linkat(source.folder(), source.rest(), target.folder(), target.rest(), 0) != 0) {
        // An existing `to` gives EEXIST and returns here; only the two codes that mean "no hard
        // link possible" go on to renameat2.
        if (errno != EPERM && errno != EOPNOTSUPP) return last_error();
        // Folders, and file systems without hard links: renameat2's no-replace flag.
        if (::renameat2(source.folder(), source.rest(), target.folder(), target.rest(),
                        RENAME_NOREPLACE) != 0)
            return last_error();
        return os_ok();
    }
    // Between linkat and this call the file has both names. If the unlink fails, the error is
    // returned with `to` already in place.
    if (::unlinkat(source.folder(), source.rest(), 0) != 0) return last_error();
    return os_ok();
}

OsStatus make_folders(const fs::path& folder) {
    // Folder by folder from the root, each made where missing and opened from the one above: the
    // path may be longer than one call takes.
    const std::string& text = folder.native();
    UniqueFd at(::open(text.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at) return last_error();
    std::size_t start = 0;
    while (start < text.size()) {
        // The last piece has no slash after it, so npos is cut down to the text's size. "/a//b/"
        // gives "", "a", "", "b"; the empty pieces are skipped below.
        std::size_t end = std::min(text.find('/', start), text.size());
        const std::string piece = text.substr(start, end - start);
        start = end + 1;
        if (piece.empty() || piece == ".") continue;
        int next = ::openat(at.get(), piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            // EEXIST means another process made the folder since the first openat. The second
            // openat then opens it, or fails if the name is not a folder.
            if (::mkdirat(at.get(), piece.c_str(), 0777) != 0 && errno != EEXIST) return last_error();
            next = ::openat(at.get(), piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        if (next < 0) return last_error();
        at = UniqueFd(next);
    }
    return os_ok();
}

// Accepts a name only if it has the form pending_file_name gives, optionally followed by a dot and
// more: "list.new-4242" and "list.new-4242.x" both yield 4242. Whatever is in doubt counts as not
// abandoned.
bool pending_file_abandoned(const fs::path& file) {
    const std::string name = file.filename().native();
    auto at = name.rfind(".new-");
    if (at == std::string::npos) return false;
    const char* digits = name.c_str() + at + 5;
    char* end = nullptr;
    errno = 0;
    unsigned long long pid = std::strtoull(digits, &end, 10);
    // Zero and numbers that turn negative as a pid_t must not reach kill, where they stand for
    // process groups instead of one process.
    if (end == digits || errno != 0 || pid == 0 || pid > static_cast<unsigned long long>(INT_MAX))
        return false;
    if (*end != '\0' && *end != '.') return false;
    if (static_cast<pid_t>(pid) == ::getpid()) return false;
    // Signal 0 only asks whether the process exists; one of another user still answers EPERM.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

OsResult<std::optional<FileLock>> FileLock::take(const fs::path& path, Wait wait) {
    Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return last_error();
    const int how = LOCK_EX | (wait == Wait::No ? LOCK_NB : 0);
    while (::flock(fd.get(), how) != 0) {
        if (errno == EINTR) continue;
        // Comes up only with Wait::No: another holder has the lock, which is an empty optional and
        // not an error.
        if (errno == EWOULDBLOCK) return std::optional<FileLock>();
        return last_error();
    }
    // The lock lives as long as the open file, so the descriptor moves into the FileLock instead
    // of being closed on return.
    return std::optional<FileLock>(FileLock(fd.release()));
}

FileLock::FileLock(FileLock&& other) noexcept : m_handle(other.m_handle) { other.m_handle = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // A lock already held is let go before the other one is taken over.
        if (m_handle >= 0) ::close(static_cast<int>(m_handle));
        m_handle = other.m_handle;
        other.m_handle = -1;
    }
    return *this;
}

// Closing the only descriptor of the open file lets go of its lock.
FileLock::~FileLock() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

// Linux file names are compared byte for byte, so the text is already in its comparable form.
fs::path::string_type path_compare_form(fs::path::string_type text) { return text; }

}  // namespace klarix::platform
