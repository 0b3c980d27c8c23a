/*
 * Checks the settings store against real files in scratch folders, and the two file operations for
 * replacing and renaming. A store is given a function that names its folder, so making a second
 * store on the same folder plays a restart or another process. Saving validates first and leaves
 * the file alone on an error; reading a bad file moves it aside and leaves a notice. That notice
 * holds cleans back until reply() has handed it over, so the order of calls on a store matters in
 * these tests.
 */
#include "commands/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/app_files.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using namespace klarix::test;

// The folder is captured by value because the store keeps no tie to the caller's argument, which
// is often a temporary path.
settings::Store store_in(const fs::path& folder) {
    return settings::Store([folder]() -> std::optional<fs::path> { return folder; });
}

// The iterator throws if the folder doesn't exist and gives no fixed order, so callers first make
// sure of a single match before they use it.
std::vector<fs::path> set_aside_files(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("settings.json.unreadable-"))
            found.push_back(entry.path());
    return found;
}

// Settings hold paths as UTF-8 text, and kept paths must be absolute, so test paths are built from
// the scratch folder. The name may have several parts, as in "cache/big".
std::string absolute_text(const Scratch& s, const char* name) { return utf8(s / name); }

TEST(Settings, NoFileGivesTheDefaultsAndWritesNothing) {
    Scratch s;
    auto store = store_in(s / "klarix");
    EXPECT_EQ(to_compact(store.load()), R"({"version":1,"keep":[],"unselected":[]})");
    auto reply = store.reply();
    EXPECT_EQ(to_compact(Json(reply)),
              R"({"settings":{"version":1,"keep":[],"unselected":[]},"notice":null})");
    // Checked after load() and reply(), since a read that created the folder would show up here.
    EXPECT_FALSE(fs::exists(s / "klarix"));
    EXPECT_TRUE(store.keep_list().empty());
}

TEST(Settings, SavedWholeWithUnknownMembersKept) {
    Scratch s;
    auto store = store_in(s / "config" / "klarix");
    // No version is given here, yet the loaded settings must have version 1. The members custom
    // and theme stand for ones that must survive a save untouched.
    Json settings = Json::parse(R"({"custom":[{"path":"x"}],"keep":[],"unselected":["downloads"],
                                    "theme":"dark"})");
    settings["keep"].push_back(absolute_text(s, "kept"));
    ASSERT_EQ(store.save(settings), "");
    // The folder is made on the first save; members keep their order, version comes first.
    Json loaded = store.load();
    EXPECT_EQ(loaded["version"], 1);
    EXPECT_EQ(loaded["custom"], settings["custom"]);
    EXPECT_EQ(loaded["theme"], "dark");
    EXPECT_EQ(loaded["unselected"], Json::parse(R"(["downloads"])"));
    EXPECT_EQ(loaded["keep"], settings["keep"]);
    // A second store (a restart) reads the same.
    EXPECT_EQ(store_in(s / "config" / "klarix").load(), loaded);
    // A kept folder covers what lies below it, compared by whole path parts: kept2 begins with the
    // same letters as kept but is a different folder.
    EXPECT_TRUE(store.keep_list().covers(s / "kept" / "inside.txt"));
    EXPECT_FALSE(store.keep_list().covers(s / "kept2"));
    // No temporary file stays behind after a save.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(s / "config" / "klarix"))
        names.push_back(entry.path().filename().string());
    // Comparing the whole listing also catches leftovers whose names the test doesn't know.
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

