#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "machine/space_calls.hpp"
#include "machine/space_orders.hpp"
#include "platform/app_files.hpp"
#include "space/ncdu.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using test::Scratch;
using test::utf8;

// Every folder's items in name order, so that two exports compare equal whatever order each
// listed a folder in.
Json canonical(const Json& item) {
    if (!item.is_array()) return item;
    Json out = Json::array({item[0]});
    std::vector<Json> rest(item.begin() + 1, item.end());
    for (Json& r : rest) r = canonical(r);
    auto name = [](const Json& j) { return (j.is_array() ? j[0] : j)["name"].get<std::string>(); };
    std::sort(rest.begin(), rest.end(),
              [&](const Json& a, const Json& b) { return name(a) < name(b); });
    for (Json& r : rest) out.push_back(std::move(r));
    return out;
}

// A tree with what ncdu tells apart: nested folders, an empty one, one file under two names in
// two folders, a link and a pipe.
void make_fixture(const Scratch& s) {
    s.file("docs/report.pdf", 150000);
    s.file("docs/old/notes.txt", 1200);
    s.file("media/clip.bin", 700000);
    s.folder("empty");
    fs::create_hard_link(s / "media" / "clip.bin", s / "docs" / "clip-again.bin");
    fs::create_symlink("docs", s / "to-docs");
    ASSERT_EQ(::mkfifo((s / "media" / "pipe").c_str(), 0600), 0);
}

int run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

bool have_ncdu() { return run("ncdu -v >/dev/null") == 0; }

space::Summary imported_summary(const fs::path& file) {
    space::Imported read = space::ncdu_import(test::read_all(file));
    if (auto* error = std::get_if<std::string>(&read)) {
        ADD_FAILURE() << *error;
        return {};
    }
    return std::get<std::unique_ptr<space::Tree>>(read)->summary();
}

void expect_same_totals(const space::Summary& a, const space::Summary& b, const char* what) {
    EXPECT_EQ(a.bytes, b.bytes) << what;
    EXPECT_EQ(a.allocated, b.allocated) << what;
    EXPECT_EQ(a.files, b.files) << what;
    EXPECT_EQ(a.folders, b.folders) << what;
}

// ncdu itself reads the export and writes it out again unchanged, and its own export of the
// same folder is the same document (but for when it was made): the same sizes, the same
// names marked as one file, read back here to the same totals.
TEST(SpaceNcduTool, ExportMatchesNcduBothWays) {
    if (!have_ncdu()) GTEST_SKIP() << "ncdu is not installed (scripts/setup installs it)";
    Scratch s;
    make_fixture(s);
    auto tree = test::measure_in(s.path(), {"one worker", 1, false});
    ASSERT_TRUE(tree);
    Scratch out;
    const fs::path ours = out / "ours.json";
    const std::string text = space::ncdu_export(*tree, {"klarix", "test", 1});
    ASSERT_TRUE(platform::replace_whole_file(ours, text));

    const fs::path again = out / "again.json";
    ASSERT_EQ(run("ncdu -0 -f '" + ours.string() + "' -o '" + again.string() + "'"), 0);
    const Json mine = Json::parse(text);
    const Json theirs = Json::parse(test::read_all(again));
    EXPECT_EQ(canonical(theirs[3]), canonical(mine[3]));
    expect_same_totals(imported_summary(again), tree->summary(), "ncdu's re-export");

    const fs::path native = out / "native.json";
    ASSERT_EQ(run("ncdu -0 -x -o '" + native.string() + "' '" + tree->summary().path + "'"), 0);
    const Json scanned = Json::parse(test::read_all(native));
    EXPECT_EQ(canonical(scanned[3]), canonical(mine[3]));
    expect_same_totals(imported_summary(native), tree->summary(), "ncdu's own scan");
}

// ncdu writes a name that is not valid UTF-8 as its bytes: read back, it is the very name the
// walk gives for the same file, so it shows as in a map measured here.
TEST(SpaceNcduTool, NamesThatAreNotUtf8ReadAsTheWalkShowsThem) {
    if (!have_ncdu()) GTEST_SKIP() << "ncdu is not installed (scripts/setup installs it)";
    Scratch s;
    const std::string odd = "bad\xff\xfename";
    s.file(odd, 100);
    Scratch out;
    const fs::path native = out / "native.json";
    ASSERT_EQ(run("ncdu -0 -x -o '" + native.string() + "' '" + s.path().string() + "'"), 0);
    ASSERT_NE(test::read_all(native).find(odd), std::string::npos) << "ncdu wrote the bytes";
    space::Imported read = space::ncdu_import(test::read_all(native));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<space::Tree>>(read))
        << std::get<std::string>(read);
    auto& imported = *std::get<std::unique_ptr<space::Tree>>(read);
    auto measured = test::measure_in(s.path(), {"one worker", 1, false});
    ASSERT_TRUE(measured);
    const auto a = imported.children(*imported.index_of(imported.summary().root)).children;
    const auto b = measured->children(*measured->index_of(measured->summary().root)).children;
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0].name, b[0].name);
    EXPECT_EQ(a[0].allocated, b[0].allocated);
}

