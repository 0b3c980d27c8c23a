// The freedesktop Trash as the clean writes it, the race it must survive, drives without a
// trash, and trees deeper than a path may be long.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "cleaner/cleaner_support.hpp"
#include "commands/clean.hpp"
#include "commands/scan.hpp"
#include "cleaner/undo.hpp"

namespace klarix {
namespace {

using namespace klarix::test;
using clean::Removal;
using platform::Fate;

constexpr long tmpfs_magic = 0x01021994;

void old(const fs::path& file) { set_age(file, std::chrono::hours(30)); }

fs::path trash_folder() { return trash_files_folder().parent_path(); }

struct Trashed {
    fs::path trash;
    std::string name;
    std::string original;  // the path the clean selected the file by
};

std::vector<clean::CleanResult> clean_with(const std::vector<std::string>& ids, Removal removal,
                                           const rules::Machine& machine,
                                           std::vector<Trashed>* trashed = nullptr) {
    auto outcome =
        clean::run_clean(ids, removal, machine, platform::system_remover,
                         [&](const platform::Candidate& file, const platform::TrashPlace& place) {
                             if (trashed) trashed->push_back({place.trash, place.name, file.path});
                         });
    if (auto* error = std::get_if<AppError>(&outcome)) {
        ADD_FAILURE() << error->message;
        return {};
    }
    return std::get<std::vector<clean::CleanResult>>(outcome);
}

// The Path= and DeletionDate= lines of a trash record.
std::map<std::string, std::string> record_of(const Trashed& t) {
    std::istringstream lines(read_all(t.trash / "info" / (t.name + ".trashinfo")));
    std::map<std::string, std::string> values;
    std::string line;
    std::getline(lines, line);
    values["header"] = line;
    while (std::getline(lines, line)) {
        auto equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// What a shell command prints on its standard output; its exit status in `status`.
std::string run(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return out;
    }
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    status = pclose(pipe);
    return out;
}

std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// GIO's own view of the Trash (the desktop's trash:/// location), in a session bus of its own.
std::string gio_in_session(const std::string& script, int& status) {
    return run("dbus-run-session -- sh -c " + shell_quoted(script) + " 2>/dev/null", status);
}

// gio prints bytes beyond ASCII of a path as \xNN.
std::string unescaped(const std::string& printed) {
    std::string out;
    for (std::size_t i = 0; i < printed.size(); ++i) {
        if (printed.compare(i, 2, "\\x") == 0 && i + 4 <= printed.size()) {
            out += static_cast<char>(std::stoi(printed.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += printed[i];
        }
    }
    return out;
}

TEST(TrashLinux, GioListsEveryTrashedFileByItsPathAndRestoresIt) {
    Scratch s;
    ScratchMachine m(s);
    // Names that need the record's escaping: a space, a percent sign, a hash, non-ASCII text,
    // and a byte sequence that is not UTF-8 at all.
    const std::string tag = s.path().filename().string();
    const std::vector<std::string> names = {"plain-" + tag + ".tmp", "with space " + tag,
                                            "100%-#1-" + tag, "caf\xC3\xA9-" + tag,
                                            "raw-\xFF-" + tag};
    std::map<std::string, std::string> content;
    for (std::size_t i = 0; i < names.size(); ++i) {
        fs::path file = s.text(fs::path("temp") / ("sub" + std::to_string(i)) / names[i],
                               "content of " + std::to_string(i));
        old(file);
        content[file.string()] = "content of " + std::to_string(i);
    }
    std::vector<Trashed> trashed;
    auto results = clean_with({"temp"}, Removal::ToTrash, m.machine(), &trashed);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].files_removed, names.size());
    ASSERT_EQ(trashed.size(), names.size());

    const std::regex date(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)");
    for (const auto& t : trashed) {
        EXPECT_EQ(t.trash, trash_folder());
        EXPECT_FALSE(fs::exists(t.original)) << t.original;
        EXPECT_EQ(read_all(t.trash / "files" / t.name), content[t.original]);
        auto record = record_of(t);
        EXPECT_EQ(record["header"], "[Trash Info]");
        EXPECT_TRUE(std::regex_match(record["DeletionDate"], date)) << record["DeletionDate"];
        // Escaped: no byte outside the unreserved set and '/' is written as it is.
        EXPECT_EQ(record["Path"].find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/%"),
                  std::string::npos)
            << record["Path"];
    }

    int status = 0;
    std::string listing = gio_in_session("gio trash --list", status);
    ASSERT_EQ(status, 0) << "gio trash --list needs the gvfs and gvfs-daemons packages";
    // One line per trashed item: its URI, a tab, its original path.
    std::map<std::string, std::string> uri_of;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        auto tab = line.find('\t');
        if (tab != std::string::npos) uri_of[unescaped(line.substr(tab + 1))] = line.substr(0, tab);
    }
    // gio's --restore of this GLib writes a path beyond ASCII in its printed form (\xNN), for
    // what GIO trashed itself just as well; those are checked by the listing alone.
    auto ascii = [](const std::string& text) {
        return std::all_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    std::string restore = "set -e";
    std::vector<std::string> restored;
    for (const auto& t : trashed) {
        ASSERT_TRUE(uri_of.contains(t.original)) << "not listed by its path: " << t.original << "\n"
                                                 << listing;
        if (!ascii(t.original)) continue;
        restore += "; gio trash --restore " + shell_quoted(uri_of[t.original]);
        restored.push_back(t.original);
    }
    EXPECT_EQ(restored.size(), 3u);
    gio_in_session(restore, status);
    ASSERT_EQ(status, 0);
    for (const auto& path : restored) EXPECT_EQ(read_all(path), content[path]) << path;
    for (const auto& t : trashed) {
        bool back = std::find(restored.begin(), restored.end(), t.original) != restored.end();
        EXPECT_EQ(fs::exists(t.trash / "info" / (t.name + ".trashinfo")), !back) << t.name;
    }
}

TEST(TrashLinux, NamesTakenInTheTrashGetAFreeOne) {
    Scratch s;
    ScratchMachine m(s);
    const std::string name = "same-" + s.path().filename().string();
    // Three files of one name, and a file of that name already in files/ without a record (a
    // trash left half-written by someone else) which must not be overwritten.
    fs::create_directories(trash_files_folder());
    std::string stray = "stray-" + name;
    s.text(fs::path("temp") / "a" / stray, "a");
    std::ofstream(trash_files_folder() / stray) << "older";
    for (const char* folder : {"a", "b", "c"})
        old(s.text(fs::path("temp") / folder / name, folder));
    old(s / "temp" / "a" / stray);
    std::vector<Trashed> trashed;
    auto results = clean_with({"temp"}, Removal::ToTrash, m.machine(), &trashed);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].files_removed, 4u);
    std::set<std::string> trash_names;
    for (const auto& t : trashed) {
        trash_names.insert(t.name);
        EXPECT_EQ(read_all(t.trash / "files" / t.name),
                  std::string(1, fs::path(t.original).parent_path().filename().string()[0]));
        EXPECT_EQ(record_of(t)["Path"], fs::path(t.original).string());
    }
    EXPECT_EQ(trash_names.size(), 4u);
    EXPECT_EQ(read_all(trash_files_folder() / stray), "older");
    std::error_code ignored;
    fs::remove(trash_files_folder() / stray, ignored);
}

// The records of a batch are written ahead of the moves: a file that then stays where it was
// (held open, replaced, given a second name, gone) keeps no record in the Trash, and one whose
// name files/ already holds goes under a free name with its record. Every record the batch
// leaves names a moved file, and every moved file has its record.
TEST(TrashLinux, RecordsWrittenAheadStayOnlyWithTheFilesMoved) {
    Scratch s;
    ScratchMachine m(s);
    const std::string tag = s.path().filename().string();
    const fs::path folder = *m.folders.temp / "w";
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back(tag + "-" + std::to_string(i));
        s.text(fs::path("temp") / "w" / names.back(), names.back());
    }
    auto held = hold_open(folder / names[5]);
    std::vector<platform::Candidate> batch;
    for (const auto& name : names) {
        struct stat st {};
        ASSERT_EQ(::lstat((folder / name).c_str(), &st), 0);
        batch.push_back(platform::Candidate::below(
            *m.folders.temp, folder, name, static_cast<std::uint64_t>(st.st_size),
            {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}));
    }
    auto remover = platform::system_remover();
    // Between the selection and the move:
    // (made before the old one goes, so that it cannot get the old one's inode number)
    fs::rename(s.text("replacement", "replaced"), folder / names[10]);
    fs::create_hard_link(folder / names[15], s / "second-name");
    fs::remove(folder / names[20]);
    fs::create_directories(trash_files_folder());
    std::ofstream(trash_files_folder() / names[25]) << "older";