TEST(Settings, PathsLeftOutOfOneCleanJoinTheKeptOnesWithoutBeingSaved) {
    Scratch s;
    auto store = store_in(s / "klarix");
    Json settings = settings::defaults();
    settings["keep"].push_back(absolute_text(s, "kept"));
    ASSERT_EQ(store.save(settings), "");
    // The extra paths join the saved ones in the returned list alone; the store and its file don't
    // change.
    auto keep = store.keep_list({absolute_text(s, "cache/big"), absolute_text(s, "cache/a.log")});
    // A listed path covers itself and its contents but no sibling: cache/big covers
    // cache/big/deep/y, not cache/bigger, and cache/a.log says nothing about cache/b.log.
    struct Case {
        fs::path path;
        bool kept;
    } cases[] = {
        {s / "kept" / "x.bin", true},
        {s / "cache" / "big", true},
        {s / "cache" / "big" / "deep" / "y", true},
        {s / "cache" / "a.log", true},
        {s / "cache" / "b.log", false},
        {s / "cache" / "bigger", false},
    };
    for (const auto& c : cases) EXPECT_EQ(keep.covers(c.path), c.kept) << c.path;
    // One clean's choice is not remembered.
    EXPECT_EQ(store.load()["keep"], settings["keep"]);
    // A list asked for without extras must be free of the earlier ones, which shows the store
    // didn't hold on to them.
    EXPECT_FALSE(store.keep_list().covers(s / "cache" / "big"));
}

TEST(Settings, WrongTypesAreRefusedAndTheFileStaysAsItWas) {
    Scratch s;
    auto store = store_in(s.path());
    Json good = settings::defaults();
    good["keep"].push_back(absolute_text(s, "a"));
    ASSERT_EQ(store.save(good), "");
    // The saved bytes are the yardstick: each refused save below must leave exactly these.
    const std::string before = read_all(s / "settings.json");
    struct Case {
        const char* json;
        const char* error;
    };
    // Messages quote the offending value in its JSON form, so the text "1" appears with its quotes
    // while -1 appears bare. For an unsound list entry they name that entry, not the whole list.
    const Case cases[] = {
        {R"({"version":"1"})", "The settings member `version` must be a whole number, not \"1\"."},
        {R"({"version":-1})", "The settings member `version` must be a whole number, not -1."},
        {R"({"keep":"/a"})", "The settings member `keep` must be a list of paths."},
        {R"({"keep":[1]})",
         "The settings member `keep` must be a list of paths, and 1 is not a path."},
        {R"({"keep":["relative/path"]})",
         "The settings member `keep` holds a path that is not absolute: relative/path"},
        {R"({"unselected":{"temp":true}})",
         "The settings member `unselected` must be a list of category ids."},
        {R"({"unselected":["temp",null]})",
         "The settings member `unselected` must be a list of category ids, and null is not one."},
        {R"([])", "The settings must be one JSON object."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store.save(Json::parse(c.json)), c.error) << c.json;
        EXPECT_EQ(read_all(s / "settings.json"), before) << c.json;
    }
    Json up = settings::defaults();
    // Joined as text so that the ".." stays in the path as written. It is refused although it
    // would resolve to an absolute path.
    up["keep"].push_back(utf8(s / "a") + "/../b");
    // rfind with position 0 can match at the start alone, so 0 means the message begins with this
    // text; the rest of it is left open.
    EXPECT_EQ(store.save(up).rfind("The settings member `keep` holds a path that goes up", 0), 0u);
    Json nul = settings::defaults();
    // The NUL is added as a counted string, because a plain literal would end at it and the "b"
    // would be lost.
    nul["keep"].push_back(utf8(s / "a") + std::string(1, '\0') + "b");
    EXPECT_EQ(store.save(nul), "The settings member `keep` holds a path with a NUL character.");
    EXPECT_EQ(read_all(s / "settings.json"), before);
}

