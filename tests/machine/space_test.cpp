#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/handler.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "machine/space_calls.hpp"
#include "machine/space_orders.hpp"
#include "space/tree.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using space::NodeIndex;
using space::Tree;
using test::Scratch;
using test::utf8;
using test::Calls;

// A small tree of known files: sizes chosen so that no two siblings tie, "big" the largest
// by length and by blocks taken.
void make_fixture(const Scratch& s) {
    // Later tests count on these contents: 46 files (3 under big, 2 in small, 40 in many, and
    // top.bin) and 6 folders below the root. A file added here changes the figures expected there.
    s.file("big/a.bin", 700000);
    s.file("big/inner/b.bin", 300000);
    s.file("big/inner/deeper/c.bin", 50000);
    s.file("small/d.txt", 300);
    s.file("small/e.txt", 20);
    s.folder("empty");
    s.file("top.bin", 1000);
    for (int i = 0; i < 40; ++i) s.file("many/f" + std::to_string(i), 100 + i);
}

// The label stays empty because measure_in reads only the worker count and the split flag.
std::unique_ptr<Tree> measure_with(const fs::path& root, std::size_t workers, bool split) {
    return test::measure_in(root, {"", workers, split});
}

// Dereferenced without a check: the id comes from this same tree, and its root cannot be removed.
NodeIndex root_of(const Tree& tree) { return *tree.index_of(tree.summary().root); }

// What a file takes on its volume, read on its own: Linux's stat gives it, Windows needs the
// file opened (its listing and attribute query give only the length).
std::uint64_t taken_by(const fs::path& path) {
#ifdef _WIN32
    // Asks for attributes only and shares all access, so a file that is open elsewhere does not
    // block the query. The backup flag lets a folder be opened as well.
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Zero stands for a failed query; check_folder then reports a mismatch unless the tree also
    // holds zero for the file.
    if (handle == INVALID_HANDLE_VALUE) return 0;
    FILE_STANDARD_INFO info{};
    const bool read = GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info);
    CloseHandle(handle);
    return read ? static_cast<std::uint64_t>(info.AllocationSize.QuadPart) : 0;
#else
    auto status = platform::item_status(path);
    return status ? status->allocated : 0;
#endif
}

// Every folder's figures must be its own size plus what its children add up to, children
// listed largest first: checked over the whole tree, against the files on disk.
void check_folder(Tree& tree, NodeIndex index, std::uint64_t& files_seen) {
    // No practical limit, so the listing is complete and its children can be summed; the check
    // that more is zero relies on it.
    space::Listing listing = tree.children(index, SIZE_MAX);
    auto own = platform::item_status(fs::u8path(listing.path));
    ASSERT_TRUE(own) << listing.path;
    // A folder's own size and blocks are part of its figures, so the sums start from them. The two
    // counts start at zero, because a folder does not count itself.
    std::uint64_t bytes = own->size, allocated = own->allocated, files = 0, folders = 0;
    for (std::size_t i = 0; i < listing.children.size(); ++i) {
        const space::Child& child = listing.children[i];
        if (i > 0) {
            // The order goes by blocks taken, not by length, so a shorter file may stand before a
            // longer one.
            EXPECT_GE(listing.children[i - 1].allocated, child.allocated) << child.path;
        }
        auto status = platform::item_status(fs::u8path(child.path));
        ASSERT_TRUE(status) << child.path;
        EXPECT_EQ(child.name, utf8(fs::u8path(child.path).filename()));
        bytes += child.bytes;
        allocated += child.allocated;
        if (child.is_folder) {
            EXPECT_EQ(status->kind, platform::ItemKind::Folder);
            // The child's figures are added here as its parent lists them, and the recursion
            // proves those figures from the child's own contents. files_seen is shared by the
            // whole descent, while the other sums belong to one folder.
            check_folder(tree, *tree.index_of(child.node), files_seen);
            files += child.files;
            // The extra one is the child itself: big reports 2 (inner and deeper), so it adds 3 to
            // the root.
            folders += child.folders + 1;
        } else {
            EXPECT_EQ(child.bytes, status->size) << child.path;
            EXPECT_EQ(child.allocated, taken_by(fs::u8path(child.path))) << child.path;
            ++files;
            ++files_seen;
        }
    }
    EXPECT_EQ(listing.bytes, bytes) << listing.path;
    EXPECT_EQ(listing.allocated, allocated) << listing.path;
    EXPECT_EQ(listing.files, files) << listing.path;
    EXPECT_EQ(listing.folders, folders) << listing.path;
    EXPECT_EQ(listing.more, 0u);
}