    std::vector<platform::TrashOutcome> outcomes(batch.size());
    remover->trash(batch, outcomes);

    const std::map<int, Fate> stays = {
        {5, Fate::InUse}, {10, Fate::Changed}, {15, Fate::Changed}, {20, Fate::Changed}};
    std::set<std::string> moved_names;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        SCOPED_TRACE(names[i]);
        auto stay = stays.find(static_cast<int>(i));
        if (stay != stays.end()) {
            EXPECT_EQ(outcomes[i].fate, stay->second);
            if (i != 20) {
                EXPECT_TRUE(fs::exists(folder / names[i]));
            }
            continue;
        }
        ASSERT_EQ(outcomes[i].fate, Fate::Removed);
        const auto& place = outcomes[i].place;
        EXPECT_EQ(read_all(place.trash / "files" / place.name), names[i]);
        EXPECT_EQ(record_of({place.trash, place.name, batch[i].path})["Path"], batch[i].path);
        EXPECT_FALSE(fs::exists(folder / names[i]));
        if (i == 25) {
            EXPECT_NE(place.name, names[i]);
        }
        moved_names.insert(place.name);
    }
    EXPECT_EQ(moved_names.size(), 36u);
    EXPECT_EQ(read_all(trash_files_folder() / names[25]), "older");
    // The records naming this test's files are exactly those of the moved ones.
    std::set<std::string> recorded;
    for (const auto& entry : fs::directory_iterator(trash_folder() / "info")) {
        std::string record = entry.path().filename().string();
        Trashed t{trash_folder(), record.substr(0, record.size() - 10), ""};
        if (record_of(t)["Path"].starts_with(folder.string())) recorded.insert(t.name);
    }
    EXPECT_EQ(recorded, moved_names);
    for (const auto& name : moved_names) {
        fs::remove(trash_files_folder() / name);
        fs::remove(trash_folder() / "info" / (name + ".trashinfo"));
    }
    fs::remove(trash_files_folder() / names[25]);
}

