// Putting files back from the Recycle Bin through the shell's own bin folder, on the scratch bin
// of the test run (Wine keeps it in the Trash below the scratch $XDG_DATA_HOME).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "cleaner/cleaner_support.hpp"
#include "cleaner/win32/bin_support.hpp"
#include "platform/recycle_bin.hpp"

namespace klarix {
namespace {

using namespace klarix::test;

struct Moved {
    fs::path path;
    std::uint64_t size;
    platform::TrashPlace place;
};

// Moves the files to the bin the way a clean does, in one operation.
std::vector<Moved> recycle(const fs::path& root, const std::vector<fs::path>& files) {
    auto remover = platform::system_remover();
    std::vector<platform::Candidate> candidates;
    for (const auto& file : files)
        candidates.push_back(platform::Candidate::at(root, file.native(), fs::file_size(file), {}));
    std::vector<platform::TrashOutcome> outcomes(candidates.size());
    remover->trash(candidates, outcomes);
    std::vector<Moved> moved;
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(outcomes[i].fate, platform::Fate::Removed) << files[i];
        EXPECT_TRUE(outcomes[i].place.known()) << files[i];
        EXPECT_LE(outcomes[i].place.moved_after, outcomes[i].place.moved_before);
        EXPECT_FALSE(fs::exists(files[i])) << files[i];
        moved.push_back({files[i], candidates[i].size, outcomes[i].place});
    }
    return moved;
}

platform::RecycledItem item_of(const Moved& m) {
    return {m.path, m.size, m.place.moved_after, m.place.moved_before};
}


// A clean to the bin put back: every file comes back with its content, folders the clean
// removed are made again, a file that reappeared at its path is left alone (its item stays in
// the bin), and a file emptied from the bin is reported gone.
TEST(BinRestoreWindows, PutsBackWhatACleanMovedAndNothingElse) {
    if (!scratch_bin()) GTEST_SKIP() << "not a scratch Recycle Bin";
    const platform::RecycleBin* bin = platform::system_recycle_bin();
    ASSERT_NE(bin, nullptr);
    Scratch s;
    const fs::path root = s.folder("temp");
    const fs::path back = s.text("temp/back-1.log", "first file");
    const fs::path deep = s.text("temp/sub/inner/back-2.log", "second, deeper");
    const fs::path taken = s.text("temp/taken-3.log", "the original");
    const fs::path emptied = s.text("temp/emptied-4f7a.log", "emptied from the bin");
    auto moved = recycle(root, {back, deep, taken, emptied});
    ASSERT_EQ(moved.size(), 4u);
    // The clean removes the folders it emptied.
    fs::remove_all(root / "sub");
    // Something new at one path; another file emptied from the bin for good.
    s.text("temp/taken-3.log", "written since");
    auto emptied_items = in_bin_named("emptied-4f7a");
    ASSERT_EQ(emptied_items.size(), 1u);
    fs::remove(emptied_items[0]);
    const auto items_before = bin->contents().value_or(platform::BinContents{}).items;
    const auto taken_in_bin = in_bin_named("taken-3").size();
    ASSERT_GE(taken_in_bin, 1u);

    auto restore = bin->restoring();
    ASSERT_NE(restore, nullptr);
    std::map<fs::path, platform::PutBack> outcomes;
    for (const auto& m : moved) outcomes[m.path] = restore->put_back(item_of(m));

    EXPECT_EQ(outcomes[back], platform::PutBack::Restored);
    EXPECT_EQ(outcomes[deep], platform::PutBack::Restored);
    EXPECT_EQ(outcomes[taken], platform::PutBack::Conflict);
    EXPECT_EQ(outcomes[emptied], platform::PutBack::AlreadyGone);
    EXPECT_EQ(read_all(back), "first file");
    EXPECT_EQ(read_all(deep), "second, deeper");
    EXPECT_EQ(read_all(taken), "written since");
    EXPECT_FALSE(fs::exists(emptied));
    EXPECT_EQ(in_bin_named("taken-3").size(), taken_in_bin);
    EXPECT_EQ(bin->contents().value_or(platform::BinContents{}).items, items_before - 2);

    // Each item goes back once: asked again, the files are no longer in the bin.
    EXPECT_EQ(restore->put_back(item_of(moved[0])), platform::PutBack::AlreadyGone);
    auto again = bin->restoring();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->put_back(item_of(moved[1])), platform::PutBack::AlreadyGone);
}

// An item is found by its original folder and name (case aside), its size and the minute it was
// deleted: an item of another path, size or time is never put back in its place.
TEST(BinRestoreWindows, FindsAnItemOnlyByPathSizeAndTime) {
    if (!scratch_bin()) GTEST_SKIP() << "not a scratch Recycle Bin";
    const platform::RecycleBin* bin = platform::system_recycle_bin();
    ASSERT_NE(bin, nullptr);
    Scratch s;
    const fs::path root = s.folder("temp");
    const fs::path file = s.text("temp/Report-9c2e.txt", "0123456789");
    auto moved = recycle(root, {file});
    ASSERT_EQ(moved.size(), 1u);
    const platform::RecycledItem exact = item_of(moved[0]);
    const std::int64_t hour = hours(1);

    struct Case {
        const char* what;
        platform::RecycledItem item;
        platform::PutBack expected;
    };
    auto with = [&](auto change) {
        platform::RecycledItem item = exact;
        change(item);
        return item;
    };
    const Case cases[] = {
        {"another name in the folder",
         with([&](auto& i) { i.original = root / "Report-9c2e.txt.bak"; }),
         platform::PutBack::AlreadyGone},
        {"the same name in another folder",
         with([&](auto& i) { i.original = root / "elsewhere" / "Report-9c2e.txt"; }),
         platform::PutBack::AlreadyGone},
        {"another size", with([](auto& i) { i.size = 11 * 1024 * 1024; }),
         platform::PutBack::AlreadyGone},
        {"moved an hour earlier", with([&](auto& i) {
             i.moved_after -= hour;
             i.moved_before -= hour;
         }),
         platform::PutBack::AlreadyGone},
        {"moved a day later", with([&](auto& i) {
             i.moved_after += 24 * hour;
             i.moved_before += 24 * hour;
         }),
         platform::PutBack::AlreadyGone},
        {"the path in other case, size not compared (a folder)", with([&](auto& i) {
             i.original = fs::path(root.native() + L"\\REPORT-9C2E.TXT");
             i.size.reset();
         }),
         platform::PutBack::Restored},
    };
    auto restore = bin->restoring();
    ASSERT_NE(restore, nullptr);
    for (const auto& c : cases) {
        EXPECT_EQ(restore->put_back(c.item), c.expected) << c.what;
        EXPECT_EQ(fs::exists(file), c.expected == platform::PutBack::Restored) << c.what;
    }
    EXPECT_EQ(read_all(file), "0123456789");
}

}  // namespace
}  // namespace klarix