TEST(SpaceTree, FiguresAddUpInEveryWalkOrder) {
    Scratch s;
    make_fixture(s);
    std::vector<test::WalkOrder> orders(std::begin(test::walk_orders), std::end(test::walk_orders));
    orders.push_back({"four workers, every folder", 4, true});
    for (const test::WalkOrder& order : orders) {
        SCOPED_TRACE(order.what);
        auto tree = test::measure_in(s.path(), order);
        ASSERT_TRUE(tree);
        const space::Summary& sum = tree->summary();
        EXPECT_EQ(sum.files, 46u);
        EXPECT_EQ(sum.folders, 6u);  // big, inner, deeper, small, empty, many
        EXPECT_EQ(sum.errors, 0u);
        EXPECT_FALSE(sum.cancelled);
        EXPECT_EQ(sum.path, utf8(s.path()));
        std::uint64_t files_seen = 0;
        check_folder(*tree, root_of(*tree), files_seen);
        // Counted file by file during the descent, so it confirms the total independently of the
        // sums kept in the tree.
        EXPECT_EQ(files_seen, 46u);
        // The root's figures are the summary's.
        space::Listing root = tree->children(root_of(*tree));
        EXPECT_EQ(root.bytes, sum.bytes);
        EXPECT_EQ(root.allocated, sum.allocated);
        // big, small, empty, many and top.bin; the empty folder is listed too.
        ASSERT_EQ(root.children.size(), 5u);
    }
}

TEST(SpaceTree, RootChildrenLargestFirstWithPaths) {
    Scratch s;
    make_fixture(s);
    auto tree = measure_with(s.path(), 2, true);
    ASSERT_TRUE(tree);
    space::Listing root = tree->children(root_of(*tree));
    // By apparent size the order is big, many, small, top.bin; allocation may reorder the
    // small ones, so only the largest is fixed.
    ASSERT_FALSE(root.children.empty());
    EXPECT_EQ(root.children.front().name, "big");
    EXPECT_TRUE(root.children.front().is_folder);
    EXPECT_EQ(root.children.front().path, utf8(s / "big"));
    EXPECT_EQ(root.children.front().files, 3u);
    EXPECT_EQ(root.children.front().folders, 2u);
    EXPECT_EQ(root.path, utf8(s.path()));
}

TEST(SpaceTree, LimitLeavesOutTheSmallest) {
    Scratch s;
    // Sizes run from 1000 for f0 to 30000 for f29. With blocks of 4096 bytes f28 and f29 both take
    // 8, yet f29 has to come first, so blocks alone cannot settle the order.
    for (int i = 0; i < 30; ++i) s.file("f" + std::to_string(i), 1000 * (i + 1));
    auto tree = measure_with(s.path(), 2, false);
    ASSERT_TRUE(tree);
    space::Listing some = tree->children(root_of(*tree), 10);
    ASSERT_EQ(some.children.size(), 10u);
    EXPECT_EQ(some.more, 20u);
    EXPECT_EQ(some.children.front().name, "f29");
    EXPECT_EQ(some.children.back().name, "f20");
}

