#include "platform/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/walk_fd.hpp"

namespace klarix::platform {
namespace {

constexpr std::int64_t unix_epoch_in_filetime = 116444736000000000LL;
// One batch of names per folder read; what readdir itself uses.
constexpr std::size_t batch_bytes = std::size_t{32} << 10;
// Folders held open on the way down, besides the root. Deeper walks give up the descriptors
// and batches of the folders furthest up and open them again on the way back, so neither
// descriptors nor memory grow with the depth of the tree.
constexpr std::size_t held_levels = 32;

FileId id_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// What a walk reads of an entry, and nothing more: the file system need not fill (and, on a
// network file system, need not fetch) what nobody looks at.
constexpr unsigned facts_wanted = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID |
                                  STATX_MTIME | STATX_CTIME | STATX_INO | STATX_SIZE | STATX_BLOCKS;
// Never a link followed, never an automount set off, and no round trip to a network server
// for figures the local cache already holds.
constexpr int facts_flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;

FileId id_of(const struct statx& st) {
    return {makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino};
}

void fill_from_statx(Entry& entry, const struct statx& st, uid_t user) {
    entry.reparse = S_ISLNK(st.stx_mode);
    entry.kind = S_ISDIR(st.stx_mode)   ? EntryKind::Folder
                 : S_ISREG(st.stx_mode) ? EntryKind::File
                                        : EntryKind::Other;
    entry.size = st.stx_size;
    entry.write_time = static_cast<std::int64_t>(st.stx_mtime.tv_sec) * 10000000LL +
                       st.stx_mtime.tv_nsec / 100 + unix_epoch_in_filetime;
    entry.modified_ns = static_cast<std::int64_t>(st.stx_mtime.tv_sec) * 1'000'000'000LL +
                        st.stx_mtime.tv_nsec;
    entry.changed_ns = static_cast<std::int64_t>(st.stx_ctime.tv_sec) * 1'000'000'000LL +
                       st.stx_ctime.tv_nsec;
    entry.owned_by_user = st.stx_uid == user;
    entry.id = id_of(st);
    entry.allocated = st.stx_blocks * 512;
    entry.links = st.stx_nlink;
}

bool is_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Fills an entry from the listing's type and, for what the type cannot tell (size, time,
// owner of a file), one statx that never follows a link.
bool describe(int dir, const dirent64& d, Entry& entry, uid_t user, bool folder_facts) {
    entry.name = d.d_name;
    entry.attributes = 0;
    entry.reparse_tag = 0;
    if ((d.d_type == DT_DIR || d.d_type == DT_LNK) && !folder_facts) {
        entry.kind = d.d_type == DT_DIR ? EntryKind::Folder : EntryKind::Other;
        entry.reparse = d.d_type == DT_LNK;
        entry.size = 0;
        entry.write_time = 0;
        entry.modified_ns = 0;
        entry.changed_ns = 0;
        entry.owned_by_user = true;
        entry.id = {0, d.d_ino};
        entry.allocated = 0;
        entry.links = 1;
        return true;
    }
    struct statx st {};
    if (statx(dir, d.d_name, facts_flags, facts_wanted, &st) != 0) {
        entry.kind = d.d_type == DT_DIR ? EntryKind::Folder : EntryKind::Other;
        return false;
    }
    fill_from_statx(entry, st, user);
    return true;
}

// Opens a folder the listing says is one, to describe it from the opened folder itself: one
// call fewer than a stat by name followed by the open that enters it. Never through a link,
// and never into another mounted file system (nor setting off an automount): a mount point
// gives nothing here and is described by name, as the walk's own answer decides whether to
// enter it.
UniqueFd open_to_describe(int dir, const dirent64& d, Entry& entry, uid_t user) {
    // A system without openat2 (older kernels, or a sandbox that refuses it) describes folders
    // by name as it does other entries.
    static std::atomic<bool> refused{false};
    if (refused.load(std::memory_order_relaxed)) return {};
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_XDEV;
    UniqueFd child(static_cast<int>(syscall(SYS_openat2, dir, d.d_name, &how, sizeof how)));
    if (!child) {
        if (errno == ENOSYS || errno == EPERM) refused.store(true, std::memory_order_relaxed);
        return {};
    }
    struct statx st {};
    if (statx(child.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, facts_wanted, &st) != 0 ||
        !S_ISDIR(st.stx_mode))
        return {};
    entry.name = d.d_name;
    entry.attributes = 0;
    entry.reparse_tag = 0;
    fill_from_statx(entry, st, user);
    return child;
}

// Reads a folder in batches through its descriptor, never the whole listing at once: a folder
// of a million names costs one batch. A batch given up (release) is read again from where it
// was left, by the position the system gave for the last name taken.
class Listing {
  public:
    // The next name, or nullptr at the end or when the folder can no longer be read.
    const dirent64* next(int fd) {
        for (;;) {
            if (m_at < m_end) {
                const auto* d = reinterpret_cast<const dirent64*>(m_batch.get() + m_at);
                m_at += d->d_reclen;
                m_resume = d->d_off;
                if (is_dot(d->d_name)) continue;
                return d;
            }
            if (m_ended) return nullptr;
            if (!m_batch) {
                m_batch = std::make_unique<char[]>(batch_bytes);
                if (m_resume != 0 && lseek(fd, m_resume, SEEK_SET) == static_cast<off_t>(-1)) {
                    m_ended = true;
                    return nullptr;
                }
            }
            ssize_t got = getdents64(fd, m_batch.get(), batch_bytes);
            if (got <= 0) {
                if (got < 0) m_error = errno;
                m_ended = true;
                release();
                return nullptr;
            }
            m_at = 0;
            m_end = static_cast<std::size_t>(got);
        }
    }
    // Gives up the batch; the next call reads on from the last name taken.
    void release() {
        m_batch.reset();
        m_at = m_end = 0;
    }
    // Why the folder could not be read to its end; 0 when it was.
    int error() const { return m_error; }
    // Nothing more is read from this folder.
    void end() {
        m_ended = true;
        release();
    }

