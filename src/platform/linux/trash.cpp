#include "platform/linux/trash.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixmounts.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>

namespace klarix::platform {
namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A name for files/ is at most this long, so that the record's name (NAME.trashinfo) and a
// numbered variant (NAME.N) both still fit the 255 bytes of a file name.
constexpr std::size_t longest_trash_name = 255 - 10 - 21;

std::string parent_of(std::string_view path) {
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

// `path` with its last `count` components taken off; nullopt when it has fewer.
std::optional<std::string> strip_components(std::string path, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (path == "/" || path.empty()) return std::nullopt;
        path = parent_of(path);
    }
    return path;
}

// The Trash's own form of a path: URL-style escaping, '/' kept as it is.
std::string escaped(const std::string& path) {
    std::unique_ptr<char, decltype(&g_free)> text(g_uri_escape_string(path.c_str(), "/", FALSE),
                                                  &g_free);
    return text ? std::string(text.get()) : std::string();
}

// A file name cut to `limit` bytes without splitting a UTF-8 sequence.
std::string shortened(std::string_view name, std::size_t limit) {
    if (name.size() <= limit) return std::string(name);
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return std::string(name.substr(0, end));
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Whether the system would have us keep files of the file system mounted at `top` out of any
// trash: mounts the system keeps for itself (tmpfs, proc, overlay and their kind, and system
// folders such as /, /usr or /tmp), read-only ones, and what is not a mount point at all.
// GIO draws this line for its own trash; asking it keeps the two in agreement.
bool mount_takes_trash(const std::string& top) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GUnixMountEntry* mount = g_unix_mount_at(top.c_str(), nullptr);
    if (mount == nullptr) return false;
    bool usable = !g_unix_mount_is_system_internal(mount) && !g_unix_mount_is_readonly(mount);
    g_unix_mount_free(mount);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return usable;
}

Fate fate_of_rename(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return Fate::Changed;
        case EBUSY:
        case ETXTBSY:
            return Fate::InUse;
        case EROFS:
        case EXDEV:
            return Fate::NoTrash;
        default:
            return Fate::Denied;
    }
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// renameat2 with RENAME_NOREPLACE; where the file system does not support the flag, a look
// before the plain rename (the target folder is the user's own trash).
int rename_no_replace(int from, const char* name, int to, const char* target) {
    if (renameat2(from, name, to, target, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    struct stat st {};
    if (fstatat(to, target, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return renameat(from, name, to, target);
}

// A record of info/ with no file in files/ is an orphan once it is this old: every program
// writes the record right before its move.
constexpr auto orphan_after = std::chrono::hours(1);

}  // namespace

std::string data_home_folder() {
    std::string folder;
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') {
        folder = data;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        folder = std::string(home) + "/.local/share";
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

UniqueFd own_folder(int base, const char* name, uid_t user, bool create) {
    if (create && mkdirat(base, name, 0700) != 0 && errno != EEXIST) return {};
    UniqueFd folder(openat(base, name, folder_flags));
    if (!folder) return {};
    struct stat st {};
    if (fstat(folder.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user) return {};
    return folder;
}

std::optional<TopDir> top_of_file_system(int folder, dev_t device, std::string_view folder_path) {
    // Climb through ".." from the held folder until the next step would leave its file system:
    // the last folder reached is the top of the mount, however the names above have changed.
    UniqueFd current(fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!current) return std::nullopt;
    struct stat here {};
    if (fstat(current.get(), &here) != 0 || here.st_dev != device) return std::nullopt;
    std::size_t steps = 0;
    for (;;) {
        UniqueFd up(openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!up) return std::nullopt;
        struct stat above {};
        if (fstat(up.get(), &above) != 0) return std::nullopt;
        if (above.st_dev != device || same_file(above, here)) break;
        current = std::move(up);
        here = above;
        ++steps;
    }
    auto path = strip_components(std::string(folder_path), steps);
    if (!path) return std::nullopt;
    return TopDir{std::move(current), std::move(*path)};
}

FreedesktopTrash::FreedesktopTrash() : m_data_home(data_home_folder()), m_user(geteuid()) {}

dev_t FreedesktopTrash::home_device() {
    if (!m_home_device) {
        // The data folder may not exist yet; it will be made on the file system of its nearest
        // existing parent.
        m_home_device = static_cast<dev_t>(-1);
        for (std::string folder = m_data_home; !folder.empty(); folder = parent_of(folder)) {
            struct stat st {};
            if (stat(folder.c_str(), &st) == 0) {
                m_home_device = st.st_dev;
                break;
            }
            if (folder == "/") break;
        }
    }
    return *m_home_device;
}

FreedesktopTrash::Bin FreedesktopTrash::open_home_bin() {
    Bin bin;
    if (m_data_home.empty()) return bin;
    if (g_mkdir_with_parents(m_data_home.c_str(), 0700) != 0) return bin;
    UniqueFd data(open(m_data_home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!data) return bin;
    UniqueFd trash = own_folder(data.get(), "Trash", m_user, true);
    if (!trash) return bin;
    bin.files = own_folder(trash.get(), "files", m_user, true);
    bin.info = own_folder(trash.get(), "info", m_user, true);
    bin.folder = m_data_home + "/Trash";
    bin.usable = bin.files && bin.info;
    return bin;
}

FreedesktopTrash::Bin FreedesktopTrash::open_top_bin(int parent, dev_t device,
                                                     std::string_view folder_path) {
    Bin bin;
    auto top = top_of_file_system(parent, device, folder_path);
    if (!top || !mount_takes_trash(top->path)) return bin;
    std::string user = std::to_string(m_user);
    std::string base = top->path == "/" ? std::string() : top->path;

    // $topdir/.Trash/$uid, when the administrator made .Trash: a real folder (not a link) with
    // the sticky bit. Anything else there is not used, and .Trash-$uid is.
    UniqueFd trash;
    UniqueFd shared(openat(top->handle.get(), ".Trash", folder_flags));
    struct stat st {};
    if (shared && fstat(shared.get(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        trash = own_folder(shared.get(), user.c_str(), m_user, true);
        if (trash) bin.folder = base + "/.Trash/" + user;
    }
    if (!trash) {
        std::string own = ".Trash-" + user;
        trash = own_folder(top->handle.get(), own.c_str(), m_user, true);
        if (!trash) return bin;
        bin.folder = base + "/" + own;
    }
    bin.files = own_folder(trash.get(), "files", m_user, true);
    bin.info = own_folder(trash.get(), "info", m_user, true);
    bin.topdir = top->path;
    bin.usable = bin.files && bin.info;
    return bin;
}

FreedesktopTrash::Bin& FreedesktopTrash::bin_for(int parent, const struct stat& file,
                                                 std::string_view folder_path) {
    auto found = m_bins.find(file.st_dev);
    if (found != m_bins.end()) return found->second;
    Bin bin = file.st_dev == home_device() ? open_home_bin()
                                           : open_top_bin(parent, file.st_dev, folder_path);
    bin.device = file.st_dev;
    if (bin.usable) remove_orphan_records(bin);
    return m_bins.emplace(file.st_dev, std::move(bin)).first->second;
}

const FreedesktopTrash::Bin* FreedesktopTrash::known_bin(dev_t device) const {
    auto found = m_bins.find(device);
    return found != m_bins.end() && found->second.usable ? &found->second : nullptr;
}

const std::string& FreedesktopTrash::DateText::now() {
    std::time_t clock = std::time(nullptr);
    if (clock != second) {
        std::tm local{};
        localtime_r(&clock, &local);
        char made[32];
        std::strftime(made, sizeof made, "%Y-%m-%dT%H:%M:%S", &local);
        text = made;
        second = clock;
    }
    return text;
}

FreedesktopTrash::Claim FreedesktopTrash::claim(const Bin& bin, std::string_view name,
                                                std::string_view original, DateText& date) {
    return claim_name(bin, name, original, date, true);
}

FreedesktopTrash::Claim FreedesktopTrash::claim_name(const Bin& bin, std::string_view name,
                                                     std::string_view original, DateText& date,
                                                     bool plain_name_allowed) {
    if (!bin.usable) return {};
    // Path= is absolute in the home trash and relative to the top of the file system in a
    // top-directory trash.
    std::string_view path = original;
    if (!bin.topdir.empty()) {
        std::size_t skip = bin.topdir == "/" ? 1 : bin.topdir.size() + 1;
        if (path.size() <= skip || path.compare(0, bin.topdir.size(), bin.topdir) != 0) return {};
        path.remove_prefix(skip);
    }
    const std::string& deleted = date.now();
    std::string record = "[Trash Info]\nPath=" + escaped(std::string(path)) +
                         "\nDeletionDate=" + deleted + "\n";

    std::string base = shortened(name, longest_trash_name);
    const bool plain = plain_name_allowed && base.size() == name.size();
    std::string record_name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string trash_name = attempt == 0 && plain
                                     ? base
                                     : base + "." + std::to_string(m_next_suffix.fetch_add(1));
        record_name.assign(trash_name).append(".trashinfo");
        // The record comes first and claims the name: a trash holding a file without its
        // record could not put it back.
        UniqueFd info(openat(bin.info.get(), record_name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!info) {
            if (errno == EEXIST) continue;
            return {};
        }
        bool written = write_all(info.get(), record);
        info.reset();
        if (!written) {
            unlinkat(bin.info.get(), record_name.c_str(), 0);
            return {};
        }
        return {&bin, std::move(trash_name), deleted};
    }
    return {};
}

void FreedesktopTrash::release(const Claim& claim) {
    if (claim.bin == nullptr) return;
    std::string record_name = claim.name + ".trashinfo";
    unlinkat(claim.bin->info.get(), record_name.c_str(), 0);
}

TrashOutcome FreedesktopTrash::rename_claimed(int parent, const char* name,
                                              const struct stat& file, std::string_view original,
                                              const Claim& claim, Moved& moved) {
    const Bin& bin = *claim.bin;
    moved = Moved::Done;
    if (rename_no_replace(parent, name, bin.files.get(), claim.name.c_str()) != 0) {
        int error = errno;
        release(claim);
        if (error == EEXIST) {
            moved = Moved::NameTaken;  // files/ holds that name without a record
            return {Fate::NoTrash, {}};
        }
        return {fate_of_rename(error), {}};
    }
    struct stat after {};
    if (fstatat(bin.files.get(), claim.name.c_str(), &after, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(after, file)) {
        TrashOutcome outcome;
        outcome.fate = Fate::Removed;
        outcome.place.trash = Path(bin.folder);
        outcome.place.name = claim.name;
        outcome.place.original = Path(std::string(original));
        TrashedIdentity& identity = outcome.place.identity.emplace();
        identity.device = static_cast<std::uint64_t>(after.st_dev);
        identity.inode = static_cast<std::uint64_t>(after.st_ino);
        if (!S_ISDIR(after.st_mode)) {
            identity.size = static_cast<std::uint64_t>(after.st_size);
            identity.modified =
                static_cast<std::int64_t>(after.st_mtim.tv_sec) * 1'000'000'000 + after.st_mtim.tv_nsec;
        }
        identity.deleted = claim.deleted;
        return outcome;
    }
    // Another entry took the file's name between the check and the move: it goes back
    // where it was, and the selected file is not touched.
    if (rename_no_replace(bin.files.get(), claim.name.c_str(), parent, name) == 0) release(claim);
    return {Fate::Changed, {}};
}

TrashOutcome FreedesktopTrash::complete(int parent, const char* name, const struct stat& file,
                                        std::string_view original, const Claim& claim) {
    if (claim.bin == nullptr || claim.bin->device != file.st_dev) {
        release(claim);
        return move(parent, name, file, original);
    }
    Moved moved = Moved::Done;
    TrashOutcome outcome = rename_claimed(parent, name, file, original, claim, moved);
    if (moved == Moved::NameTaken) return move(parent, name, file, original);
    return outcome;
}

TrashOutcome FreedesktopTrash::move(int parent, const char* name, const struct stat& file,
                                    std::string_view original) {
    Bin& bin = bin_for(parent, file, parent_of(original));
    if (!bin.usable) return {Fate::NoTrash, {}};
    bool plain = true;
    for (int attempt = 0; attempt < 100; ++attempt) {
        Claim claim = claim_name(bin, name, original, m_date, plain);
        if (claim.bin == nullptr) return {Fate::NoTrash, {}};
        Moved moved = Moved::Done;
        TrashOutcome outcome = rename_claimed(parent, name, file, original, claim, moved);
        if (moved == Moved::Done) return outcome;
        plain = false;
    }
    return {Fate::NoTrash, {}};
}

void FreedesktopTrash::remove_orphan_records(const Bin& bin) {
    // The listing reads a copy of the handle: the bin's own keeps its place for the moves.
    int copy = fcntl(bin.info.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;
    struct Closer {
        void operator()(DIR* dir) const { closedir(dir); }
    };
    std::unique_ptr<DIR, Closer> records(fdopendir(copy));
    if (!records) {
        ::close(copy);
        return;
    }
    rewinddir(records.get());
    const std::string_view suffix = ".trashinfo";
    const auto now = std::chrono::system_clock::now();
    while (const dirent* entry = readdir(records.get())) {
        std::string_view record = entry->d_name;
        if (record.size() <= suffix.size() || !record.ends_with(suffix)) continue;
        std::string file(record.substr(0, record.size() - suffix.size()));
        struct stat st {};
        if (fstatat(bin.files.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
            errno != ENOENT)
            continue;
        if (fstatat(bin.info.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        auto written = std::chrono::system_clock::time_point(
            std::chrono::seconds(st.st_mtim.tv_sec));
        if (now - written < orphan_after) continue;
        unlinkat(bin.info.get(), entry->d_name, 0);
    }
}

bool FreedesktopTrash::available(int folder, std::string_view path) {
    struct stat st {};
    if (fstat(folder, &st) != 0) return false;
    if (st.st_dev == home_device()) return !m_data_home.empty();
    auto top = top_of_file_system(folder, st.st_dev, path);
    if (!top || !mount_takes_trash(top->path)) return false;
    std::string own = ".Trash-" + std::to_string(m_user);
    // An existing trash of ours, or a top folder where one can be made.
    UniqueFd existing = own_folder(top->handle.get(), own.c_str(), m_user, false);
    return existing || faccessat(top->handle.get(), ".", W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace klarix::platform