TEST(SpaceTree, RemoveTakesTotalsOutOfEveryFolderAbove) {
    Scratch s;
    make_fixture(s);
    auto tree = measure_with(s.path(), 2, true);
    ASSERT_TRUE(tree);
    // A copy, because the tree's summary changes with each removal and the old figures are needed
    // for comparison.
    const space::Summary before = tree->summary();
    const NodeIndex root = root_of(*tree);
    space::Child big = tree->children(root).children.front();
    // Kept across the removal below: taking out a node must leave the indexes of the others
    // usable.
    NodeIndex big_index = *tree->index_of(big.node);
    space::Listing in_big = tree->children(big_index);
    space::Child inner;
    for (const auto& c : in_big.children)
        if (c.name == "inner") inner = c;
    ASSERT_TRUE(inner.is_folder);
    // Ids below the folder, taken before it goes.
    space::Listing in_inner = tree->children(*tree->index_of(inner.node));
    std::vector<std::uint64_t> below;
    for (const auto& c : in_inner.children) below.push_back(c.node);
    ASSERT_EQ(below.size(), 2u);  // b.bin, deeper

    ASSERT_TRUE(tree->remove(*tree->index_of(inner.node)));
    space::Listing big_after = tree->children(big_index);
    // The figures of inner already include its own size, b.bin and all of deeper, so one
    // subtraction accounts for the whole branch.
    EXPECT_EQ(big_after.bytes, in_big.bytes - inner.bytes);
    EXPECT_EQ(big_after.allocated, in_big.allocated - inner.allocated);
    EXPECT_EQ(big_after.files, 1u);
    EXPECT_EQ(big_after.folders, 0u);
    ASSERT_EQ(big_after.children.size(), 1u);
    EXPECT_EQ(big_after.children[0].name, "a.bin");
    EXPECT_EQ(tree->summary().bytes, before.bytes - inner.bytes);
    // b.bin and c.bin go, and on the next line the folders inner and deeper.
    EXPECT_EQ(tree->summary().files, before.files - 2);
    EXPECT_EQ(tree->summary().folders, before.folders - 2);
    // Gone for good: its id, and the ids below it, no longer name a node of the tree.
    EXPECT_FALSE(tree->index_of(inner.node));
    for (std::uint64_t id : below) EXPECT_FALSE(tree->index_of(id)) << id;
    // Nor is anything below it taken out a second time from the folders above.
    for (std::uint64_t id : below)
        EXPECT_FALSE(tree->remove(static_cast<NodeIndex>(id & 0xFFFFFFFFu))) << id;
    // The calls above passed the low 32 bits of each id as a bare index, going around index_of, so
    // remove itself has to refuse nodes that went with their folder.
    EXPECT_EQ(tree->summary().bytes, before.bytes - inner.bytes);
    EXPECT_FALSE(tree->remove(root));
    // A file: one file less.
    space::Child top;
    for (const auto& c : tree->children(root).children)
        if (c.name == "top.bin") top = c;
    ASSERT_TRUE(tree->remove(*tree->index_of(top.node)));
    // Lengths are exact here, so top.bin takes out its 1000 bytes whatever blocks it used.
    EXPECT_EQ(tree->summary().bytes, before.bytes - inner.bytes - 1000);
    EXPECT_EQ(tree->summary().files, before.files - 3);
}

// A move to a Trash inside the measured folder takes nothing out of it; an undo puts a node
// back where it was, with its figures, whether it was taken out or moved.
TEST(SpaceTree, MoveAndPutBackKeepEveryTotalTrue) {
    Scratch s;
    make_fixture(s);
    auto tree = measure_with(s.path(), 2, false);
    ASSERT_TRUE(tree);
    const space::Summary before = tree->summary();
    const NodeIndex root = root_of(*tree);
    auto named = [&](NodeIndex folder, const std::string& name) {
        for (const auto& c : tree->children(folder).children)
            if (c.name == name) return c;
        return space::Child{};
    };
    const space::Child small = named(root, "small");
    const NodeIndex small_index = *tree->index_of(small.node);
    const space::Child big = named(root, "big");
    const NodeIndex big_index = *tree->index_of(big.node);
    const space::Child inner = named(big_index, "inner");
    const NodeIndex inner_index = *tree->index_of(inner.node);

    EXPECT_EQ(tree->find(s / "big" / "inner"), inner_index);
    EXPECT_EQ(tree->find(s.path()), root);
    EXPECT_FALSE(tree->find(s / "nothing"));
    EXPECT_FALSE(tree->find(s / "top.bin"));  // a file, not a folder
    EXPECT_FALSE(tree->find(s.path().parent_path()));

    // Moved into another folder of the tree: the measured folder's totals stay.
    ASSERT_TRUE(tree->move(inner_index, small_index));
    EXPECT_EQ(tree->summary().bytes, before.bytes);
    EXPECT_EQ(tree->summary().files, before.files);
    EXPECT_EQ(tree->summary().folders, before.folders);
    EXPECT_EQ(tree->children(big_index).bytes, big.bytes - inner.bytes);
    EXPECT_EQ(tree->children(small_index).bytes, small.bytes + inner.bytes);
    EXPECT_EQ(tree->children(small_index).files, small.files + inner.files);
    EXPECT_EQ(named(small_index, "inner").bytes, inner.bytes);
    // Never into itself or below itself.
    EXPECT_FALSE(tree->move(small_index, inner_index));
    EXPECT_FALSE(tree->move(root, small_index));
    // And back.
    ASSERT_TRUE(tree->move(inner_index, big_index));
    EXPECT_EQ(tree->children(big_index).bytes, big.bytes);
    EXPECT_EQ(tree->children(small_index).bytes, small.bytes);

    // Taken out, then put back: every figure as measured.
    ASSERT_TRUE(tree->remove(inner_index));
    EXPECT_EQ(tree->summary().bytes, before.bytes - inner.bytes);
    EXPECT_FALSE(tree->put_back(big_index));  // never taken out
    ASSERT_TRUE(tree->put_back(inner_index));
    EXPECT_FALSE(tree->put_back(inner_index));  // once
    EXPECT_EQ(tree->summary().bytes, before.bytes);
    EXPECT_EQ(tree->summary().allocated, before.allocated);
    EXPECT_EQ(tree->summary().files, before.files);
    EXPECT_EQ(tree->summary().folders, before.folders);
    EXPECT_EQ(tree->children(big_index).bytes, big.bytes);
    EXPECT_EQ(named(big_index, "inner").files, inner.files);
    std::uint64_t files_seen = 0;
    check_folder(*tree, root, files_seen);
    EXPECT_EQ(files_seen, before.files);
}