// Another process swaps a folder of the temp root with a link to a folder outside it, again
// and again, while the clean moves the folder's files to the Trash. Whatever the timing, no file
// from outside the root is ever moved, and every record names a place inside the root.
TEST(TrashLinux, FolderSwappedWithALinkDuringTheCleanNeverMovesAFileFromOutside) {
    Scratch s;
    ScratchMachine m(s);
    constexpr int files = 1500;
    for (int i = 0; i < files; ++i) {
        std::string name = "f" + std::to_string(i) + ".tmp";
        old(s.file(fs::path("temp") / "sub" / name, 3, 'j'));
        old(s.file(fs::path("outside") / name, 5, 'o'));
    }
    fs::create_directory_symlink(s / "outside", s / "temp" / "link");

    std::atomic<bool> cleaning_done{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        const std::string sub = (s / "temp" / "sub").string();
        const std::string link = (s / "temp" / "link").string();
        // Bounded: at most this many exchanges of the two names, fewer when the clean ends
        // first. Each one flips which of the two is the folder and which the link.
        for (int round = 0; round < 200000 && !cleaning_done; ++round) {
            ::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
            ++swaps;
        }
    });
    std::vector<Trashed> trashed;
    // Cleans again while the swapping goes on, so that the race gets many chances.
    std::uint64_t removed = 0;
    for (int run = 0; run < 20 && swaps < 150000; ++run) {
        auto results = clean_with({"temp"}, Removal::ToTrash, m.machine(), &trashed);
        if (!results.empty()) removed += results[0].files_removed;
    }
    cleaning_done = true;
    swapper.join();
    EXPECT_GT(swaps.load(), 0);
    EXPECT_EQ(removed, trashed.size());

    int outside_left = 0;
    for (int i = 0; i < files; ++i) {
        fs::path kept = s / "outside" / ("f" + std::to_string(i) + ".tmp");
        if (read_all(kept) == "ooooo") ++outside_left;
    }
    EXPECT_EQ(outside_left, files);
    const std::string root = (s / "temp").string() + "/";
    for (const auto& t : trashed) {
        EXPECT_EQ(read_all(t.trash / "files" / t.name), "jjj") << t.name;
        std::string path = record_of(t)["Path"];
        EXPECT_TRUE(path.starts_with(root)) << path;
    }
}