  private:
    std::unique_ptr<char[]> m_batch;
    std::size_t m_at = 0;
    std::size_t m_end = 0;
    off_t m_resume = 0;
    bool m_ended = false;
    int m_error = 0;
};

class LinuxHeldFolder final : public HeldFolder {
  public:
    LinuxHeldFolder(Path path, UniqueFd fd, FileId id)
        : HeldFolder(std::move(path)), fd(std::move(fd)), id(id) {}
    UniqueFd fd;
    FileId id;
};

// Opens a folder below `parent` by name, never through a link, with its identity.
UniqueFd open_below(int parent, const char* name, FileId& id) {
    UniqueFd child(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!child || fstat(child.get(), &st) != 0) return {};
    id = id_of(st);
    return child;
}

// One walk: a stack of the folders on the way down, each with its listing. Only the deepest
// `held_levels` folders (and the root) keep a descriptor and a batch; the path of the current
// folder is one text changed in place.
class Walker {
  public:
    Walker(WalkVisitor& visitor, FolderTaker* taker)
        : m_visitor(visitor),
          m_taker(taker),
          m_user(geteuid()),
          m_folder_facts(visitor.wants_folder_facts()) {}

    void run(UniqueFd root, FileId root_id, const Path& root_path) {
        m_text = root_path.native();
        m_path = root_path;
        m_path_frame = 0;
        m_trailing = false;
        m_frames.push_back(Frame{std::move(root), root_id, m_text.size(), m_text.size(), {}, {}});
        m_first_held = 1;
        Entry entry;
        while (!m_frames.empty()) {
            Frame& frame = m_frames.back();
            const dirent64* d = frame.listing.next(frame.fd.get());
            if (d == nullptr) {
                if (int error = frame.listing.error(); error != 0) {
                    // The folder could not be read to its end: told as the folder that failed.
                    Entry unread;
                    unread.kind = EntryKind::Folder;
                    unread.error = error;
                    unread.depth = static_cast<std::uint32_t>(m_frames.size() - 1);
                    m_visitor.failed(folder(), unread);
                }
                leave();
                continue;
            }
            UniqueFd opened;
            if (m_folder_facts && d->d_type == DT_DIR)
                opened = open_to_describe(frame.fd.get(), *d, entry, m_user);
            if (!opened && !describe(frame.fd.get(), *d, entry, m_user, m_folder_facts)) {
                // Gone since the listing, or not readable: told, not entered.
                entry.error = errno;
                entry.name = d->d_name;
                entry.depth = static_cast<std::uint32_t>(m_frames.size() - 1);
                m_visitor.failed(folder(), entry);
                continue;
            }
            entry.depth = static_cast<std::uint32_t>(m_frames.size() - 1);
            Descend answer = m_visitor.entry(folder(), entry);
            if (entry.kind != EntryKind::Folder || entry.reparse || answer == Descend::No) continue;
            if (answer == Descend::HandOver && m_taker != nullptr) {
                hand_over(frame, entry, std::move(opened));
                continue;
            }
            enter(entry, std::move(opened));
        }
    }