TEST(SpaceTree, IdsOfAnEarlierTreeAreRefused) {
    Scratch s;
    make_fixture(s);
    auto first = measure_with(s.path(), 2, false);
    // The same folder measured twice gives two trees of equal shape, so only something in the id
    // that belongs to one tree can tell their roots apart.
    auto second = measure_with(s.path(), 2, false);
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(second->index_of(first->summary().root));
    EXPECT_TRUE(second->index_of(second->summary().root));
    // Changes the index part of a current id to one far past the 53 nodes of this tree, which must
    // be refused rather than looked up.
    EXPECT_FALSE(second->index_of(second->summary().root + 0xFFFFFFu));
}

TEST(SpaceTree, NotAFolderGivesNoTree) {
    Scratch s;
    s.file("plain", 10);
    // A plain file and a missing path both give a null pointer, not an empty tree, so callers have
    // to test the result before using it.
    EXPECT_FALSE(measure_with(s / "plain", 2, false));
    EXPECT_FALSE(measure_with(s / "missing", 2, false));
}

TEST(SpaceTree, CancelledBeforeTheWalkKeepsOnlyTheRoot) {
    Scratch s;
    make_fixture(s);
    auto files = platform::system_file_system();
    std::atomic<bool> stop{true};
    space::MeasureOptions options;
    // The options hold only a pointer, so the flag has to outlive the walk. It is set beforehand,
    // which makes the outcome independent of timing.
    options.cancel = &stop;
    auto tree = space::measure(*files, s.path(), options);
    // Cancelling still yields a tree, marked as cancelled, unlike a path that is no folder.
    ASSERT_TRUE(tree);
    EXPECT_TRUE(tree->summary().cancelled);
    EXPECT_EQ(tree->summary().files, 0u);
    EXPECT_TRUE(tree->children(root_of(*tree)).children.empty());
}