// A scratch folder on the shared-memory tmpfs: a mount the system keeps for itself, where no
// trash may be made.
class TmpfsScratch {
  public:
    TmpfsScratch() {
        struct statfs info {};
        if (statfs("/dev/shm", &info) != 0 || info.f_type != tmpfs_magic) return;
        m_path = fs::path("/dev/shm") /
                 ("klarix-test-" + std::to_string(::getpid()) + "-" + std::to_string(m_count++));
        fs::create_directories(m_path);
    }
    ~TmpfsScratch() {
        std::error_code ignored;
        if (!m_path.empty()) fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

  private:
    fs::path m_path;
    static inline int m_count = 0;
};

TEST(TrashLinux, NoTrashOnASystemMountLeavesTheFileAndSaysWhy) {
    TmpfsScratch shm;
    if (shm.path().empty()) GTEST_SKIP() << "/dev/shm is not a tmpfs here";
    Scratch s;
    ScratchMachine m(s);
    // The temp folder on the tmpfs, the downloads on the home's file system.
    m.folders.temp = shm.path();
    fs::path kept = shm.path() / "junk.tmp";
    std::ofstream(kept) << "12345";
    old(kept);
    set_age(s.file("home/Downloads/old.bin", 7), std::chrono::hours(24 * 400));

    auto results = clean_with({"temp", "downloads"}, Removal::ToTrash, m.machine());
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(Json(results[0]), Json::parse(R"({"category_id":"temp","bytes_freed":0,
        "files_removed":0,"files_skipped":1,
        "skipped":{"in_use":0,"no_trash":1,"denied":0,"changed":0},"moved_to_trash":true,"cancelled":false,"walk_errors":{},"freed_on_disk":0})"));
    EXPECT_EQ(read_all(kept), "12345");
    EXPECT_EQ(results[1].files_removed, 1u);

    // The scan says so beforehand, per category.
    auto categories = rules::build_categories(m.machine());
    std::map<std::string, bool> supported;
    for (const auto& c : categories)
        supported[c.id] = scan::measure(c, m.machine()).trash_supported;
    EXPECT_FALSE(supported["temp"]);
    EXPECT_TRUE(supported["downloads"]);
    EXPECT_TRUE(supported["spotify"]);  // no roots at all
    EXPECT_EQ(Json(scan::measure(categories[0], m.machine()))["trash_supported"], false);

    // Deleting for good, when asked to, still works there.
    auto deleted = clean_with({"temp"}, Removal::Delete, m.machine());
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].files_removed, 1u);
    EXPECT_FALSE(fs::exists(kept));
}