// Through the commands as the window calls them: a map exported to a file the user chose, an
// ncdu file opened as the map (its names shown, nothing acted on), and a second map of a folder
// told what grew since the first.
TEST(SpaceNcduTool, CommandsExportImportAndGrowth) {
    Scratch s;
    make_fixture(s);
    // Large enough for the summary of a map to keep them.
    s.file("media/big.bin", 1500000);
    s.file("docs/big.pdf", 1300000);
    test::Calls calls;
    Reply first = calls.call("space_scan_start", {{"path", utf8(s.path())}});
    ASSERT_TRUE(first.ok) << first.value.dump();
    EXPECT_EQ(first.value["imported"], false);
    EXPECT_TRUE(fs::exists(calls.scratch() / "config" / "klarix" / "space-history.json"));

    Reply largest = calls.call("space_largest", {{"node", first.value["root"]}});
    ASSERT_TRUE(largest.ok) << largest.value.dump();
    ASSERT_GE(largest.value.size(), 3u);
    EXPECT_EQ(largest.value[0]["name"], "big.bin");
    EXPECT_EQ(largest.value[0]["path"], utf8(s / "media" / "big.bin"));
    EXPECT_EQ(largest.value[1]["name"], "big.pdf");
    // One file under two names: listed once, by the name the walk counted it under.
    std::size_t clips = 0;
    for (const Json& f : largest.value)
        clips += f["name"] == "clip.bin" || f["name"] == "clip-again.bin";
    EXPECT_EQ(clips, 1u);
    EXPECT_NE(largest.value[2]["name"].get<std::string>().find("clip"), std::string::npos);

    const fs::path file = calls.scratch() / "map.json";
    Reply exported = calls.call("space_export", {{"path", utf8(file)}});
    ASSERT_TRUE(exported.ok) << exported.value.dump();
    EXPECT_EQ(exported.value["bytes"], fs::file_size(file));
    for (const char* bad : {"relative.json", ""}) {
        Reply refused = calls.call("space_export", {{"path", bad}});
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.value, std::string("Not a full file path: ") + bad);
    }
    EXPECT_FALSE(calls.call("space_export", {{"path", utf8(s / "docs")}}).ok)
        << "a folder is never replaced";
    EXPECT_TRUE(fs::is_directory(s / "docs"));

    // A file whose names would reach outside if they were paths: shown, never touched.
    const fs::path hostile = calls.scratch() / "hostile.json";
    const std::string victim = utf8(s / "docs" / "report.pdf");
    ASSERT_TRUE(platform::replace_whole_file(
        hostile, "[1,2,{},[{\"name\":\"" + utf8(s / "docs") +
                     "\"},{\"name\":\"report.pdf\",\"asize\":5},"
                     "{\"name\":\"../media\",\"asize\":9},{\"name\":\"" +
                     victim + "\",\"asize\":1}]]"));
    Reply opened = calls.call("space_import", {{"path", utf8(hostile)}});
    ASSERT_TRUE(opened.ok) << opened.value.dump();
    EXPECT_EQ(opened.value["imported"], true);
    EXPECT_EQ(opened.value["files"], 3);
    Reply rows = calls.call("space_children", {{"node", opened.value["root"]}});
    ASSERT_TRUE(rows.ok);
    EXPECT_EQ(rows.value["path"], "");
    for (const Json& row : rows.value["children"]) {
        EXPECT_EQ(row["path"], "") << row["name"];
        Reply refused = calls.call("space_remove", {{"node", row["node"]}});
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.value,
                  "This map was opened from a file: its items are shown, not touched.");
    }
    EXPECT_EQ(fs::file_size(s / "docs" / "report.pdf"), 150000u);
    EXPECT_TRUE(fs::exists(s / "media" / "clip.bin"));

    // Files that are no export: the reason, and the map opened before stays.
    ASSERT_TRUE(platform::replace_whole_file(calls.scratch() / "bad.json",
                                             "[1,2,{},[[{\"name\":\"x\"}]]]"));
    Reply bad = calls.call("space_import", {{"path", utf8(calls.scratch() / "bad.json")}});
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.value.get<std::string>().find("not an ncdu export"), std::string::npos);
    EXPECT_TRUE(calls.call("space_children", {{"node", opened.value["root"]}}).ok);
    Reply missing = calls.call("space_import", {{"path", utf8(calls.scratch() / "none.json")}});
    EXPECT_EQ(missing.value, "No such file: " + utf8(calls.scratch() / "none.json"));

    // The export made above opens as the map it was, under its folder's own name.
    Reply back = calls.call("space_import", {{"path", utf8(file)}});
    ASSERT_TRUE(back.ok) << back.value.dump();
    for (const char* key : {"bytes", "allocated", "files", "folders", "path"})
        EXPECT_EQ(back.value[key], first.value[key]) << key;

    // What grew: a second map of the folder compares with the first.
    s.file("media/more.bin", 400000);
    fs::remove_all(s / "docs" / "old");
    Reply second = calls.call("space_scan_start", {{"path", utf8(s.path())}});
    ASSERT_TRUE(second.ok);
    Reply listing = calls.call("space_children", {{"node", second.value["root"]}});
    ASSERT_TRUE(listing.ok);
    EXPECT_GT(listing.value["since"].get<std::int64_t>(), 0);
    for (const Json& row : listing.value["children"]) {
        if (row["name"] == "media") {
            EXPECT_EQ(row["change"], "grown");
            EXPECT_GT(row["allocated"].get<std::uint64_t>(), row["before"].get<std::uint64_t>());
        }
        if (row["name"] == "docs") {
            EXPECT_EQ(row["change"], "shrunk");
        }
    }
}

}  // namespace
}  // namespace klarix
