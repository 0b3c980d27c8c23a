/*
 * Tests that replace duplicate files on real file systems, mounted for the test, with clones or
 * hard links of a kept file. A typical test writes two equal files, describes the copy as a search
 * would have listed it, asks for the replacement, then checks the disk itself: inode, extents,
 * free space and folder contents. Parameterized tests run once for each file system named at their
 * instantiation, and a mount that cannot be made skips the test. The last test goes through the
 * command interface and checks which requests are refused whole and which copies fail one by one.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "duplicates/clone.hpp"
#include "platform/files.hpp"
#include "support/command_call.hpp"
#include "support/loop_mount.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using duplicates::ListedFile;
using duplicates::ReplaceResult;
using duplicates::SharingSet;
using platform::Sharing;
using test::LoopMount;
using test::read_all;

constexpr std::size_t mib = std::size_t{1} << 20;

// The same size and seed give the same bytes on each run, and different seeds give different
// contents. Only whole 8-byte words are filled, so a size that is no multiple of 8 would end in up
// to 7 zero bytes; the sizes used here are all multiples of 8.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        auto word = random();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
}

// Truncates and rewrites in place, so an existing file keeps its inode. The returned path of an
// error is a failed assertion, which ends this helper but not the test that called it.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, because buffered bytes may fail to reach the file only at this
    // flush.
    out.close();
    ASSERT_TRUE(out) << path;
}

// Uses lstat, so a symbolic link would be described itself and not its target. A failure is
// recorded without stopping the test, since a fatal assertion cannot be used in a function that
// returns a value; the caller then gets a zeroed struct.
struct stat stat_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The copy as a search lists it: its length and last write in milliseconds.
ListedFile listed(const fs::path& path) {
    // Nanoseconds are cut, not rounded, to milliseconds: 1600000000 s and 123000000 ns become
    // 1600000000123. Tests that need a stale listing call this first and change the file
    // afterwards.
    auto st = stat_of(path);
    auto identity = platform::entry_identity(path);
    EXPECT_TRUE(identity) << path;
    return {path.string(), static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000,
            identity ? duplicates::identity_text(*identity) : std::string()};
}

// Offsets and lengths are in bytes. Equal physical offsets in two files mean that both read the
// same place on the disk.
struct Extent {
    std::uint64_t logical, physical, length;
    bool shared;
};

// The file's extents as the file system maps them (FIEMAP), after its data reached the disk.
std::vector<Extent> extents_of(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    constexpr std::size_t most = 512;
    // One allocation holds the header and, right behind it, room for 512 extents, because
    // fm_extents is an array without a size of its own at the end of the struct. One call returns
    // no more extents than that.
    std::vector<std::uint8_t> buffer(sizeof(fiemap) + most * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    map->fm_start = 0;
    map->fm_length = FIEMAP_MAX_OFFSET;
    // Without the sync, data still waiting to be written may have no physical place yet, and
    // comparing places would mean nothing.
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = most;
    std::vector<Extent> out;
    // A failed call leaves the result empty, which the caller must check before comparing two
    // lists: two empty lists would agree.
    if (::ioctl(fd, FS_IOC_FIEMAP, map) == 0)
        for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
            const auto& e = map->fm_extents[i];
            out.push_back({e.fe_logical, e.fe_physical, e.fe_length,
                           (e.fe_flags & FIEMAP_EXTENT_SHARED) != 0});
        }
    ::close(fd);
    return out;
}

// Pending writes and releases are flushed first, as the free count may lag behind them; readings
// before and after a replacement can then be compared.
std::uint64_t free_bytes(const fs::path& dir) {
    // Only this file system's writes, not the whole machine's.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    ::syncfs(fd);
    ::close(fd);
    struct statvfs info {};
    EXPECT_EQ(::statvfs(dir.c_str(), &info), 0);
    // f_bavail counts blocks of f_frsize bytes, so the product is in bytes.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// Names in a folder that are not the ones the test made: what a replacement left behind.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    // The mount's root may hold lost+found, which mkfs makes on ext4, so it is left out of the
    // comparison.
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename() != "lost+found") names.push_back(entry.path().filename());
    // Directory order is unspecified; sorting lets callers compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Sends a single set. The outcome is either a text, when the whole request was refused, or a
// result with its own list of failed copies. The tests using this expect the second kind even when
// a copy is refused, so a text counts as a test failure and an empty result is returned.
ReplaceResult replace(const fs::path& kept, const std::vector<ListedFile>& copies,
                      Sharing how = Sharing::Clone) {
    auto outcome = duplicates::replace_copies({SharingSet{kept.string(), copies}}, how);
    if (auto* error = std::get_if<std::string>(&outcome)) {
        ADD_FAILURE() << *error;
        return {};
    }
    return std::get<ReplaceResult>(outcome);
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave the helper and let the test run on.
#define MOUNT_OR_SKIP(mount) \
    if (!(mount).mounted()) GTEST_SKIP() << (mount).why()

// The parameter is the file system's name, handed to LoopMount.
class CloneOnFileSystem : public ::testing::TestWithParam<const char*> {};

// A 64 MiB copy becomes a clone: the same bytes, the kept file's physical extents, shared, the
// space freed, and the copy's owner, mode and times as they were.
TEST_P(CloneOnFileSystem, CopyBecomesCloneFreeingItsSpace) {
    LoopMount mount(GetParam());
    MOUNT_OR_SKIP(mount);
    const std::string bytes = random_bytes(64 * mib, 7);
    fs::create_directories(mount.path() / "keep");
    fs::create_directories(mount.path() / "other");
    const fs::path kept = mount.path() / "keep/video.bin";
    const fs::path copy = mount.path() / "other/video copy.bin";
    write_file(kept, bytes);
    write_file(copy, bytes);
    // A newly made file would get the process's own ids and a mode shaped by its umask, so these
    // unusual values show later that the replacement carried them over.
    ASSERT_EQ(::chmod(copy.c_str(), 0640), 0);
    ASSERT_EQ(::chown(copy.c_str(), 4321, 8765), 0);
    // Access time first, then write time. The write time is a whole number of milliseconds, yet
    // the check below compares its nanoseconds too.
    const struct timespec times[2] = {{1500000000, 250000000}, {1600000000, 123000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
    const auto before = stat_of(copy);
    const std::uint64_t free_before = free_bytes(mount.path());

    auto result = replace(kept, {listed(copy)});

    ASSERT_EQ(result.replaced, 1u) << (result.failed.empty() ? "" : result.failed[0].reason);
    EXPECT_TRUE(result.failed.empty());
    EXPECT_EQ(result.bytes, 64 * mib);
    const auto after = stat_of(copy);  // before reading it, which may move its access time
    EXPECT_EQ(read_all(copy), bytes);
    EXPECT_EQ(read_all(kept), bytes);
    // Together with the link count of 1 below, this tells a clone from a hard link, which would
    // also show the same bytes and extents.
    EXPECT_NE(after.st_ino, before.st_ino);  // a file of its own, not a second name
    EXPECT_EQ(after.st_nlink, 1u);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, 4321u);
    EXPECT_EQ(after.st_gid, 8765u);
    EXPECT_EQ(after.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(after.st_mtim.tv_nsec, 123000000);
    EXPECT_EQ(after.st_atim.tv_sec, 1500000000);
    // The same physical extents, marked shared.
    auto kept_extents = extents_of(kept);
    auto copy_extents = extents_of(copy);
    ASSERT_FALSE(kept_extents.empty());
    // Sizes must match before the loop, which indexes both lists with the same counter.
    ASSERT_EQ(copy_extents.size(), kept_extents.size());
    for (std::size_t i = 0; i < kept_extents.size(); ++i) {
        EXPECT_EQ(copy_extents[i].physical, kept_extents[i].physical) << i;
        EXPECT_EQ(copy_extents[i].length, kept_extents[i].length) << i;
        EXPECT_TRUE(copy_extents[i].shared) << i;
    }
    // Nearly all of the copy's 64 MiB came free, on the disk as measured and as reported.
    const std::uint64_t free_after = free_bytes(mount.path());
    // The 4 MiB of slack leave room for the file system's own records, so the test does not demand
    // the exact 64 MiB.
    EXPECT_GE(free_after, free_before + 60 * mib);
    EXPECT_GE(result.freed, 60 * mib);
    EXPECT_EQ(names_in(mount.path() / "other"), std::vector<std::string>{"video copy.bin"});

    // Independent on the next write: changing the clone leaves the kept file as it was.
    {
        // Opening for both reading and writing keeps the existing content, where writing alone
        // would truncate it. The inner scope closes the stream, so the changed byte is in the file
        // before it is read back.
        std::fstream out(copy, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(1000);
        out.put('!');
    }
    EXPECT_EQ(read_all(kept), bytes);
    EXPECT_NE(read_all(copy), bytes);
}

// Every refusal leaves the copy exactly as it was (the same file, the same bytes) and nothing
// beside it.
TEST_P(CloneOnFileSystem, RefusalsLeaveTheCopyAlone) {
    LoopMount mount(GetParam());
    MOUNT_OR_SKIP(mount);
    const std::string bytes = random_bytes(256 * 1024, 3);
    const fs::path kept = mount.path() / "kept.bin";
    write_file(kept, bytes);
    // For each case, prepare runs on a freshly written copy and returns the listing to send, which
    // may be out of date on purpose.
    struct Case {
        const char* name;
        std::function<ListedFile(const fs::path&)> prepare;  // after "the search"
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"changed since the search",
         [&](const fs::path& copy) {
             // Listed before the change, so the write time sent no longer matches the file's.
             // UTIME_OMIT leaves the access time alone.
             auto before = listed(copy);
             const struct timespec later[2] = {{UTIME_OMIT, 0}, {1700000000, 0}};
             ::utimensat(AT_FDCWD, copy.c_str(), later, 0);
             return before;
         },
         "It changed after the search: search again first."},
        {"rewritten with other bytes of the same length and time",
         [&](const fs::path& copy) {
             auto before = listed(copy);
             auto st = stat_of(copy);
             // Written in place, with its times put back below: path, length, write time and inode
             // still fit the listing, and only comparing the contents can tell that the file
             // differs.
             write_file(copy, random_bytes(bytes.size(), 4));
             const struct timespec same[2] = {st.st_atim, st.st_mtim};
             ::utimensat(AT_FDCWD, copy.c_str(), same, 0);
             return before;
         },
         "Its bytes are no longer the kept file's."},
        {"swapped for another file",
         [&](const fs::path& copy) {
             auto before = listed(copy);
             // The newcomer has the same bytes and takes over the name by rename, but it is
             // another inode than the one listed.
             fs::path other = copy.parent_path() / "other";
             write_file(other, bytes);
             fs::rename(other, copy);
             return before;
         },
         "It changed after the search: search again first."},
        {"a second name of the kept file",
         [&](const fs::path& copy) {
             // The name must be free before a link can be made there. The listing is taken
             // afterwards and is up to date, so the refusal comes from the copy being the kept
             // file itself.
             fs::remove(copy);
             fs::create_hard_link(kept, copy);
             return listed(copy);
         },
         "Only regular files are replaced, and only by another file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = mount.path() / "case";
        // A new folder for each case keeps one case's files from showing up in the next one's
        // folder check.
        fs::remove_all(dir);
        fs::create_directories(dir);
        const fs::path copy = dir / "copy.bin";
        write_file(copy, bytes);
        ListedFile as_listed = c.prepare(copy);
        // Taken after prepare, so the checks compare with the file as the replacement found it and
        // not as it was first written.
        const auto before = stat_of(copy);
        const std::string content = read_all(copy);
        auto result = replace(kept, {as_listed});
        EXPECT_EQ(result.replaced, 0u);
        ASSERT_EQ(result.failed.size(), 1u);
        EXPECT_EQ(result.failed[0].reason, c.reason);
        EXPECT_EQ(stat_of(copy).st_ino, before.st_ino);
        EXPECT_EQ(read_all(copy), content);
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"copy.bin"});
    }
}

// Both can share extents between files. Two tests on two file systems make four runs.
INSTANTIATE_TEST_SUITE_P(LoopMounted, CloneOnFileSystem, ::testing::Values("btrfs", "xfs"));

// File systems that cannot share data say so plainly and change nothing; a hard link, which
// they can make, is the kept file under the copy's name.
class NoCloneOnFileSystem : public ::testing::TestWithParam<const char*> {};

TEST_P(NoCloneOnFileSystem, CloneIsNotSupportedHardLinkWorks) {
    LoopMount mount(GetParam(), "64M");
    MOUNT_OR_SKIP(mount);
    const std::string bytes = random_bytes(100 * 1024, 9);
    const fs::path kept = mount.path() / "kept.bin";
    const fs::path copy = mount.path() / "copy.bin";
    write_file(kept, bytes);
    write_file(copy, bytes);
    const auto before = stat_of(copy);

    // The inner list is one set of equal files, and the answer at index 0 belongs to it.
    EXPECT_FALSE(duplicates::clone_offers({{kept.string(), copy.string()}})[0].clone);
    auto result = replace(kept, {listed(copy)});
    EXPECT_EQ(result.replaced, 0u);
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0].reason,
              "Not supported: this file system cannot share data between these files.");
    EXPECT_EQ(stat_of(copy).st_ino, before.st_ino);
    EXPECT_EQ(names_in(mount.path()), (std::vector<std::string>{"copy.bin", "kept.bin"}));

    // The refused clone left the copy in place, so the same pair serves for the hard link.
    auto linked = replace(kept, {listed(copy)}, Sharing::HardLink);
    ASSERT_EQ(linked.replaced, 1u) << (linked.failed.empty() ? "" : linked.failed[0].reason);
    EXPECT_EQ(stat_of(copy).st_ino, stat_of(kept).st_ino);
    // Both names count: the kept file had one link and now has two.
    EXPECT_EQ(stat_of(kept).st_nlink, 2u);
    EXPECT_EQ(read_all(copy), bytes);
    EXPECT_EQ(names_in(mount.path()), (std::vector<std::string>{"copy.bin", "kept.bin"}));
}

INSTANTIATE_TEST_SUITE_P(LoopMounted, NoCloneOnFileSystem, ::testing::Values("ext4", "tmpfs"));

// A kept file on Btrfs and a copy on another file system: refused before anything is made.
TEST(CloneAcrossFileSystems, IsRefused) {
    LoopMount btrfs("btrfs");
    MOUNT_OR_SKIP(btrfs);
    LoopMount tmpfs("tmpfs", "16M");
    MOUNT_OR_SKIP(tmpfs);
    const std::string bytes = random_bytes(64 * 1024, 5);
    const fs::path kept = btrfs.path() / "kept.bin";
    const fs::path copy = tmpfs.path() / "copy.bin";
    write_file(kept, bytes);
    write_file(copy, bytes);
    const auto before = stat_of(copy);
    EXPECT_FALSE(duplicates::clone_offers({{kept.string(), copy.string()}})[0].clone);
    // Neither way can cross file systems, and the first refusal leaves the copy untouched, so the
    // second starts from the same state.
    for (auto how : {Sharing::Clone, Sharing::HardLink}) {
        auto result = replace(kept, {listed(copy)}, how);
        EXPECT_EQ(result.replaced, 0u);
        ASSERT_EQ(result.failed.size(), 1u);
        EXPECT_EQ(result.failed[0].reason, "It lies on another file system than the kept file.");
        EXPECT_EQ(stat_of(copy).st_ino, before.st_ino);
        EXPECT_EQ(names_in(tmpfs.path()), std::vector<std::string>{"copy.bin"});
    }
}

TEST(CloneOffers, BtrfsSetIsOffered) {
    LoopMount btrfs("btrfs");
    MOUNT_OR_SKIP(btrfs);
    const fs::path a = btrfs.path() / "a";
    const fs::path b = btrfs.path() / "b";
    write_file(a, "same");
    write_file(b, "same");
    // Offers come back in the order of the sets, and the missing file in the second set does not
    // spoil the first.
    auto offers = duplicates::clone_offers({{a.string(), b.string()}, {a.string(), "/nowhere/x"}});
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_TRUE(offers[0].clone) << offers[0].reason;
    EXPECT_FALSE(offers[1].clone);
    EXPECT_EQ(offers[1].reason, "/nowhere/x: No such file.");
}

// The command's checks, before anything is touched: the request whole for bad paths, each copy
// on its own for links and files that are not regular.
TEST(ReplaceCopiesCommand, ChecksPaths) {
    test::Scratch scratch;
    const fs::path kept = scratch.text("kept", "same bytes");
    const fs::path copy = scratch.text("copy", "same bytes");
    fs::create_symlink(kept, scratch / "link");
    // A well-formed item: 10 is the length of "same bytes", and the id has three 16-character
    // groups joined by colons. The last refused case sends "1:2:3" instead to show that the form
    // is checked.
    auto copy_item = [](const std::string& path) {
        return Json{
            {"path", path},
            {"size", 10},
            {"modified", 0},
            {"id", std::string(16, '0') + ":" + std::string(16, '0') + ":" + std::string(16, '0')}};
    };
    auto call = [&](const Json& sets, const std::string& how = "clone") {
        return test::call_command("replace_copies", Json{{"sets", sets}, {"how", how}});
    };
    // Each case breaks one rule, and the error must match to the letter.
    struct Refused {
        const char* name;
        Json sets;
        std::string how;
        std::string error;
    };
    const std::vector<Refused> refused = {
        {"relative copy", Json::array({{{"kept", kept.string()}, {"copies", {copy_item("copy")}}}}),
         "clone", "Not an absolute path: copy"},
        {"NUL in a path",
         Json::array({{{"kept", kept.string()},
                       {"copies", {copy_item(copy.string() + std::string(1, '\0'))}}}}),
         "clone", "A path holds a NUL character, which no file name can hold."},
        {"kept among the copies",
         Json::array({{{"kept", kept.string()}, {"copies", {copy_item(kept.string())}}}}), "clone",
         "A kept file cannot be replaced too: " + kept.string()},
        {"a copy twice",
         Json::array({{{"kept", kept.string()},
                       {"copies", {copy_item(copy.string()), copy_item(copy.string())}}}}),
         "clone", "A copy is named twice: " + copy.string()},
        {"unknown way", Json::array(), "symlink",
         "invalid args `how` for command `replace_copies`: must be \"clone\" or \"hard_link\""},
        {"malformed set", Json::array({{{"kept", 3}}}), "clone",
         "invalid args `sets` for command `replace_copies`: type must be an array of {kept, "
         "copies: [{path, size, modified, id}]}"},
        {"an id not given by clone_offers",
         Json::array(
             {{{"kept", kept.string()},
               {"copies",
                {{{"path", copy.string()}, {"size", 10}, {"modified", 0}, {"id", "1:2:3"}}}}}}),
         "clone", "A copy's id is not one that clone_offers gave: " + copy.string()},
    };
    // A refusal of the whole request comes back as a reply that is not ok, with the message itself
    // as its value.
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        auto reply = call(r.sets, r.how);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, Json(r.error));
    }
    // These paths pass the checks on the whole request, so the reply is ok and each copy, a link
    // and a folder, gets its own reason in the order sent.
    auto reply = call(Json::array(
        {{{"kept", kept.string()},
          {"copies",
           {copy_item((scratch / "link").string()), copy_item(scratch.path().string())}}}}));
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value["replaced"], 0);
    ASSERT_EQ(reply.value["failed"].size(), 2u);
    EXPECT_EQ(reply.value["failed"][0]["reason"],
              "A link is not replaced: only regular files are.");
    EXPECT_EQ(reply.value["failed"][1]["reason"], "Only regular files are replaced.");
    // Pins the reply's members, so one that is added, dropped or renamed fails here.
    EXPECT_EQ(test::member_names(reply.value),
              (std::vector<std::string>{"replaced", "bytes", "freed", "failed"}));
    EXPECT_TRUE(fs::is_symlink(scratch / "link"));
}

}  // namespace
}  // namespace klarix