TEST(Settings, UnreadableFileIsSetAsideAndSaidOnce) {
    // In turn: JSON cut short, valid JSON that isn't an object, an empty file, bytes that aren't
    // UTF-8, a trailing comma, and arrays nested 100 deep. None can be used even in part, so the
    // defaults take over.
    const std::string contents[] = {
        "{\"keep\":[", "[1,2]", "", "\xff\xfe{}", "{\"keep\":[],}",
        std::string(100, '[') + "1" + std::string(100, ']'),
    };
    for (const auto& content : contents) {
        // A fresh folder for each content keeps the count of set-aside files at one.
        Scratch s;
        s.text("settings.json", content);
        auto store = store_in(s.path());
        // Whoever reads first (a scan's keep list, say) sets it aside; the page is told once.
        EXPECT_TRUE(store.keep_list().empty());
        auto aside = set_aside_files(s.path());
        ASSERT_EQ(aside.size(), 1u) << content;
        // The set-aside file keeps its bytes exactly, so nothing the person wrote is lost.
        EXPECT_EQ(read_all(aside[0]), content);
        EXPECT_FALSE(fs::exists(s / "settings.json"));

        auto first = store.reply();
        EXPECT_EQ(first.settings, settings::defaults());
        ASSERT_TRUE(first.notice.has_value());
        EXPECT_NE(first.notice->find(aside[0].filename().string()), std::string::npos)
            << *first.notice;
        // The first reply used up the notice; a second one on the same store has nothing to say.
        EXPECT_FALSE(store.reply().notice.has_value());

        // Saving afterwards writes a new file and leaves the set-aside one alone.
        ASSERT_EQ(store.save(settings::defaults()), "");
        EXPECT_EQ(read_all(aside[0]), content);
        // Still one: a save must neither remove the old file nor set another aside.
        EXPECT_EQ(set_aside_files(s.path()).size(), 1u);
    }
}