  private:
    struct Frame {
        UniqueFd fd;  // closed while the folder lies above the held levels
        FileId id;
        std::size_t name_at;      // where the folder's name starts in m_text
        std::size_t text_length;  // of m_text for this folder
        Listing listing;
        Entry entered;  // the entry this folder was entered by
    };

    // The current folder's path: kept in step with the text while it can be changed cheaply
    // (a name added, the last name taken off), made again from the text only when a caller
    // needs it after climbing more than one level.
    const Path& folder() {
        const std::size_t current = m_frames.size() - 1;
        if (m_path_frame != current) {
            m_path = Path(m_text);
            m_path_frame = current;
            m_trailing = false;
        }
        return m_path;
    }

    // `opened` is the folder when it was opened to be described (its facts are the entry's).
    void hand_over(const Frame& frame, const Entry& entry, UniqueFd opened) {
        FileId id = entry.id;
        UniqueFd child =
            opened ? std::move(opened) : open_below(frame.fd.get(), entry.name.c_str(), id);
        if (!child) {
            Entry unopened = entry;
            unopened.error = errno;
            m_visitor.failed(folder(), unopened);
            return;
        }
        m_taker->take(
            std::make_unique<LinuxHeldFolder>(folder() / entry.name, std::move(child), id));
    }

    void enter(const Entry& entry, UniqueFd opened) {
        FileId id = entry.id;
        UniqueFd child = opened ? std::move(opened)
                                : open_below(m_frames.back().fd.get(), entry.name.c_str(), id);
        if (!child) {
            Entry unopened = entry;
            unopened.error = errno;
            m_visitor.failed(folder(), unopened);
            return;
        }
        const std::size_t parent = m_frames.size() - 1;
        if (!m_text.empty() && m_text.back() != '/') m_text += '/';
        const std::size_t name_at = m_text.size();
        m_text += entry.name;
        m_frames.push_back(Frame{std::move(child), id, name_at, m_text.size(), {}, entry});
        if (m_path_frame == parent) {
            m_path /= entry.name;
            m_path_frame = parent + 1;
            m_trailing = false;
        }
        // Past the held levels, the folder furthest up gives up its descriptor and batch.
        if (m_frames.size() - m_first_held > held_levels) {
            Frame& far = m_frames[m_first_held++];
            far.fd.reset();
            far.listing.release();
        }
    }

    void leave() {
        Frame child = std::move(m_frames.back());
        m_frames.pop_back();
        if (m_frames.empty()) return;
        const std::size_t parent = m_frames.size() - 1;
        if (!m_frames[parent].fd) reopen(parent, child.fd.get());
        if (m_first_held > parent) m_first_held = parent == 0 ? 1 : parent;
        m_text.resize(m_frames[parent].text_length);
        if (m_path_frame == parent + 1 && !m_trailing) {
            m_path.remove_filename();
            m_path_frame = parent;
            m_trailing = true;
        } else if (m_path_frame > parent) {
            m_path_frame = no_frame;
        }
        child.fd.reset();
        if (m_visitor.wants_left()) m_visitor.left(folder(), child.entered);
    }

