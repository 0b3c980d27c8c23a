#include "platform/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/linux/walk_fd.hpp"

namespace klarix::platform {
namespace {

constexpr std::int64_t unix_epoch_in_filetime = 116444736000000000LL;

std::int64_t to_filetime(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 10000000LL + t.tv_nsec / 100 +
           unix_epoch_in_filetime;
}

void fill_from_stat(Entry& entry, const struct stat& st, uid_t user) {
    entry.reparse = S_ISLNK(st.st_mode);
    entry.kind = S_ISDIR(st.st_mode)   ? EntryKind::Folder
                 : S_ISREG(st.st_mode) ? EntryKind::File
                                       : EntryKind::Other;
    entry.size = static_cast<std::uint64_t>(st.st_size);
    entry.write_time = to_filetime(st.st_mtim);
    entry.owned_by_user = st.st_uid == user;
    entry.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Fills an entry from the listing's type and, for what the type cannot tell (size, time,
// owner of a file), one fstatat that never follows a link.
bool describe(int dir, const dirent& d, Entry& entry, uid_t user) {
    entry = Entry{};
    entry.name = d.d_name;
    if (d.d_type == DT_DIR || d.d_type == DT_LNK) {
        entry.kind = d.d_type == DT_DIR ? EntryKind::Folder : EntryKind::Other;
        entry.reparse = d.d_type == DT_LNK;
        entry.id.inode = d.d_ino;
        return true;
    }
    struct stat st {};
    if (fstatat(dir, d.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    fill_from_stat(entry, st, user);
    return true;
}

bool is_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Reads a whole folder through its handle. The names are read first and the stream closed
// before any sub-folder is entered, so a deep walk holds one descriptor per level and no
// directory stream buffers.
bool read_folder(int dir, std::vector<Entry>& out, uid_t user) {
    int copy = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    DIR* stream = fdopendir(copy);
    if (stream == nullptr) {
        close(copy);
        return false;
    }
    // Each entry is described as it is read: the order is the file system's.
    while (const dirent* d = readdir(stream)) {
        if (is_dot(d->d_name)) continue;
        Entry entry;
        if (describe(dir, *d, entry, user)) out.push_back(std::move(entry));
    }
    closedir(stream);
    return true;
}

void walk_folder(int dir, const Path& folder, WalkVisitor& visitor, uid_t user) {
    std::vector<Entry> entries;
    if (!read_folder(dir, entries, user)) return;
    for (const Entry& entry : entries) {
        Descend descend = visitor.entry(folder, entry);
        if (entry.kind != EntryKind::Folder || entry.reparse || descend != Descend::Yes) continue;
        // O_NOFOLLOW: a folder swapped for a link since it was listed is not entered.
        UniqueFd child(
            openat(dir, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child) continue;
        walk_folder(child.get(), folder / entry.name, visitor, user);
        visitor.left(folder, entry);
    }
}

class LinuxFileSystem final : public FileSystem {
  public:
    bool list(const Path& folder, const std::function<void(const Entry&)>& each) const override {
        UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir) return false;
        std::vector<Entry> entries;
        if (!read_folder(dir.get(), entries, geteuid())) return false;
        for (const Entry& entry : entries) each(entry);
        return true;
    }

    bool is_directory(const Path& path) const override {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    void walk(const Path& root, WalkVisitor& visitor) const override {
        // The root itself is followed when it is a link; nothing below it is.
        UniqueFd dir(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir) return;
        walk_folder(dir.get(), root, visitor, geteuid());
    }

    void walk_inside(const Path& folder, WalkVisitor& visitor) const override {
        UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir) return;
        walk_folder(dir.get(), folder, visitor, geteuid());
    }
};

}  // namespace

std::unique_ptr<FileSystem> system_file_system() { return std::make_unique<LinuxFileSystem>(); }

}  // namespace klarix::platform