// One unsound member costs only itself: above all the keep list stays in force, and no clean
// runs until the person has been told what was left out.
TEST(Settings, AnUnsoundMemberIsDroppedAloneAndTheKeepListStays) {
    // This folder just lends its path to the kept entry; the settings file of each case goes into
    // its own folder t.
    Scratch s;
    const std::string kept = absolute_text(s, "Documents/keep-me");
    struct Case {
        const char* what;
        std::string member;      // a member of the file besides the keep list
        const char* named;       // in the notice
    };
    // Each member joins a keep list that already has a bad entry, so there is a notice in every
    // case. The last case adds only unknown members, which aren't faulty, so no further name is
    // expected and named is null.
    const Case cases[] = {
        {"unselected as text", R"("unselected":"temp")", "unselected"},
        {"version as text", R"("version":"1")", "version"},
        {"a negative age", R"("custom_folders":[{"id":1,"path":"/x","name":"X","min_age_days":-1,"subfolders":true}])",
         "min_age_days"},
        {"a relative kept path", R"("unselected":["downloads"],"keep2":1,"extra":[)" "\"rel\"]",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch t;
        // Written by hand because save() would refuse it. Json(kept).dump() supplies the quotes
        // and escapes for the path.
        std::string file = "{\"keep\":[" + Json(kept).dump() + ",\"relative/path\"]," + c.member + "}";
        t.text("settings.json", file);
        auto store = store_in(t.path());
        // Asking for the blocker is the first read here, so it must find the damage by itself
        // without a load() before it.
        auto blocker = store.clean_blocker();
        ASSERT_TRUE(blocker.has_value());
        // The kept path stays kept; only the bad entry went.
        EXPECT_TRUE(store.keep_list().covers(fs::path(kept) / "a.txt"));
        EXPECT_EQ(store.load()["keep"], Json::array({kept}));
        auto aside = set_aside_files(t.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_all(aside[0]), file);
        // Handing out the notice is what lifts the block, so this has to come after the blocker
        // check above.
        auto reply = store.reply();
        ASSERT_TRUE(reply.notice.has_value());
        EXPECT_NE(reply.notice->find("relative/path"), std::string::npos) << *reply.notice;
        if (c.named) {
            EXPECT_NE(reply.notice->find(c.named), std::string::npos) << *reply.notice;
        }
        EXPECT_NE(reply.notice->find(aside[0].filename().string()), std::string::npos);
        // Seen: cleans may run, and the repaired file reads without a word.
        EXPECT_FALSE(store.clean_blocker().has_value());
        // A new store finds no fault, so the repaired settings must be on disk and not just in the
        // first store's memory.
        EXPECT_FALSE(store_in(t.path()).reply().notice.has_value());
        EXPECT_TRUE(store_in(t.path()).keep_list().covers(fs::path(kept)));
    }
}

TEST(Settings, AFileThatCannotBeReadHoldsCleansUntilTheNoticeIsSeenInAnyProcess) {
    Scratch s;
    // The trailing comma spoils the whole file, so even the sound path /a can't be rescued and the
    // keep list comes back empty. That is why cleaning has to wait.
    s.text("settings.json", "{\"keep\":[\"/a\"],}");
    // One process (klarix-cli, say) meets the bad file first...
    EXPECT_TRUE(store_in(s.path()).keep_list().empty());
    // ...another (the window) still may not clean, and says which file was set aside.
    auto window = store_in(s.path());
    // The store that met the bad file is already gone, so the pending notice has to be found
    // through the folder.
    auto blocker = window.clean_blocker();
    ASSERT_TRUE(blocker.has_value());
    EXPECT_NE(blocker->find(set_aside_files(s.path()).at(0).filename().string()), std::string::npos)
        << *blocker;
    ASSERT_TRUE(window.reply().notice.has_value());
    EXPECT_FALSE(window.clean_blocker().has_value());
}

TEST(Settings, AFileLargerThanTheBoundIsRefusedBeforeItIsRead) {
    Scratch s;
    {
        std::ofstream out(s / "settings.json", std::ios::binary);
        const std::string chunk(1 << 20, '[');
        // Writes one chunk more than fits in the bound: a bound of 4 MiB would give i from 0 to 4,
        // so five chunks of 1 MiB. The enclosing block closes the stream, so the file is complete
        // before the store looks at it.
        for (std::uint64_t i = 0; i <= settings::largest_file / chunk.size(); ++i) out << chunk;
    }
    auto store = store_in(s.path());
    EXPECT_TRUE(store.keep_list().empty());
    EXPECT_EQ(set_aside_files(s.path()).size(), 1u);
    auto reply = store.reply();
    ASSERT_TRUE(reply.notice.has_value());
    EXPECT_NE(reply.notice->find("larger than"), std::string::npos) << *reply.notice;
    // Set aside: the next read starts from the defaults, without the cost again.
    EXPECT_EQ(store.load(), settings::defaults());
}

TEST(Settings, ReplaceWholeFileLeavesOnlyTheNewContent) {
    Scratch s;
    const fs::path file = s / "f.json";
    ASSERT_TRUE(platform::replace_whole_file(file, "first"));
    bool called = false;
    // The callback runs between the write and the rename, the one moment when both files can be
    // seen.
    ASSERT_TRUE(platform::replace_whole_file(file, "second", [&] {
        called = true;
        // Complete on disk under its own name before the rename; the old file untouched.
        EXPECT_EQ(read_all(platform::pending_file_name(file)), "second");
        EXPECT_EQ(read_all(file), "first");
    }));
    // Without this the checks inside the callback could be skipped unnoticed.
    EXPECT_TRUE(called);
    EXPECT_EQ(read_all(file), "second");
    EXPECT_FALSE(fs::exists(platform::pending_file_name(file)));
    // A missing folder is an error, not a crash.
    EXPECT_FALSE(platform::replace_whole_file(s / "missing" / "f.json", "x"));
}

TEST(Settings, RenameWithoutReplacingNeverOverwrites) {
    Scratch s;
    s.text("a", "A");
    s.text("b", "B");
    // The target exists, so the call must fail and leave both files as they were; a plain POSIX
    // rename would replace b.
    EXPECT_FALSE(platform::rename_without_replacing(s / "a", s / "b"));
    EXPECT_EQ(read_all(s / "a"), "A");
    EXPECT_EQ(read_all(s / "b"), "B");
    EXPECT_TRUE(platform::rename_without_replacing(s / "a", s / "c"));
    EXPECT_FALSE(fs::exists(s / "a"));
    EXPECT_EQ(read_all(s / "c"), "A");
}

}  // namespace
}  // namespace klarix