// A tree far deeper than a path may be long, built and removed through folder handles (the
// standard library's tools give up on such paths).
class DeepTree {
  public:
    // A chain of `levels` folders "d" with a 4-byte file every `every` levels and at the bottom.
    DeepTree(const fs::path& base, int levels, int every) : m_base(base), m_levels(levels) {
        fs::create_directories(base);
        int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::string folder = base.string();
        for (int level = 1; level <= m_levels; ++level) {
            if (::mkdirat(fd, "d", 0700) != 0) throw std::runtime_error("mkdirat");
            int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
            folder += "/d";
            if (level % every == 0 || level == m_levels) {
                int file = ::openat(fd, "f.tmp", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                if (file < 0 || ::write(file, "data", 4) != 4) throw std::runtime_error("file");
                ::close(file);
                timespec old_times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 40 * 3600, 0}};
                ::utimensat(fd, "f.tmp", old_times, 0);
                m_files.push_back(folder);
            }
        }
        ::close(fd);
    }
    ~DeepTree() { remove_inside(m_base); }

    int levels() const { return m_levels; }
    // The folders holding a file, shallowest first.
    const std::vector<std::string>& file_folders() const { return m_files; }

    // How many levels of "d" are left.
    int depth_left() const {
        int fd = ::open(m_base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int depth = 0;
        for (int next; (next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0;) {
            ::close(fd);
            fd = next;
            ++depth;
        }
        ::close(fd);
        return depth;
    }

    // How many of the tree's files are in their places.
    std::size_t files_left() const {
        int fd = ::open(m_base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::size_t files = 0;
        for (int next; (next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0;) {
            ::close(fd);
            fd = next;
            if (::faccessat(fd, "f.tmp", F_OK, AT_SYMLINK_NOFOLLOW) == 0) ++files;
        }
        ::close(fd);
        return files;
    }

    // Removes the chain below `level`, through handles.
    void cut_below(int level) const {
        int fd = ::open(m_base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < level; ++i) {
            int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::fchdir(fd) != 0 || std::system("rm -rf d") != 0) ADD_FAILURE() << "cut at " << level;
        if (::fchdir(here) != 0) ADD_FAILURE() << "cannot go back";
        ::close(here);
        ::close(fd);
    }

  private:
    static void remove_inside(const fs::path& base) {
        // GNU rm works through handles at any depth.
        std::string command = "rm -rf " + shell_quoted(base.string());
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << base;
    }
    fs::path m_base;
    int m_levels;
    std::vector<std::string> m_files;
};

// Lowers the limit of open descriptors for one test.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = std::min(limit, m_saved.rlim_cur);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }

  private:
    rlimit m_saved{};
};

TEST(DeepLinux, RemoverWorksThroughHandlesFarBelowThePathLimit) {
    for (Removal removal : {Removal::Delete, Removal::ToTrash}) {
        SCOPED_TRACE(removal == Removal::Delete ? "delete" : "trash");
        Scratch s;
        ScratchMachine m(s);
        DeepTree tree(s / "temp" / "deep", 10000, 1000);
        ASSERT_GT(tree.file_folders().back().size(), 4 * static_cast<std::size_t>(PATH_MAX));
        auto remover = platform::system_remover();
        {
            // Far fewer descriptors than levels: the removal must not hold one per level.
            DescriptorLimit limit(256);
            for (const auto& folder : tree.file_folders()) {
                auto file = platform::Candidate::below(*m.folders.temp, folder, "f.tmp", 4, {});
                if (removal == Removal::Delete) {
                    EXPECT_EQ(remover->delete_file(file), Fate::Removed);
                } else {
                    auto outcome = trash_one(*remover, file);
                    ASSERT_EQ(outcome.fate, Fate::Removed);
                    Trashed t{outcome.place.trash, outcome.place.name, file.path};
                    EXPECT_EQ(record_of(t)["Path"].size(), file.path.size());
                    fs::remove(outcome.place.trash / "files" / outcome.place.name);
                    fs::remove(outcome.place.trash / "info" / (outcome.place.name + ".trashinfo"));
                }
            }
            // Emptied folders go deepest first, as the walk leaves them; back up the chain again
            // and again, which climbs above the handles held.
            std::string folder = tree.file_folders().back();
            for (int level = tree.levels(); level > 0; --level) {
                remover->remove_empty_folder(*m.folders.temp, folder);
                folder.resize(folder.size() - 2);
            }
        }
        EXPECT_EQ(tree.depth_left(), 0);
    }
}

TEST(DeepLinux, CleanOfATreeDeeperThanThePathLimitRemovesWhatTheScanCounted) {
    for (Removal removal : {Removal::Delete, Removal::ToTrash}) {
        SCOPED_TRACE(removal == Removal::Delete ? "delete" : "trash");
        Scratch s;
        ScratchMachine m(s);
        // Past the path limit by far; deep enough for every path of the walk to be refused by the
        // system, while the walk's own cost stays small.
        DeepTree tree(s / "temp" / "deep", 3000, 100);
        ASSERT_GT(tree.file_folders().back().size(), static_cast<std::size_t>(PATH_MAX));
        auto categories = rules::build_categories(m.machine());
        auto scanned = scan::measure(categories[0], m.machine());
        std::vector<Trashed> trashed;
        auto results = clean_with({"temp"}, removal, m.machine(), &trashed);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].files_removed, tree.file_folders().size());
        EXPECT_EQ(results[0].files_skipped, 0u);
        EXPECT_EQ(scanned.files, results[0].files_removed);
        EXPECT_EQ(scanned.bytes, results[0].bytes_freed);
        // Deleting removes the emptied folders too; the Trash leaves them.
        EXPECT_EQ(tree.depth_left(), removal == Removal::Delete ? 0 : tree.levels());
        for (const auto& t : trashed) {
            fs::remove(t.trash / "files" / t.name);
            fs::remove(t.trash / "info" / (t.name + ".trashinfo"));
        }
    }
}

