#include "platform/trash_restore.hpp"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/trash.hpp"
#include "platform/linux/walk_fd.hpp"

namespace klarix::platform {
namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// No info file of a Trash is longer; a longer one is not read.
constexpr off_t longest_info = 64 * 1024;

bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= NAME_MAX &&
           name.find('/') == std::string_view::npos;
}

// The folders of an absolute path, from the top; nothing when it is not absolute or takes a
// "." or ".." step (a record that names a place by climbing is not followed anywhere).
std::optional<std::vector<std::string>> steps_of(std::string_view path) {
    if (!path.starts_with('/')) return std::nullopt;
    std::vector<std::string> steps;
    std::size_t at = 1;
    while (at <= path.size()) {
        std::size_t end = std::min(path.find('/', at), path.size());
        std::string_view step = path.substr(at, end - at);
        at = end + 1;
        if (step.empty()) continue;
        if (!plain_name(step)) return std::nullopt;
        steps.emplace_back(step);
    }
    if (steps.empty()) return std::nullopt;
    return steps;
}

// A folder a restored file may pass through or land in: the user's own or the system's, and one
// in which nobody else may rename or remove what is the user's, because nobody else may write
// to it or because it has the sticky bit (as /tmp: others may add their own entries there, but
// not touch ours). A folder of another user, such as a name in a shared temporary folder that
// someone else took after the clean, is never entered: its owner could take the file away or
// read it. A folder writable by its group counts as the user's alone when the group is the
// user's own (the private group each user gets on Debian and its kin).
bool folder_fit(const struct stat& st, uid_t user, gid_t group) {
    if (!S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != user && st.st_uid != 0) return false;
    if ((st.st_mode & S_ISVTX) != 0) return true;
    if ((st.st_mode & S_IWOTH) != 0) return false;
    return (st.st_mode & S_IWGRP) == 0 || st.st_gid == group;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::int64_t modified_of(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The Path= and DeletionDate= of an info file, Path= unescaped; nothing when it cannot be read
// as one.
struct InfoFile {
    std::string path;
    std::string deleted;
};
std::optional<InfoFile> read_info(int info_folder, const std::string& name) {
    UniqueFd fd(openat(info_folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > longest_info)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> keys(g_key_file_new(), &g_key_file_free);
    if (!g_key_file_load_from_data(keys.get(), text.data(), text.size(), G_KEY_FILE_NONE,
                                   nullptr))
        return std::nullopt;
    auto value = [&](const char* key) -> std::optional<std::string> {
        std::unique_ptr<char, decltype(&g_free)> found(
            g_key_file_get_string(keys.get(), "Trash Info", key, nullptr), &g_free);
        if (!found) return std::nullopt;
        return std::string(found.get());
    };
    auto path = value("Path");
    auto deleted = value("DeletionDate");
    if (!path || !deleted) return std::nullopt;
    std::unique_ptr<char, decltype(&g_free)> plain(
        g_uri_unescape_string(path->c_str(), nullptr), &g_free);
    if (!plain) return std::nullopt;
    return InfoFile{plain.get(), std::move(*deleted)};
}

// renameat2 with RENAME_NOREPLACE; where the file system does not take the flag, a hard link
// for a file (which fails where the name is taken) and a look before the rename for a folder.
int move_no_replace(int from, const char* name, int to, const char* target, bool folder) {
    if (renameat2(from, name, to, target, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (!folder) {
        if (linkat(from, name, to, target, 0) != 0) return -1;
        return unlinkat(from, name, 0);
    }
    struct stat st {};
    if (fstatat(to, target, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return renameat(from, name, to, target);
}

class FreedesktopRestore final : public TrashRestore {
  public:
    FreedesktopRestore()
        : m_user(geteuid()), m_group(getegid()), m_data_home(data_home_folder()) {}

    Restore put_back(const TrashedItem& item) override {
        const std::string& name = item.name;
        // A record written before files were known by what they are cannot tell the file the
        // clean moved from one that took its name in the Trash since.
        if (!plain_name(name) || !item.identity) return Restore::NotOurs;
        auto steps = steps_of(item.original.native());
        if (!steps) return Restore::NotOurs;
        auto kind = trash_kind(item);
        if (!kind) return Restore::NotOurs;

        // Down from the top, never through a link, to the nearest folder that still exists.
        Destination to;
        if (!walk_down(*steps, to)) return Restore::Conflict;

        Bin bin;
        if (kind->home) {
            if (!open_home_bin(bin)) return Restore::Gone;
        } else {
            // The trash at the top of the file system the path lies on now: the one a clean of
            // that path would use.
            struct stat here {};
            if (fstat(to.folder.get(), &here) != 0) return Restore::Conflict;
            auto top = top_of_file_system(to.folder.get(), here.st_dev, to.path);
            if (!top || top->path != kind->top) return Restore::NotOurs;
            if (!open_top_bin(top->handle.get(), kind->shared, bin)) return Restore::Gone;
        }

        struct stat st {};
        if (!still_the_same(bin, name, *item.identity, st)) return Restore::Gone;
        auto info = read_info(bin.info.get(), name + ".trashinfo");
        const std::string expected =
            kind->home ? item.original.native() : relative_to_top(item.original.native(), kind->top);
        if (!info || info->deleted != item.identity->deleted || info->path != expected)
            return Restore::Gone;

        if (!make_missing(*steps, to)) return Restore::Conflict;
        const std::string& last = steps->back();
        if (move_no_replace(bin.files.get(), name.c_str(), to.folder.get(), last.c_str(),
                            S_ISDIR(st.st_mode)) != 0)
            return errno == ENOENT ? Restore::Gone : Restore::Conflict;
        struct stat after {};
        if (fstatat(to.folder.get(), last.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0 ||
            !same_file(after, st)) {
            // Another entry took the name in files/ between the look and the move: it goes
            // back into the Trash, and the file is left there.
            move_no_replace(to.folder.get(), last.c_str(), bin.files.get(), name.c_str(),
                            S_ISDIR(after.st_mode));
            return Restore::Conflict;
        }
        // Its info file goes with it, as the file manager's restore does.
        std::string info_name = name + ".trashinfo";
        unlinkat(bin.info.get(), info_name.c_str(), 0);
        return Restore::Restored;
    }

  private:
    // Which trash the record names: the home trash, or the trash at the top of a file system
    // (`top`, "/" for the root), in its shared .Trash/$uid form or its own .Trash-$uid.
    struct Kind {
        bool home = false;
        std::string top;
        bool shared = false;
    };
    struct Bin {
        UniqueFd files;
        UniqueFd info;
    };
    struct Destination {
        UniqueFd folder;      // the deepest folder reached
        std::string path;     // its path
        std::size_t reached = 0;  // how many folders of the path (below "/") were reached
    };

    // The trash folder as the record names it, as one Klarix would write: any other is not ours.
    std::optional<Kind> trash_kind(const TrashedItem& item) const {
        const std::string& trash = item.trash.native();
        if (!m_data_home.empty() && trash == m_data_home + "/Trash") return Kind{true, {}, false};
        const std::string uid = std::to_string(m_user);
        const std::string own = "/.Trash-" + uid;
        const std::string shared = "/.Trash/" + uid;
        Kind kind;
        if (trash.ends_with(own)) {
            kind.top = trash.substr(0, trash.size() - own.size());
        } else if (trash.ends_with(shared)) {
            kind.top = trash.substr(0, trash.size() - shared.size());
            kind.shared = true;
        } else {
            return std::nullopt;
        }
        // The top lies above the file, named with no step that climbs.
        const std::string& original = item.original.native();
        if (kind.top.empty()) {
            kind.top = "/";
        } else if (!steps_of(kind.top) || !original.starts_with(kind.top + "/")) {
            return std::nullopt;
        }
        return kind;
    }

    static std::string relative_to_top(const std::string& path, const std::string& top) {
        return path.substr(top == "/" ? 1 : top.size() + 1);
    }

    bool walk_down(const std::vector<std::string>& steps, Destination& to) const {
        to.folder = UniqueFd(open("/", folder_flags));
        to.path = "/";
        to.reached = 0;
        struct stat st {};
        if (!to.folder || fstat(to.folder.get(), &st) != 0 || !folder_fit(st, m_user, m_group))
            return false;
        for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
            UniqueFd next(openat(to.folder.get(), steps[i].c_str(), folder_flags));
            if (!next) return errno == ENOENT;  // the rest is made; a link or a file is not passed
            if (fstat(next.get(), &st) != 0 || !folder_fit(st, m_user, m_group)) return false;
            to.folder = std::move(next);
            to.path += (to.reached == 0 ? "" : "/") + steps[i];
            ++to.reached;
        }
        return true;
    }

    // Makes the folders below the nearest existing one, the user's alone.
    bool make_missing(const std::vector<std::string>& steps, Destination& to) const {
        for (std::size_t i = to.reached; i + 1 < steps.size(); ++i) {
            if (mkdirat(to.folder.get(), steps[i].c_str(), 0700) != 0 && errno != EEXIST)
                return false;
            UniqueFd next(openat(to.folder.get(), steps[i].c_str(), folder_flags));
            struct stat st {};
            // Made meanwhile by someone else: held to the same rule as an existing one.
            if (!next || fstat(next.get(), &st) != 0 || !folder_fit(st, m_user, m_group))
                return false;
            to.folder = std::move(next);
            to.path += (to.reached == 0 ? "" : "/") + steps[i];
            ++to.reached;
        }
        return true;
    }

    bool open_home_bin(Bin& bin) const {
        // The data folder is taken as the user named it, as the clean takes it.
        UniqueFd data(open(m_data_home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!data) return false;
        UniqueFd trash = own_folder(data.get(), "Trash", m_user, false);
        return trash && open_files_and_info(trash.get(), bin);
    }

    bool open_top_bin(int top, bool shared, Bin& bin) const {
        const std::string uid = std::to_string(m_user);
        UniqueFd trash;
        if (shared) {
            UniqueFd folder(openat(top, ".Trash", folder_flags));
            struct stat st {};
            if (!folder || fstat(folder.get(), &st) != 0 || (st.st_mode & S_ISVTX) == 0)
                return false;
            trash = own_folder(folder.get(), uid.c_str(), m_user, false);
        } else {
            std::string own = ".Trash-" + uid;
            trash = own_folder(top, own.c_str(), m_user, false);
        }
        return trash && open_files_and_info(trash.get(), bin);
    }

    bool open_files_and_info(int trash, Bin& bin) const {
        bin.files = own_folder(trash, "files", m_user, false);
        bin.info = own_folder(trash, "info", m_user, false);
        return bin.files && bin.info;
    }

    // Whether files/NAME is the very file or folder the clean moved there; `st` is what it is.
    bool still_the_same(const Bin& bin, const std::string& name, const TrashedIdentity& identity,
                        struct stat& st) const {
        if (fstatat(bin.files.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (st.st_uid != m_user) return false;
        if (static_cast<std::uint64_t>(st.st_dev) != identity.device ||
            static_cast<std::uint64_t>(st.st_ino) != identity.inode)
            return false;
        if (S_ISDIR(st.st_mode)) return !identity.size.has_value();
        // A file's content: the same length, last changed at the same moment. (A folder's own
        // times change whenever something inside it does, which says nothing of the folder.)
        return (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && identity.size &&
               static_cast<std::uint64_t>(st.st_size) == *identity.size &&
               modified_of(st) == identity.modified;
    }

    uid_t m_user;
    gid_t m_group;
    std::string m_data_home;
};

}  // namespace

std::unique_ptr<TrashRestore> system_trash_restore() {
    return std::make_unique<FreedesktopRestore>();
}

}  // namespace klarix::platform
