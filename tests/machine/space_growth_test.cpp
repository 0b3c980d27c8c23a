/*
 * Tests how a measured folder tree is compared with an earlier summary, how such summaries are
 * stored, and how trees are exported to and imported from ncdu's JSON format. The growth tests
 * measure a scratch folder, reduce the tree to a Snapshot, and let Growth annotate the listings of
 * a tree against it. The store test writes hand-made snapshots to a file, then replaces that file
 * with unreadable contents. The ncdu tests send a tree out and back, and feed the importer
 * malformed or unusual text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "core/json.hpp"
#include "machine/space_orders.hpp"
#include "platform/app_files.hpp"
#include "space/growth.hpp"
#include "space/ncdu.hpp"
#include "space/tree.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using space::NodeIndex;
using space::Tree;
using test::Scratch;

// The measurements in these tests share this order, so a before and an after tree are walked
// alike.
constexpr test::WalkOrder one_worker{"one worker", 1, false};

// Turns the root id from the summary into the index that children and annotate take. The
// dereference relies on that id naming a node of this same tree.
NodeIndex root_of(const Tree& tree) { return *tree.index_of(tree.summary().root); }

// Rows are keyed by name alone, so a repeated name would keep only its last row. Reading a missing
// name with operator[] inserts a default Child, which can satisfy a check for an empty value.
std::map<std::string, space::Child> by_name(const space::Listing& listing) {
    std::map<std::string, space::Child> rows;
    for (const auto& c : listing.children) rows[c.name] = c;
    return rows;
}

// SIZE_MAX keeps a row limit from hiding children. annotate then fills in the listing in place:
// the time compared with, each row's change and earlier size, and the folders that are gone. The
// growth must have been built for this same tree.
space::Listing annotated(Tree& tree, const space::Growth& growth, NodeIndex folder) {
    space::Listing listing = tree.children(folder, SIZE_MAX);
    growth.annotate(tree, folder, listing);
    return listing;
}

// Folders grown, shrunk, new and gone since the last map, each told in its folder's listing;
// what lies deeper than the summary reaches is not told at all.
TEST(SpaceGrowth, EachFolderComparedWithTheLastMap) {
    Scratch s;
    s.file("grows/a.bin", 200000);
    s.file("shrinks/a.bin", 200000);
    s.file("shrinks/b.bin", 300000);
    s.file("goes/a.bin", 100000);
    s.file("stays/a.bin", 100000);
    s.file("stays/deep/deeper/x.bin", 100000);
    // Depth 2 and room for 100 folders: only six lie within that depth, so the depth alone decides
    // what is left out, namely stays/deep/deeper.
    const space::SnapshotBounds bounds{2, 1, 100};
    auto before = test::measure_in(s.path(), one_worker);
    ASSERT_TRUE(before);
    space::Snapshot saved = space::summarise(*before, 1000, bounds);
    EXPECT_EQ(saved.folders.size(), 6u);  // the root, four folders, stays/deep (depth 2)

    // The summary is already taken, so each edit below shows up as a difference. File lengths in
    // grows go from 200000 to 700000 and in shrinks from 500000 to 200000. stays gains only a file
    // three folders down, so it counts as grown only if folder sizes include everything beneath
    // them.
    s.file("grows/b.bin", 500000);
    fs::remove(s / "shrinks" / "b.bin");
    fs::remove_all(s / "goes");
    s.file("arrives/a.bin", 400000);
    s.file("stays/deep/deeper/y.bin", 100000);
    auto after = test::measure_in(s.path(), one_worker);
    ASSERT_TRUE(after);
    space::Growth growth(*after, saved);

    space::Listing top = annotated(*after, growth, root_of(*after));
    EXPECT_EQ(top.since, 1000);
    auto rows = by_name(top);
    struct Case {
        const char* name;
        const char* change;
    };
    for (const Case& c : {Case{"grows", "grown"}, Case{"shrinks", "shrunk"}, Case{"arrives", "new"},
                          Case{"stays", "grown"}}) {
        EXPECT_EQ(rows[c.name].change, c.change) << c.name;
    }
    // The old tree still lists goes after its removal from disk, because it answers from what was
    // measured. Comparing with its allocated figures pins that growth is judged by space taken on
    // disk, not by file length.
    const auto old_rows = by_name(before->children(root_of(*before), SIZE_MAX));
    EXPECT_EQ(rows["grows"].before, old_rows.at("grows").allocated);
    EXPECT_GT(rows["grows"].allocated, rows["grows"].before);
    EXPECT_LT(rows["shrinks"].allocated, rows["shrinks"].before);
    EXPECT_EQ(rows["arrives"].before, 0u);
    ASSERT_EQ(top.gone.size(), 1u);
    EXPECT_EQ(top.gone[0].name, "goes");
    EXPECT_EQ(top.gone[0].before, old_rows.at("goes").allocated);

    // stays/deep is at the summary's depth: its own change is told in stays, not what is in it.
    space::Listing stays = annotated(*after, growth, rows["stays"].node & 0xFFFFFFFFu);
    EXPECT_EQ(by_name(stays)["deep"].change, "grown");
    // A child's node id carries the tree index in its low 32 bits, so the mask drops the rest
    // before the id is used as a NodeIndex.
    const NodeIndex deep = static_cast<NodeIndex>(by_name(stays)["deep"].node & 0xFFFFFFFFu);
    space::Listing deeper = annotated(*after, growth, deep);
    // The listing still says which map it was compared with, but the row inside it has an empty
    // change. The summary never reached that depth, so calling the folder new or grown would be a
    // guess.
    EXPECT_EQ(deeper.since, 1000);
    EXPECT_EQ(by_name(deeper)["deeper"].change, "");
    // A file is never compared.
    EXPECT_EQ(by_name(stays)["a.bin"].change, "");
}

// A summary kept within its bound keeps the largest folders and says below what size it no
// longer knows: a smaller folder missing from it is not called new.
TEST(SpaceGrowth, BoundedSummaryKeepsTheLargestWithTheirParents) {
    Scratch s;
    for (int i = 1; i <= 6; ++i) s.file("f" + std::to_string(i) + "/x.bin", 100000 * i);
    s.file("f6/inner/y.bin", 50000);
    auto tree = test::measure_in(s.path(), one_worker);
    ASSERT_TRUE(tree);
    // The tree has eight folders: the root, f1 to f6 and f6/inner. With room for four, the root
    // stays together with the three largest, f6, f5 and f4.
    space::Snapshot saved = space::summarise(*tree, 5, {4, 1, 4});
    ASSERT_EQ(saved.folders.size(), 4u);
    EXPECT_EQ(saved.folders[0].parent, -1);
    std::map<std::string, bool> kept;
    for (const auto& f : saved.folders) {
        kept[f.name] = true;
        if (f.parent >= 0) {
            // The subtraction gives the folder's own position in the list. A parent must come
            // earlier, so that one forward pass can resolve every parent index; the root has -1
            // instead.
            EXPECT_LT(f.parent, static_cast<std::int64_t>(&f - saved.folders.data()));
        }
    }
    EXPECT_TRUE(kept["f6"] && kept["f5"] && kept["f4"]);
    EXPECT_FALSE(kept["f1"]);
    // The bounds ask for a threshold of 1, but dropping folders for lack of room must raise it, or
    // their absence would look like proof that they did not exist.
    EXPECT_GT(saved.threshold, 1u);

    space::Growth growth(*tree, saved);
    // The tree is compared with its own summary, so nothing has really changed. f6 is found and is
    // the same, while f1 is absent but below the threshold, so its change stays empty.
    auto rows = by_name(annotated(*tree, growth, root_of(*tree)));
    EXPECT_EQ(rows["f6"].change, "same");
    EXPECT_EQ(rows["f1"].change, "") << "smaller than the summary keeps: not known";
}

// The store keeps one summary per folder, the newest maps within its bound, and sets a file it
// cannot read aside instead of failing or trusting it.
TEST(SpaceGrowth, StoreIsBoundedAndSetsACorruptFileAside) {
    Scratch s;
    // The app folder does not exist yet: the load must come back empty, and the first save must
    // create the folder.
    const fs::path file = s / "app" / "space-history.json";
    space::SnapshotStore store(file);
    EXPECT_FALSE(store.load("/nothing"));
    // Four more maps than fit are saved, each one second newer than the last, so /data/0 to
    // /data/3 must be dropped and the highest number kept.
    for (std::size_t i = 0; i < space::SnapshotStore::max_maps + 4; ++i) {
        space::Snapshot map;
        map.root = "/data/" + std::to_string(i);
        map.taken = static_cast<std::int64_t>(1000 + i);
        map.depth = 3;
        map.threshold = 1;
        // Each entry is a parent index, a name and a size. The root has parent -1 and an empty
        // name, and the child's 0 points at the root's position in the list.
        map.folders = {{-1, "", 10 * i}, {0, "child", i}};
        ASSERT_TRUE(store.save(map));
    }
    EXPECT_FALSE(store.load("/data/0")) << "the oldest maps gave way";
    auto newest = store.load("/data/" + std::to_string(space::SnapshotStore::max_maps + 3));
    ASSERT_TRUE(newest);
    ASSERT_EQ(newest->folders.size(), 2u);
    EXPECT_EQ(newest->folders[1].name, "child");
    // Counted in the file itself, since a load by name could not show that surplus maps are still
    // stored.
    Json all = Json::parse(platform::read_whole_file(file).bytes);
    EXPECT_EQ(all["maps"].size(), space::SnapshotStore::max_maps);

    // A second map of one folder takes the first one's place.
    space::Snapshot again = *newest;
    // Only the time differs and the root is the same, so the save must replace the entry. The
    // count below stays at max_maps, which shows that no other map was pushed out for it.
    again.taken = 99999;
    ASSERT_TRUE(store.save(again));
    EXPECT_EQ(store.load(again.root)->taken, 99999);
    EXPECT_EQ(Json::parse(platform::read_whole_file(file).bytes)["maps"].size(),
              space::SnapshotStore::max_maps);

    // Four ways to be unreadable: text that is not JSON, a parent index of 5 in a list of one
    // folder, a version of 7, and a negative size. The second and fourth do hold a map for /a, so
    // an empty load there is a refusal and not a plain miss.
    const char* corrupt[] = {
        "not json at all",
        R"({"version":1,"maps":[{"root":"/a","taken":1,"depth":2,"threshold":1,"folders":[[5,"x",1]]}]})",
        R"({"version":7,"maps":[]})",
        R"({"version":1,"maps":[{"root":"/a","taken":1,"depth":2,"threshold":1,"folders":[[-1,"",-4]]}]})",
    };
    for (const char* text : corrupt) {
        // Files set aside in the round before are cleared first, so that the count of exactly one
        // below belongs to this text alone.
        for (const auto& e : fs::directory_iterator(file.parent_path()))
            if (e.path() != file) fs::remove(e.path());
        ASSERT_TRUE(platform::replace_whole_file(file, text));
        EXPECT_FALSE(store.load("/a")) << text;
        EXPECT_FALSE(fs::exists(file)) << text;
        std::size_t aside = 0;
        for (const auto& e : fs::directory_iterator(file.parent_path())) {
            EXPECT_NE(e.path().filename().string().find("space-history.json.unreadable-"),
                      std::string::npos);
            // The contents must survive unchanged under the new name, so setting a file aside
            // loses nothing.
            EXPECT_EQ(test::read_all(e.path()), text);
            ++aside;
        }
        EXPECT_EQ(aside, 1u) << text;
        // With the unreadable file out of the way, the store must start a fresh one, so a single
        // bad file does not stop later maps from being kept.
        ASSERT_TRUE(store.save(again));
        EXPECT_TRUE(store.load(again.root)) << "a new file after the corrupt one: " << text;
    }
}

// An export with every folder's items in name order, so that two exports of one tree compare
// equal whatever order each wrote them in.
Json canonical(const Json& item) {
    // A file is a plain object and is returned as it is. A folder is an array whose first element
    // describes the folder itself, so that element stays in front and only the rest is sorted:
    // [{r}, {z}, [{b}]] becomes [{r}, [{b}], {z}].
    if (!item.is_array()) return item;
    Json out = Json::array({item[0]});
    std::vector<Json> rest(item.begin() + 1, item.end());
    for (Json& r : rest) r = canonical(r);
    // A folder's name sits in its first element, a file's in the object itself. Names must be
    // unique within a folder, because std::sort leaves the order of equal ones open.
    auto name = [](const Json& j) { return (j.is_array() ? j[0] : j)["name"].get<std::string>(); };
    std::sort(rest.begin(), rest.end(),
              [&](const Json& a, const Json& b) { return name(a) < name(b); });
    for (Json& r : rest) out.push_back(std::move(r));
    return out;
}

// An export read back gives the tree it came from: the same figures in every folder, one file
// with two names counted once.
TEST(SpaceNcdu, ExportReadBackKeepsEveryFigure) {
    Scratch s;
    s.file("a/one.bin", 70000);
    s.file("a/b/two.bin", 3000);
    s.file("c/three.txt", 12);
    s.folder("empty");
    auto tree = test::measure_in(s.path(), one_worker);
    ASSERT_TRUE(tree);
    const std::string text = space::ncdu_export(*tree, {"klarix", "1.0", 1700000000});
    Json parsed = Json::parse(text);
    // The outer array holds the major version, the minor version, a header object and the root
    // folder, in that order. The root's own entry carries the full path of the measured folder as
    // its name.
    ASSERT_TRUE(parsed.is_array());
    EXPECT_EQ(parsed[0], 1);
    EXPECT_EQ(parsed[1], 2);
    EXPECT_EQ(parsed[2]["progname"], "klarix");
    EXPECT_EQ(parsed[2]["timestamp"], 1700000000);
    EXPECT_EQ(parsed[3][0]["name"], tree->summary().path);

    space::Imported back = space::ncdu_import(text);
    // The message after << is evaluated only when the assertion fails, which is when the variant
    // holds the text; reading it otherwise would throw.
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Tree>>(back)) << std::get<std::string>(back);
    const Tree& read = *std::get<std::unique_ptr<Tree>>(back);
    EXPECT_TRUE(read.imported());
    EXPECT_EQ(read.summary().path, tree->summary().path);
    EXPECT_EQ(read.summary().bytes, tree->summary().bytes);
    EXPECT_EQ(read.summary().allocated, tree->summary().allocated);
    EXPECT_EQ(read.summary().files, tree->summary().files);
    EXPECT_EQ(read.summary().folders, tree->summary().folders);
    EXPECT_EQ(canonical(Json::parse(space::ncdu_export(read, {"klarix", "1.0", 1700000000}))[3]),
              canonical(parsed[3]));
}

// Files that are not exports, or exports no disk could have written: refused with a reason,
// never half read.
TEST(SpaceNcdu, MalformedAndHostileFilesAreRefusedClearly) {
    // Builds 5000 nested folders around one file, with every bracket closed, so the text is valid
    // JSON and only its depth, above 4096, can be the reason for refusal.
    std::string deep = "[1,2,{},";
    for (int i = 0; i < 5000; ++i) deep += "[{\"name\":\"d\"},";
    deep += "{\"name\":\"f\"}";
    for (int i = 0; i < 5000; ++i) deep += "]";
    deep += "]";
    struct Case {
        std::string text;
        const char* says;
    };
    // The number cases differ in kind. 1e30 is not written as an integer, and
    // 99999999999999999999999 does not fit 64 bits and is parsed as floating point, so both fail
    // as not whole. 18446744073709551615 does fit an unsigned 64-bit integer and is refused for
    // its size instead. An empty name gets the same answer as a missing one.
    const Case cases[] = {
        {"this is not json", "not valid JSON"},
        {"[1,2,{},[{\"name\":\"/x\"}]", "not valid JSON"},
        {"{\"name\":\"/x\"}", "not a list"},
        {"[2,0,{},[{\"name\":\"/x\"}]]", "major version 2"},
        {"[1,2,{}]", "holds no folder"},
        {"[1,2,{},[[{\"name\":\"a\"}]]]", "starts with a folder"},
        {"[1,2,{},[{\"asize\":4}]]", "has no name"},
        {"[1,2,{},[{\"name\":\"/x\"},{\"name\":\"\"}]]", "has no name"},
        {"[1,2,{},[{\"name\":\"/x\"},{\"name\":\"a\\u0000b\"}]]", "NUL"},
        {"[1,2,{},[{\"name\":\"/x\"},{\"name\":\"a\",\"asize\":1e30}]]", "whole number"},
        {"[1,2,{},[{\"name\":\"/x\"},{\"name\":\"a\",\"dsize\":-5}]]", "negative"},
        {"[1,2,{},[{\"name\":\"/x\"},{\"name\":\"a\",\"asize\":18446744073709551615}]]",
         "larger than any file"},
        {"[1,2,{},[{\"name\":\"/x\"},{\"name\":\"a\",\"asize\":99999999999999999999999}]]",
         "whole number"},
        {"[1,2,{},[{\"name\":\"/x\"},7]]", "only items"},
        {"[1,2,{},[{\"name\":\"/x\"},{\"name\":\"" + std::string(70000, 'n') + "\"}]]",
         "longer than"},
        {deep, "deeper than 4096"},
    };
    for (const Case& c : cases) {
        space::Imported result = space::ncdu_import(c.text);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.says;
        // Only a fragment of the message is matched, enough to show that the refusal came from the
        // intended check and not from an earlier one.
        EXPECT_NE(std::get<std::string>(result).find(c.says), std::string::npos)
            << std::get<std::string>(result);
    }
    space::ImportLimits small;
    // The text below is 24 bytes long and otherwise acceptable, so only this limit can refuse it.
    small.max_bytes = 10;
    EXPECT_NE(std::get<std::string>(space::ncdu_import("[1,2,{},[{\"name\":\"/x\"}]]", small))
                  .find("larger than"),
              std::string::npos);
    // Resetting restores the default byte limit, so the item limit is what acts next. The root
    // counts as an item: /x, a and b make three, one more than allowed.
    small = {};
    small.max_items = 2;
    EXPECT_NE(std::get<std::string>(
                  space::ncdu_import(
                      "[1,2,{},[{\"name\":\"/x\"},{\"name\":\"a\"},{\"name\":\"b\"}]]", small))
                  .find("more than 2 items"),
              std::string::npos);
}

// Names of an import are only shown: "/", ".." and whole paths stay names, and the tree gives
// no path the page could act on.
TEST(SpaceNcdu, ImportedNamesAreShownNeverPaths) {
    // Mixes what an importer must tolerate: an unknown header member, a negative time, names that
    // look like paths, a name that is not valid UTF-8, and one file under two names in different
    // folders, tied together by ino 9.
    const std::string text =
        "[1,2,{\"progname\":\"ncdu\",\"extra\":{\"x\":[1,2,{}]}},"
        "[{\"name\":\"/srv\",\"asize\":4096,\"dsize\":4096,\"dev\":7},"
        "{\"name\":\"../../etc/passwd\",\"asize\":10,\"dsize\":4096,\"mtime\":-3,\"uid\":0},"
        "{\"name\":\"a/b\",\"asize\":5,\"dsize\":4096},"
        "{\"name\":\"..\",\"asize\":1,\"dsize\":0,\"notreg\":true},"
        "{\"name\":\"link1\",\"asize\":100,\"dsize\":8192,\"ino\":9,\"hlnkc\":true,\"nlink\":2},"
        "[{\"name\":\"sub\",\"asize\":4096,\"dsize\":4096},"
        "{\"name\":\"link2\",\"asize\":100,\"dsize\":8192,\"ino\":9,\"hlnkc\":true,\"nlink\":2},"
        "{\"name\":\"mnt\",\"excluded\":\"otherfs\"}],"
        "{\"name\":\"bad\xff\xfename\",\"asize\":3}]]";
    space::Imported result = space::ncdu_import(text);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Tree>>(result))
        << std::get<std::string>(result);
    Tree& tree = *std::get<std::unique_ptr<Tree>>(result);
    EXPECT_EQ(tree.summary().path, "/srv");
    EXPECT_TRUE(tree.summary().imported);
    // link2 names the file link1 counted already.
    EXPECT_EQ(tree.summary().bytes, 4096u + 10 + 5 + 1 + 100 + 4096 + 3);
    // The root, ../../etc/passwd, a/b and sub take 4096 each, and the file with two names adds its
    // 8192 once. The entry without a dsize adds nothing.
    EXPECT_EQ(tree.summary().allocated, 4096u * 4 + 8192);
    // The excluded folder is shown, not counted.
    EXPECT_EQ(tree.summary().files, 6u);
    // link2 is among the six files although its size was not added again. Only sub counts as a
    // folder: the root is not included, and neither is the excluded mnt.
    EXPECT_EQ(tree.summary().folders, 1u);
    space::Listing top = tree.children(root_of(tree), SIZE_MAX);
    // The summary shows /srv as a name, but the listing's path, the one that could be acted on,
    // stays empty.
    EXPECT_EQ(top.path, "");
    std::map<std::string, space::Child> rows = by_name(top);
    for (const char* name : {"../../etc/passwd", "a/b", "..", "link1", "sub"}) {
        // The row's presence is asserted first, because rows[name] on a missing name would create
        // an empty Child whose path is also "" and the check would pass for nothing.
        ASSERT_EQ(rows.count(name), 1u) << name;
        EXPECT_EQ(rows[name].path, "") << name;
    }
    for (const auto& c : tree.largest_files(root_of(tree), 10)) EXPECT_EQ(c.path, "") << c.name;
    // Exported again, the two names stay one file and the excluded folder stays excluded.
    Json again = Json::parse(space::ncdu_export(tree, {"klarix", "1", 0}), nullptr, true, true);
    // Flattened to one string so the marker is found however deep it sits. The indent of -1 leaves
    // out spaces, which the exact text searched for depends on.
    std::string flat = again.dump(-1, ' ', false, Json::error_handler_t::replace);
    EXPECT_NE(flat.find("\"excluded\":\"otherfs\""), std::string::npos);
    EXPECT_EQ(again[3][0]["dev"], 7);
}

}  // namespace
}  // namespace klarix