    // Opens a folder that gave up its descriptor again: through ".." of the folder just left,
    // which costs one call whatever the depth, and if that is no longer the same folder (it was
    // moved meanwhile), name by name from the nearest folder still held, never through a link.
    // A folder that cannot be found again as itself is not read any further.
    void reopen(std::size_t index, int child_fd) {
        Frame& frame = m_frames[index];
        if (child_fd >= 0) {
            UniqueFd up(openat(child_fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat st {};
            if (up && fstat(up.get(), &st) == 0 && id_of(st) == frame.id) {
                frame.fd = std::move(up);
                return;
            }
        }
        std::size_t held = index;
        while (held > 0 && !m_frames[held].fd) --held;
        UniqueFd current;
        int base = m_frames[held].fd.get();
        for (std::size_t i = held + 1; i <= index; ++i) {
            const Frame& step = m_frames[i];
            std::string name = m_text.substr(step.name_at, step.text_length - step.name_at);
            FileId id;
            UniqueFd next = open_below(base, name.c_str(), id);
            if (!next || id != step.id) {
                frame.listing.end();
                return;
            }
            current = std::move(next);
            base = current.get();
        }
        frame.fd = std::move(current);
    }

    static constexpr std::size_t no_frame = static_cast<std::size_t>(-1);

    WalkVisitor& m_visitor;
    FolderTaker* m_taker;
    uid_t m_user;
    bool m_folder_facts;
    std::vector<Frame> m_frames;
    std::size_t m_first_held = 1;  // frames from here down hold their descriptor
    Path::string_type m_text;
    Path m_path;
    std::size_t m_path_frame = no_frame;  // the frame m_path names, if any
    bool m_trailing = false;              // m_path ends with a separator after a name was taken off
};

void walk_fd(UniqueFd dir, const Path& folder, WalkVisitor& visitor, FolderTaker* taker) {
    struct stat st {};
    if (!dir || fstat(dir.get(), &st) != 0) {
        // A root that is not there is simply empty; one that is there and cannot be opened
        // (no descriptors left, an I/O error, no access) is a failure the user must hear of.
        const int error = errno;
        if (error != ENOENT && error != ENOTDIR && error != ELOOP) {
            Entry root;
            root.name = folder.filename().native();
            root.kind = EntryKind::Folder;
            root.error = error;
            visitor.failed(folder.parent_path(), root);
        }
        return;
    }
    Walker(visitor, taker).run(std::move(dir), id_of(st), folder);
}

class LinuxFileSystem final : public FileSystem {
  public:
    bool list(const Path& folder, const std::function<void(const Entry&)>& each) const override {
        UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir) return false;
        const uid_t user = geteuid();
        Listing listing;
        Entry entry;
        while (const dirent64* d = listing.next(dir.get()))
            if (describe(dir.get(), *d, entry, user, false)) each(entry);
        return true;
    }

    bool is_directory(const Path& path) const override {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    void walk(const Path& root, WalkVisitor& visitor) const override {
        // The root itself is followed when it is a link; nothing below it is.
        walk_fd(UniqueFd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), root, visitor,
                nullptr);
    }

    void walk_inside(const Path& folder, WalkVisitor& visitor) const override {
        walk_fd(UniqueFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
                folder, visitor, nullptr);
    }

    void walk_sharing(const Path& root, WalkVisitor& visitor, FolderTaker& taker) const override {
        walk_fd(UniqueFd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), root, visitor,
                &taker);
    }

    void walk_inside_sharing(const Path& folder, WalkVisitor& visitor,
                             FolderTaker& taker) const override {
        walk_fd(UniqueFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
                folder, visitor, &taker);
    }

    void walk_held(std::unique_ptr<HeldFolder> folder, WalkVisitor& visitor,
                   FolderTaker& taker) const override {
        auto* held = dynamic_cast<LinuxHeldFolder*>(folder.get());
        if (held == nullptr) {
            walk_inside(folder->path(), visitor);
            return;
        }
        walk_fd(std::move(held->fd), held->path(), visitor, &taker);
    }
};

}  // namespace

std::unique_ptr<FileSystem> system_file_system() { return std::make_unique<LinuxFileSystem>(); }

}  // namespace klarix::platform