TEST(DeepLinux, UndoPutsBackFilesDeeperThanThePathLimitAndTheFoldersAboveThem) {
    Scratch s;
    ScratchMachine m(s);
    DeepTree tree(s / "temp" / "deep", 3000, 100);
    ASSERT_GT(tree.file_folders().back().size(), static_cast<std::size_t>(PATH_MAX));
    const fs::path config = s / "config" / "klarix";
    std::vector<undo::TrashedFile> trashed;
    {
        undo::RecordWriter record(config);
        auto outcome = clean::run_clean(
            {"temp"}, Removal::ToTrash, m.machine(), platform::system_remover,
            [&](const platform::Candidate& file, const platform::TrashPlace& place) {
                trashed.push_back(undo::trashed_entry(file, place, undo::BySize::Yes));
                record.add(trashed.back());
            });
        ASSERT_TRUE(std::holds_alternative<std::vector<clean::CleanResult>>(outcome));
        ASSERT_EQ(record.commit(), "");
    }
    ASSERT_EQ(trashed.size(), tree.file_folders().size());
    ASSERT_EQ(tree.files_left(), 0u);
    // The lower half of the chain is gone meanwhile: the undo makes it again.
    tree.cut_below(tree.levels() / 2);
    ASSERT_EQ(tree.depth_left(), tree.levels() / 2);

    auto outcome = undo::restore(config);
    ASSERT_TRUE(std::holds_alternative<undo::RestoreResult>(outcome));
    auto result = std::get<undo::RestoreResult>(outcome);
    EXPECT_EQ(result.restored, trashed.size());
    EXPECT_EQ(result.already_gone, 0u);
    EXPECT_TRUE(result.conflicts.empty());
    EXPECT_EQ(tree.depth_left(), tree.levels());
    EXPECT_EQ(tree.files_left(), trashed.size());
    for (const auto& t : trashed) {
        EXPECT_FALSE(fs::exists(t.trash / "files" / t.name));
        EXPECT_FALSE(fs::exists(t.trash / "info" / (fs::path(t.name).string() + ".trashinfo")));
    }
}

}  // namespace
}  // namespace klarix
