#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cleaner/cleaner_support.hpp"
#include "commands/clean.hpp"
#include "commands/scan.hpp"

namespace klarix {
namespace {

using namespace klarix::test;

// Trees deeper than any path the system accepts are built, read and removed here through
// descriptors, one level at a time, never by their full path.
class Fd {
  public:
    explicit Fd(int fd) : m_fd(fd) {
        if (fd < 0) throw std::runtime_error("open failed: " + std::to_string(errno));
    }
    ~Fd() { ::close(m_fd); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

Fd open_folder(int at, const std::string& name) {
    return Fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// A file of `size` bytes, last written 30 hours ago (old enough for every category).
void put_file(int dir, const std::string& name, std::size_t size) {
    Fd file(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    std::string bytes(size, 'x');
    ASSERT_EQ(::write(file.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(size));
    timespec times[2] = {{::time(nullptr) - 30 * 3600, 0}, {::time(nullptr) - 30 * 3600, 0}};
    ASSERT_EQ(::futimens(file.get(), times), 0);
}

// `levels` nested folders below `root`, the one at depth d named name_of(d); `each` is called
// in every one of them (depth 1 = the first nested folder). Holds two descriptors at a time.
void make_chain(const fs::path& root, std::size_t levels,
                const std::function<std::string(std::size_t)>& name_of,
                const std::function<void(int, std::size_t)>& each) {
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    for (std::size_t depth = 1; depth <= levels; ++depth) {
        const std::string name = name_of(depth);
        ASSERT_EQ(::mkdirat(dir, name.c_str(), 0700), 0) << depth;
        int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(dir);
        ASSERT_GE(next, 0) << depth;
        dir = next;
        each(dir, depth);
    }
    ::close(dir);
}

// Calls fn(folder fd, name, is folder) for every entry of a folder.
void for_each_entry(int dir, const std::function<void(const std::string&, bool)>& fn) {
    DIR* stream = ::fdopendir(::dup(dir));
    ASSERT_NE(stream, nullptr);
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* d = ::readdir(stream)) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        ASSERT_EQ(::fstatat(dir, d->d_name, &st, AT_SYMLINK_NOFOLLOW), 0);
        entries.emplace_back(name, S_ISDIR(st.st_mode));
    }
    ::closedir(stream);
    for (const auto& [name, folder] : entries) fn(name, folder);
}

// The regular files below a folder, as paths relative to it.
void files_below(int dir, const std::string& prefix, std::set<std::string>& out) {
    for_each_entry(dir, [&](const std::string& name, bool folder) {
        if (!folder) {
            out.insert(prefix + name);
            return;
        }
        Fd sub = open_folder(dir, name);
        files_below(sub.get(), prefix + name + "/", out);
    });
}

std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> out;
    Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    files_below(dir.get(), "", out);
    return out;
}

void remove_below(int dir) {
    for_each_entry(dir, [&](const std::string& name, bool folder) {
        if (folder) {
            {
                Fd sub = open_folder(dir, name);
                remove_below(sub.get());
            }
            ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(dir, name.c_str(), 0);
        }
    });
}

// Empties a folder whatever its depth, so the scratch folder can go by path.
void remove_deep(const fs::path& root) {
    if (!fs::exists(root)) return;
    Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    remove_below(dir.get());
}

// Lowers the descriptor limit for one test and restores it.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = limit;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }

  private:
    rlimit m_saved{};
};

const scan::CategoryScan& category(const scan::ScanSummary& summary, const std::string& id) {
    for (const auto& c : summary.categories)
        if (c.id == id) return c;
    throw std::runtime_error("no category " + id);
}

class NoEvents final : public Emitter {
  public:
    void emit(const std::string&, const Json&) override {}
};

// A tree whose deepest paths are longer than the system's path limit: what the scan counts,
// walked in parts by several workers, is exactly what the clean then removes, file for file.
TEST(DeepTreeLinux, ScanCountsExactlyWhatTheCleanRemoves) {
    Scratch s;
    ScratchMachine m(s);
    const fs::path temp = *m.folders.temp;
    // 60 levels of 100-character names: paths of more than 6,000 bytes.
    auto name_of = [](std::size_t depth) {
        std::string name = "level-" + std::to_string(depth) + "-";
        return name + std::string(100 - name.size(), 'x');
    };
    std::set<std::string> made;
    std::string relative;
    make_chain(temp, 60, name_of, [&](int dir, std::size_t depth) {
        relative += name_of(depth) + "/";
        if (depth % 6 != 0) return;
        put_file(dir, "junk.tmp", 4);
        made.insert(relative + "junk.tmp");
    });
    Fd top(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    put_file(top.get(), "top.tmp", 4);
    made.insert("top.tmp");
    ASSERT_EQ(made.size(), 11u);
    ASSERT_GT(utf8(temp).size() + relative.size(), 4096u);

    NoEvents events;
    for (bool split : {false, true}) {
        auto summary = scan::run_scan(m.machine(), events, {2, split});
        const auto& temp_scan = category(summary, "temp");
        EXPECT_EQ(temp_scan.files, 11u) << split;
        EXPECT_EQ(temp_scan.bytes, 44u) << split;
        std::set<std::string> listed;
        for (const auto& file : temp_scan.top_files) {
            ASSERT_TRUE(file.path.starts_with(utf8(temp) + "/"));
            listed.insert(file.path.substr(utf8(temp).size() + 1));
        }
        EXPECT_EQ(listed, made) << split;
    }
    EXPECT_EQ(files_below(temp), made);

    auto cleaned = clean::run_clean({"temp"}, clean::Removal::Delete, m.machine(),
                                    [] { return platform::system_remover(); });
    ASSERT_TRUE(std::holds_alternative<std::vector<clean::CleanResult>>(cleaned));
    const auto& result = std::get<std::vector<clean::CleanResult>>(cleaned).at(0);
    EXPECT_EQ(result.files_removed, 11u);
    EXPECT_EQ(result.bytes_freed, 44u);
    EXPECT_EQ(result.files_skipped, 0u);
    EXPECT_TRUE(files_below(temp).empty());
    remove_deep(temp);
}

// Every entry a walk met, with the folder it was reported in.
struct Recorder final : platform::WalkVisitor {
    platform::Descend entry(const fs::path& folder, const platform::Entry& e) override {
        std::string text = folder.native();
        // The walk may report a folder with a separator at its end after leaving a subfolder.
        if (text.size() > 1 && text.back() == '/') text.pop_back();
        met[text + "/" + e.name] += 1;
        depths.push_back(e.depth);
        return platform::Descend::Yes;
    }
    void left(const fs::path&, const platform::Entry&) override { ++left_count; }
    std::map<std::string, int> met;
    std::vector<std::uint32_t> depths;
    std::size_t left_count = 0;
};

// 600 nested folders with two files in each, walked with 64 descriptors allowed: the walk
// keeps a bounded number of folders open and finds the others again on the way up, and still
// meets every entry once, in the folder it lies in, at its depth.
TEST(WalkLinux, DeepChainWithFewDescriptors) {
    Scratch s;
    const fs::path root = s.folder("deep");
    constexpr std::size_t levels = 600;
    std::map<std::string, int> expected;
    std::string folder = root.native();
    make_chain(
        root, levels, [](std::size_t) { return std::string("d"); },
        [&](int dir, std::size_t) {
            expected[folder + "/d"] = 1;
            folder += "/d";
            put_file(dir, "a", 1);
            put_file(dir, "z", 1);
            expected[folder + "/a"] = 1;
            expected[folder + "/z"] = 1;
        });
    Recorder recorder;
    {
        DescriptorLimit limit(64);
        platform::system_file_system()->walk(root, recorder);
    }
    EXPECT_EQ(recorder.met.size(), expected.size());
    EXPECT_TRUE(recorder.met == expected);
    EXPECT_EQ(recorder.left_count, levels);
    EXPECT_EQ(*std::max_element(recorder.depths.begin(), recorder.depths.end()), levels);
    remove_deep(root);
}

// Heap in use now, in bytes.
std::size_t heap_in_use() { return mallinfo2().uordblks; }

// Counts the names it meets in room taken before the walk, so that what the heap holds during
// the walk is the walk's.
struct HeapWatch final : platform::WalkVisitor {
    HeapWatch(std::size_t files, std::size_t levels) : file_seen(files), sub_seen(levels + 1) {}
    platform::Descend entry(const fs::path&, const platform::Entry& e) override {
        peak = std::max(peak, heap_in_use());
        const std::string_view name = e.name;
        if (name.starts_with(file_prefix))
            ++file_seen.at(std::stoul(std::string(name.substr(file_prefix.size()))));
        else if (name.starts_with("sub"))
            ++sub_seen.at(std::stoul(std::string(name.substr(3))));
        else if (name == "inner")
            ++inner_seen;
        else
            ++other_seen;
        return platform::Descend::Yes;
    }
    static constexpr std::string_view file_prefix = "file-with-a-longer-name-";
    std::size_t peak = 0;
    std::vector<int> file_seen;
    std::vector<int> sub_seen;
    int inner_seen = 0;
    int other_seen = 0;
};

// A folder of 20,000 names is read in batches, not whole: the heap grows by far less than the
// names take. The folder also holds a chain deeper than the folders a walk keeps open, so its
// listing is given up on the way down and read on from where it was left on the way up.
TEST(WalkLinux, LargeFolderIsStreamedAndResumedAfterDeepSubfolder) {
    Scratch s;
    const fs::path root = s.folder("wide");
    constexpr int count = 20000;
    {
        Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int i = 0; i < count; ++i) {
            Fd file(::openat(dir.get(), ("file-with-a-longer-name-" + std::to_string(i)).c_str(),
                             O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        }
    }
    make_chain(
        root, 50, [](std::size_t depth) { return "sub" + std::to_string(depth); },
        [](int dir, std::size_t) { put_file(dir, "inner", 1); });

    auto files = platform::system_file_system();
    HeapWatch watch(count, 50);
    const std::size_t before = heap_in_use();
    files->walk(root, watch);
    // Read whole, the entries take more than 3 MB; the walk holds one batch for each folder it
    // keeps open (about 1 MB) and one entry.
    EXPECT_LT(watch.peak - before, std::size_t{2} << 20);
    EXPECT_EQ(std::count(watch.file_seen.begin(), watch.file_seen.end(), 1), count);
    EXPECT_EQ(std::count(watch.sub_seen.begin() + 1, watch.sub_seen.end(), 1), 50);
    EXPECT_EQ(watch.inner_seen, 50);
    EXPECT_EQ(watch.other_seen, 0);
}

// A folder handed over is walked through the descriptor held for it: renaming the folders
// above it in between changes nothing, and no path is opened again.
TEST(WalkLinux, HandedOverFolderIsWalkedThroughItsHeldDescriptor) {
    Scratch s;
    s.file("temp/sub/inner/junk.bin", 3);
    s.file("temp/top.bin", 3);
    auto files = platform::system_file_system();

    struct Hand final : platform::WalkVisitor, platform::FolderTaker {
        platform::Descend entry(const fs::path&, const platform::Entry& e) override {
            names.push_back(e.name);
            return e.name == "sub" ? platform::Descend::HandOver : platform::Descend::Yes;
        }
        void take(std::unique_ptr<platform::HeldFolder> folder) override {
            held.push_back(std::move(folder));
        }
        std::vector<std::string> names;
        std::vector<std::unique_ptr<platform::HeldFolder>> held;
    } first;
    files->walk_sharing(s / "temp", first, first);
    ASSERT_EQ(first.held.size(), 1u);
    EXPECT_EQ(first.held[0]->path(), s / "temp" / "sub");
    std::sort(first.names.begin(), first.names.end());
    EXPECT_EQ(first.names, (std::vector<std::string>{"sub", "top.bin"}));

    fs::rename(s / "temp", s / "renamed");
    Hand second;
    files->walk_held(std::move(first.held[0]), second, second);
    EXPECT_EQ(second.names, (std::vector<std::string>{"inner", "junk.bin"}));

    // Without a taker, a folder answered HandOver is entered.
    Recorder all;
    struct Entering final : platform::WalkVisitor {
        platform::Descend entry(const fs::path& f, const platform::Entry& e) override {
            inner.entry(f, e);
            return platform::Descend::HandOver;
        }
        Recorder& inner;
        explicit Entering(Recorder& r) : inner(r) {}
    } entering(all);
    files->walk(s / "renamed", entering);
    EXPECT_EQ(all.met.size(), 4u);
}

}  // namespace
}  // namespace klarix
