#include "platform/removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/linux/trash.hpp"
#include "platform/linux/walk_fd.hpp"

namespace klarix::platform {
namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

FileId id_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// A directory stream over a copy of `dir`, so the caller keeps its own handle.
DIR* stream_of(int dir) {
    int copy = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    DIR* stream = fdopendir(copy);
    if (stream == nullptr) close(copy);
    return stream;
}

// Every file some process holds open, by device and inode: the targets of the links in
// /proc/*/fd. Read once per remover, not per file. Processes we may not look into are missed;
// there is nothing better to know about them.
std::set<FileId> open_files() {
    std::set<FileId> files;
    UniqueFd proc(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc) return files;
    DIR* processes = stream_of(proc.get());
    if (processes == nullptr) return files;
    while (const dirent* p = readdir(processes)) {
        if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
        std::string fd_dir = std::string(p->d_name) + "/fd";
        UniqueFd fds(openat(proc.get(), fd_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fds) continue;  // gone, or not ours to read
        DIR* list = stream_of(fds.get());
        if (list == nullptr) continue;
        while (const dirent* f = readdir(list)) {
            if (f->d_name[0] == '.') continue;
            struct stat st {};
            // stat follows the fd link to the open file itself.
            if (fstatat(fds.get(), f->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
                files.insert(id_of(st));
        }
        closedir(list);
    }
    closedir(processes);
    return files;
}

// The folders from a root down to a file's parent. Consecutive files of one folder (the walk
// delivers them together) reuse the open handles. Every step below the root is opened with
// O_NOFOLLOW, so a folder swapped for a link is never passed through, and the handles keep
// pointing at the folders themselves whatever happens to their names later.
//
// A chain may be far deeper than a path may be long and than a process may hold descriptors:
// it keeps the name and identity of every folder on the way (a few bytes per level) but holds
// handles only for the root and the deepest `held_limit` folders. Climbing above the held
// ones goes through "..", and each folder reached so must be the very folder (device and
// inode) that was passed on the way down; otherwise the chain starts again from the root.
class FolderChain {
  public:
    static constexpr std::size_t held_limit = 64;

    // The handle of the parent of `relative` (a path below `root`) and the name of the entry
    // in it; false when a step is not a plain name or cannot be opened.
    bool open_parent(std::string_view root, std::string_view relative, int& parent,
                     std::string_view& name) {
        auto slash = relative.rfind('/');
        std::string_view folder =
            slash == relative.npos ? std::string_view() : relative.substr(0, slash);
        name = relative.substr(slash == relative.npos ? 0 : slash + 1);
        if (!plain_name(name)) return false;

        if (!m_root_fd || m_root != root) {
            forget();
            m_root = root;
            m_root_fd = UniqueFd(open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        if (!m_root_fd) return false;
        // Most files share their folder with the file before them.
        if (!m_valid || folder != m_folder) {
            if (!descend_to(folder)) return false;
        }
        parent = m_levels.empty() ? m_root_fd.get() : m_levels.back().handle.get();
        return true;
    }

    // The root's path, as the chain was last opened with.
    const std::string& root() const { return m_root; }

  private:
    struct Level {
        std::string name;
        dev_t device;
        ino_t inode;
        UniqueFd handle;  // held for the deepest levels only
    };

    static bool plain_name(std::string_view step) {
        return !step.empty() && step != "." && step != "..";
    }

    bool descend_to(std::string_view folder) {
        m_valid = false;
        // Compare the steps with the chain's names as they are read, without a list of them.
        std::size_t common = 0;
        std::size_t at = 0;
        auto next_step = [&](std::string_view& step) {
            while (at < folder.size()) {
                auto end = std::min(folder.find('/', at), folder.size());
                step = folder.substr(at, end - at);
                at = end + 1;
                if (!step.empty()) return true;  // a doubled separator names nothing
            }
            return false;
        };
        std::string_view step;
        bool more = next_step(step);
        while (more && common < m_levels.size() && m_levels[common].name == step) {
            ++common;
            more = next_step(step);
        }
        if (!climb_to(common)) {
            // The chain above its held handles has changed: start again from the root.
            forget_levels();
            common = 0;
            at = 0;
            more = next_step(step);
        }
        m_levels.resize(common);
        m_held_from = std::min(m_held_from, m_levels.size());
        for (; more; more = next_step(step)) {
            if (!plain_name(step)) return forget_levels();
            int base = m_levels.empty() ? m_root_fd.get() : m_levels.back().handle.get();
            std::string name(step);
            UniqueFd next(openat(base, name.c_str(), folder_flags));
            struct stat st {};
            if (!next || fstat(next.get(), &st) != 0) return forget_levels();
            m_levels.push_back({std::move(name), st.st_dev, st.st_ino, std::move(next)});
            // Let go of the shallowest held handle beyond the limit.
            if (m_levels.size() - m_held_from > held_limit) m_levels[m_held_from++].handle.reset();
        }
        m_folder = folder;
        m_valid = true;
        return true;
    }

    // Makes the first `count` levels end in a held handle (the root always is one), reopening
    // the levels above the held ones through "..". False when a folder so reached is not the
    // one passed on the way down.
    bool climb_to(std::size_t count) {
        if (count == 0 || m_held_from < count) return true;
        if (m_held_from >= m_levels.size()) return false;  // nothing held to climb from
        while (m_held_from >= count) {
            Level& below = m_levels[m_held_from];
            Level& above = m_levels[m_held_from - 1];
            UniqueFd up(openat(below.handle.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat st {};
            if (!up || fstat(up.get(), &st) != 0 || st.st_dev != above.device ||
                st.st_ino != above.inode)
                return false;
            above.handle = std::move(up);
            // Levels below `count` go anyway; holding them would grow with the climb.
            below.handle.reset();
            --m_held_from;
        }
        return true;
    }

    bool forget_levels() {
        m_levels.clear();
        m_held_from = 0;
        m_folder.clear();
        m_valid = false;
        return false;
    }

    // Back to nothing, so that the next file opens the root and its folders afresh.
    void forget() {
        forget_levels();
        m_root.clear();
        m_root_fd.reset();
    }

    std::string m_root;
    UniqueFd m_root_fd;
    std::string m_folder;  // the relative folder the levels lead to, when m_valid
    bool m_valid = false;
    std::vector<Level> m_levels;
    std::size_t m_held_from = 0;  // levels before this index hold no handle
};

class LinuxRemover final : public Remover {
  public:
    explicit LinuxRemover(Owners owners)
        : m_open_files(open_files()), m_user(geteuid()), m_any_owner(owners == Owners::Anyone) {}

    Fate delete_file(const Candidate& file) override {
        int parent = -1;
        std::string_view name;
        struct stat st {};
        if (Fate fate = still_selected(file, parent, name, st); fate != Fate::Removed) return fate;
        // The name ends the candidate's path, so it is terminated.
        if (unlinkat(parent, name.data(), 0) == 0) return Fate::Removed;
        return fate_of_unlink(errno);
    }

    // Each file's Trash record is a new file in info/, which costs about as much as the move
    // itself. A second thread writes the records of the batch ahead while this one checks and
    // moves the files one by one, each right after its own check, in the batch's order; a
    // record whose file then stays is removed again.
    void trash(std::span<const Candidate> files, std::span<TrashOutcome> outcomes) override {
        if (files.empty()) return;
        std::size_t first = 0;
        // A file system whose trash is not open yet: its first file goes alone, as the opening
        // climbs from the file's folder.
        if (m_trash.known_bin(files[0].id.device) == nullptr) {
            outcomes[0] = trash_one(files[0]);
            first = 1;
        }
        if (files.size() - first < 2) {
            for (std::size_t i = first; i < files.size(); ++i) outcomes[i] = trash_one(files[i]);
            return;
        }
        const std::size_t count = files.size();
        m_originals.resize(count);
        m_claims.assign(count, {});
        // Read by the second thread through these only: this one may open other trashes meanwhile.
        using BinRef = decltype(m_trash.known_bin(0));
        std::vector<BinRef> bins(count, nullptr);
        for (std::size_t i = first; i < count; ++i) {
            m_originals[i] = original_of(files[i]);
            if (files[i].id != FileId{} && !m_originals[i].empty())
                bins[i] = m_trash.known_bin(files[i].id.device);
        }
        std::atomic<std::size_t> claimed{first};
        auto write_records = [&] {
            FreedesktopTrash::DateText date;
            for (std::size_t i = first; i < count; ++i) {
                if (bins[i] != nullptr)
                    m_claims[i] = m_trash.claim(*bins[i], name_of(files[i]), m_originals[i], date);
                claimed.store(i + 1, std::memory_order_release);
                claimed.notify_one();
            }
        };
        std::optional<std::jthread> writer;
        try {
            writer.emplace(write_records);
        } catch (const std::system_error&) {
            write_records();  // no thread to spare: the records first, on this one
        }
        for (std::size_t i = first; i < count; ++i) {
            for (std::size_t seen = claimed.load(std::memory_order_acquire); seen <= i;
                 seen = claimed.load(std::memory_order_acquire))
                claimed.wait(seen, std::memory_order_acquire);
            outcomes[i] = trash_claimed(files[i], m_originals[i], m_claims[i]);
        }
    }

    void trash_whole(std::span<const Candidate> entries,
                     std::span<TrashOutcome> outcomes) override {
        for (std::size_t i = 0; i < entries.size(); ++i) outcomes[i] = trash_entry(entries[i]);
    }

    bool exists(const Candidate& file) override {
        int parent = -1;
        std::string_view name;
        std::string_view root(file.path.data(), file.root_length);
        // A folder on the way that cannot be reached any more holds nothing of the root.
        if (!m_chain.open_parent(root, file.relative(), parent, name)) return errno != ENOENT;
        struct stat st {};
        return fstatat(parent, name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
    }

    void remove_empty_folder(const Path& root, const Path& path) override {
        Candidate folder = Candidate::at(root, path.native(), 0, {});
        int parent = -1;
        std::string_view name;
        if (!m_chain.open_parent(root.native(), folder.relative(), parent, name)) return;
        // Refused unless empty; a link by that name is not a folder and is refused too.
        unlinkat(parent, name.data(), AT_REMOVEDIR);
    }

  private:
    static Fate fate_of_unlink(int error) {
        switch (error) {
            case ENOENT:
            case ENOTDIR:
                return Fate::Changed;
            case EBUSY:
            case ETXTBSY:
                return Fate::InUse;
            default:
                return Fate::Denied;
        }
    }

    // Whether the file at the candidate's path, reached without following any link below the
    // root, is still the regular file of ours that was selected, with no other name, and held
    // open by no process: Fate::Removed when it may go, otherwise why not.
    Fate still_selected(const Candidate& file, int& parent, std::string_view& name,
                        struct stat& st) {
        std::string_view root(file.path.data(), file.root_length);
        if (!m_chain.open_parent(root, file.relative(), parent, name)) return Fate::Changed;
        if (fstatat(parent, name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Fate::Changed;
        if (!S_ISREG(st.st_mode) || (!m_any_owner && st.st_uid != m_user)) return Fate::Changed;
        if (file.id != FileId{} && id_of(st) != file.id) return Fate::Changed;
        // A second name keeps the data alive: removing this one would free nothing, and the
        // other name may lie anywhere.
        if (st.st_nlink > 1) return Fate::Changed;
        if (m_open_files.contains(id_of(st))) return Fate::InUse;
        return Fate::Removed;
    }

    TrashOutcome trash_one(const Candidate& file) {
        int parent = -1;
        std::string_view name;
        struct stat st {};
        if (Fate fate = still_selected(file, parent, name, st); fate != Fate::Removed)
            return {fate, {}};
        std::string original = original_of(file);
        if (original.empty()) return {Fate::NoTrash, {}};
        return m_trash.move(parent, name.data(), st, original);
    }

    // Checks the file right before its move, as trash_one does, and moves it under the name
    // its record claimed ahead (or claims one now, where none was).
    TrashOutcome trash_claimed(const Candidate& file, const std::string& original,
                               const FreedesktopTrash::Claim& claim) {
        int parent = -1;
        std::string_view name;
        struct stat st {};
        Fate fate = still_selected(file, parent, name, st);
        if (fate != Fate::Removed || original.empty()) {
            m_trash.release(claim);
            return {fate != Fate::Removed ? fate : Fate::NoTrash, {}};
        }
        return m_trash.complete(parent, name.data(), st, original, claim);
    }

    // The file's true absolute path, for its trash record: its root's true path and the path
    // below it. Empty when the root has none.
    std::string original_of(const Candidate& file) {
        std::string original = true_root(std::string(file.path.data(), file.root_length));
        if (original.empty()) return original;
        if (original.back() != '/') original += '/';
        original += file.relative();
        return original;
    }

    static std::string_view name_of(const Candidate& file) {
        auto relative = file.relative();
        auto slash = relative.rfind('/');
        return slash == relative.npos ? relative : relative.substr(slash + 1);
    }

    // A file or a folder the user named, moved as it is: a folder goes with everything in it,
    // in one rename, so nothing inside it is looked at. A file some process holds open stays,
    // as in a clean; a second name of a file does not stop the move, which frees nothing but
    // loses nothing either.
    TrashOutcome trash_entry(const Candidate& entry) {
        int parent = -1;
        std::string_view name;
        std::string_view root(entry.path.data(), entry.root_length);
        if (!m_chain.open_parent(root, entry.relative(), parent, name)) return {Fate::Changed, {}};
        struct stat st {};
        if (fstatat(parent, name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {Fate::Changed, {}};
        // A link goes as itself: the rename below never looks at what it points to.
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
            return {Fate::Changed, {}};
        if (entry.id != FileId{} && id_of(st) != entry.id) return {Fate::Changed, {}};
        if (st.st_uid != m_user) return {Fate::Denied, {}};
        if (S_ISREG(st.st_mode) && m_open_files.contains(id_of(st))) return {Fate::InUse, {}};
        std::string original = true_root(m_chain.root());
        if (original.empty()) return {Fate::NoTrash, {}};
        if (original.back() != '/') original += '/';
        original += entry.relative();
        return m_trash.move(parent, name.data(), st, original);
    }

    // The root without links, "." or ".." on the way, as the trash record must name the
    // file's true place. The walk followed the root when it is a link, and so does this.
    const std::string& true_root(const std::string& root) {
        if (root != m_true_root_of) {
            m_true_root_of = root;
            std::unique_ptr<char, decltype(&std::free)> real(realpath(root.c_str(), nullptr),
                                                             &std::free);
            m_true_root = real ? std::string(real.get()) : std::string();
        }
        return m_true_root;
    }

    std::set<FileId> m_open_files;
    uid_t m_user;
    bool m_any_owner;
    FolderChain m_chain;
    FreedesktopTrash m_trash;
    // A batch's true paths and claimed records, kept between batches to reuse their room.
    std::vector<std::string> m_originals;
    std::vector<FreedesktopTrash::Claim> m_claims;
    std::string m_true_root_of;
    std::string m_true_root;
};

}  // namespace

std::unique_ptr<Remover> system_remover() { return system_remover_for(Owners::CurrentUser); }

std::unique_ptr<Remover> system_remover_for(Owners owners) {
    return std::make_unique<LinuxRemover>(owners);
}

bool trash_available(const Path& folder) {
    // The folder itself is followed when it is a link, as a walk of it would be.
    UniqueFd handle(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle) return false;
    std::unique_ptr<char, decltype(&std::free)> real(realpath(folder.c_str(), nullptr), &std::free);
    if (!real) return false;
    FreedesktopTrash trash;
    return trash.available(handle.get(), real.get());
}

}  // namespace klarix::platform
