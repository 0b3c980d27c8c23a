#include "platform/removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/walk_fd.hpp"

namespace klarix::platform {
namespace {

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

// The folders from a root down to a file's parent, held open. Consecutive files of one folder
// (the walk delivers them together) reuse the open handles. Every step below the root is
// opened with O_NOFOLLOW, so a folder swapped for a link is never passed through, and the
// handles keep pointing at the folders themselves whatever happens to their names later.
class FolderChain {
  public:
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
            m_open.clear();
            m_names.clear();
            m_folder.clear();
            m_root = root;
            m_root_fd = UniqueFd(open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        if (!m_root_fd) return false;
        // Most files share their folder with the file before them.
        if (folder != m_folder && !descend_to(folder)) return false;
        parent = m_open.empty() ? m_root_fd.get() : m_open.back().get();
        return true;
    }

  private:
    static bool plain_name(std::string_view step) {
        return !step.empty() && step != "." && step != "..";
    }

    bool descend_to(std::string_view folder) {
        std::vector<std::string_view> steps;
        for (std::size_t at = 0; at < folder.size();) {
            auto end = std::min(folder.find('/', at), folder.size());
            std::string_view step = folder.substr(at, end - at);
            at = end + 1;
            if (step.empty()) continue;  // doubled separator
            if (!plain_name(step)) return forget();
            steps.push_back(step);
        }
        std::size_t common = 0;
        while (common < m_names.size() && common < steps.size() && m_names[common] == steps[common])
            ++common;
        m_names.resize(common);
        m_open.resize(common);
        m_folder.clear();
        for (std::size_t i = common; i < steps.size(); ++i) {
            int base = i == 0 ? m_root_fd.get() : m_open[i - 1].get();
            std::string step(steps[i]);
            UniqueFd next(
                openat(base, step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next) return forget();
            m_open.push_back(std::move(next));
            m_names.push_back(std::move(step));
        }
        m_folder = folder;
        return true;
    }

    // Back to the root alone, so that the next file opens its folders afresh.
    bool forget() {
        m_open.clear();
        m_names.clear();
        m_folder.clear();
        return false;
    }

    std::string m_root;
    UniqueFd m_root_fd;
    std::string m_folder;  // the relative folder the open handles lead to
    std::vector<std::string> m_names;
    std::vector<UniqueFd> m_open;
};

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
    void operator()(void* o) const { g_object_unref(o); }
};

class LinuxRemover final : public Remover {
  public:
    LinuxRemover() : m_open_files(open_files()), m_user(geteuid()) {}

    bool delete_file(const Candidate& file) override {
        int parent = -1;
        std::string_view name;
        struct stat st {};
        if (!still_selected(file, parent, name, st)) return false;
        // The name ends the candidate's path, so it is terminated.
        return unlinkat(parent, name.data(), 0) == 0;
    }

    bool trash(std::span<const Candidate> files) override {
        bool all = true;
        for (const Candidate& file : files) all = trash_one(file) && all;
        return all;
    }

    bool exists(const Candidate& file) override {
        struct stat st {};
        return lstat(file.path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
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
    // The file at the candidate's path, reached without following any link below the root, is
    // still the regular file of ours that was selected, and no process holds it open.
    bool still_selected(const Candidate& file, int& parent, std::string_view& name,
                        struct stat& st) {
        std::string_view root(file.path.data(), file.root_length);
        if (!m_chain.open_parent(root, file.relative(), parent, name)) return false;
        if (fstatat(parent, name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (!S_ISREG(st.st_mode) || st.st_uid != m_user) return false;
        if (file.id != FileId{} && id_of(st) != file.id) return false;
        return !m_open_files.contains(id_of(st));
    }

    bool trash_one(const Candidate& file) {
        int parent = -1;
        std::string_view name;
        struct stat st {};
        if (!still_selected(file, parent, name, st)) return false;
        // GIO moves the file by its path name. Make sure that name still leads to the very file
        // checked above, not through a folder swapped for a link in the meantime.
        struct stat by_path {};
        if (stat(file.path.c_str(), &by_path) != 0 || id_of(by_path) != id_of(st)) return false;
        std::unique_ptr<GFile, GObjectUnref> target(g_file_new_for_path(file.path.c_str()));
        GError* raw = nullptr;
        bool moved = g_file_trash(target.get(), nullptr, &raw) != FALSE;
        std::unique_ptr<GError, GErrorFree> error(raw);
        return moved;
    }

    std::set<FileId> m_open_files;
    uid_t m_user;
    FolderChain m_chain;
};

}  // namespace

std::unique_ptr<Remover> system_remover() { return std::make_unique<LinuxRemover>(); }

}  // namespace klarix::platform