TEST(SpaceCommands, MeasureListRemoveAndRefuse) {
    Scratch s;
    make_fixture(s);
    Calls calls;
    Reply summary = calls.call("space_scan_start", {{"path", utf8(s.path())}});
    ASSERT_TRUE(summary.ok) << summary.value.dump();
    EXPECT_EQ(summary.value["files"], 46);
    EXPECT_EQ(summary.value["cancelled"], false);
    const std::uint64_t root = summary.value["root"];

    Reply listing = calls.call("space_children", {{"node", root}});
    ASSERT_TRUE(listing.ok) << listing.value.dump();
    const Json& first = listing.value["children"][0];
    EXPECT_EQ(first["name"], "big");
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"node", "name", "is_folder", "bytes", "allocated",
                                              "files", "folders", "path", "change", "before"}));

    Reply after = calls.call("space_remove", {{"node", first["node"]}});
    ASSERT_TRUE(after.ok) << after.value.dump();
    EXPECT_EQ(after.value["bytes"].get<std::uint64_t>(),
              summary.value["bytes"].get<std::uint64_t>() - first["bytes"].get<std::uint64_t>());
    EXPECT_EQ(after.value["files"], 43);
    // Removed once: a second time is refused, and so is its listing.
    EXPECT_FALSE(calls.call("space_remove", {{"node", first["node"]}}).ok);
    EXPECT_FALSE(calls.call("space_children", {{"node", first["node"]}}).ok);
    EXPECT_FALSE(calls.call("space_remove", {{"node", root}}).ok);

    // Undo: the node counts where it was again; only once.
    Reply back = calls.call("space_put_back", {{"node", first["node"]}});
    ASSERT_TRUE(back.ok) << back.value.dump();
    EXPECT_EQ(back.value["bytes"], summary.value["bytes"]);
    EXPECT_EQ(back.value["files"], 46);
    EXPECT_FALSE(calls.call("space_put_back", {{"node", first["node"]}}).ok);

    // Moved into a Trash folder inside the measured one: the total stays, the Trash holds it,
    // and its undo moves it back.
    const std::string to = utf8(s / "empty" / "big");
    Reply kept = calls.call("space_remove", {{"node", first["node"]}, {"to", to}});
    ASSERT_TRUE(kept.ok) << kept.value.dump();
    EXPECT_EQ(kept.value["bytes"], summary.value["bytes"]);
    Json empty_row;
    for (const Json& row : listing.value["children"])
        if (row["name"] == "empty") empty_row = row;
    Reply trash_listing = calls.call("space_children", {{"node", empty_row["node"]}});
    ASSERT_TRUE(trash_listing.ok);
    EXPECT_EQ(trash_listing.value["bytes"].get<std::uint64_t>(),
              empty_row["bytes"].get<std::uint64_t>() + first["bytes"].get<std::uint64_t>());
    ASSERT_TRUE(calls.call("space_put_back", {{"node", first["node"]}}).ok);
    EXPECT_EQ(calls.call("space_children", {{"node", empty_row["node"]}}).value["bytes"],
              empty_row["bytes"]);
    // A Trash folder made after the measurement: the folder above it that the tree holds counts
    // it, unlisted, until its undo.
    Reply handed = calls.call("space_remove", {{"node", first["node"]}, {"to", utf8(s / "empty" / "Trash" / "files" / "big")}});
    ASSERT_TRUE(handed.ok) << handed.value.dump();
    EXPECT_EQ(handed.value["bytes"], summary.value["bytes"]);
    Reply holder = calls.call("space_children", {{"node", empty_row["node"]}});
    EXPECT_EQ(holder.value["bytes"].get<std::uint64_t>(),
              empty_row["bytes"].get<std::uint64_t>() + first["bytes"].get<std::uint64_t>());
    EXPECT_TRUE(holder.value["children"].empty());
    ASSERT_TRUE(calls.call("space_put_back", {{"node", first["node"]}}).ok);
    EXPECT_EQ(calls.call("space_children", {{"node", empty_row["node"]}}).value["bytes"], empty_row["bytes"]);
    EXPECT_EQ(calls.call("space_children", {{"node", root}}).value["children"][0]["name"], "big");
    // A place outside the measured folder: taken out as before.
    Reply outside = calls.call("space_remove", {{"node", first["node"]}, {"to", utf8(s.path().parent_path() / "x")}});
    ASSERT_TRUE(outside.ok);
    EXPECT_EQ(outside.value["files"], 43);
    ASSERT_TRUE(calls.call("space_put_back", {{"node", first["node"]}}).ok);

    // A new measurement drops the old tree: the old root is refused.
    ASSERT_TRUE(calls.call("space_scan_start", {{"path", utf8(s / "small")}}).ok);
    Reply stale = calls.call("space_children", {{"node", root}});
    EXPECT_FALSE(stale.ok);
    EXPECT_EQ(stale.value, "This item is no longer in the measured folder");

    struct Bad {
        const char* path;
        const char* text;
    };
    for (const Bad& bad : {Bad{"relative/folder", "Not a full folder path: relative/folder"},
                           Bad{"", "Not a full folder path: "}}) {
        Reply refused = calls.call("space_scan_start", {{"path", bad.path}});
        EXPECT_FALSE(refused.ok) << bad.path;
        EXPECT_EQ(refused.value, bad.text);
    }
    Reply missing = calls.call("space_scan_start", {{"path", utf8(s / "nothing")}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, "No such folder: " + utf8(s / "nothing"));
    EXPECT_TRUE(calls.call("space_cancel", Json::object()).ok);
}

}  // namespace
}  // namespace klarix
