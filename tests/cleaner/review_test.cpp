/*
 * Tests that the listing, the scan and the clean of a category agree on one set of files, and that
 * a keep list takes paths out of all three. The command tests build a small tree in a Scratch
 * folder, backdate files to make them eligible, and pass the machine of a ScratchMachine to the
 * commands. A keep list has to be set on that machine before the commands run. The helper collect
 * flattens the paged, folder-by-folder listing into one map of paths and sizes, which can then be
 * compared with the scan's totals and with what disappears from disk.
 */
#include <gtest/gtest.h>

#include <map>

#include "cleaner/cleaner_support.hpp"
#include "commands/category_files.hpp"
#include "commands/clean.hpp"
#include "commands/scan.hpp"
#include "rules/keep.hpp"

namespace klarix {
namespace {

using namespace klarix::test;
using listing::CategoryFiles;
using listing::PageRequest;

// Thirty hours is past the age the temp category asks for; files given one or two hours below are
// expected to be left alone. A new file has to go through here before a test can expect it to be
// listed or removed.
void old(const fs::path& file) { set_age(file, std::chrono::hours(30)); }

// The separator is added to the native text, so the path gets an empty last component and compares
// unequal to the same path without it. Code that compares components has to allow for that.
fs::path with_trailing_separator(const fs::path& p) {
    return fs::path(p.native() + fs::path::preferred_separator);
}

TEST(KeepList, ComparesWholeComponents) {
    Scratch s;
    const fs::path base = s / "base";
    // One entry names a folder, one a file, and one ends in a separator, which must not stop it
    // from matching "t" itself or what lies below it.
    rules::KeepList keep({base / "kept", base / "a" / "file.txt", with_trailing_separator(base / "t")});
    struct Case {
        fs::path path;
        bool covered;
    };
    // "kept-not" and "file.txt2" begin with the text of a kept path and "kep" is a beginning of
    // one, so a plain prefix comparison would get them wrong. A parent of a kept path is not
    // itself covered, and a "." component is ignored.
    const Case cases[] = {
        {base / "kept", true},
        {base / "kept" / "x" / "y.bin", true},
        {with_trailing_separator(base / "kept"), true},
        {base / "kept" / "." / "z", true},
        {base / "kept-not", false},
        {base / "kep", false},
        {base, false},
        {base / "a" / "file.txt", true},
        {base / "a" / "file.txt2", false},
        {base / "a", false},
        {base / "t" / "inner", true},
        {base / "t", true},
    };
    for (const auto& c : cases) EXPECT_EQ(keep.covers(c.path), c.covered) << c.path;

    // holds takes the folder and one name apart, as a walk reports its entries. The name goes
    // through fs::path::native() because the native string type is wide on Windows.
    EXPECT_TRUE(keep.holds(base, fs::path("kept").native()));
    EXPECT_TRUE(keep.holds(with_trailing_separator(base), fs::path("kept").native()));
    EXPECT_TRUE(keep.holds(base / "a", fs::path("file.txt").native()));
    EXPECT_FALSE(keep.holds(base / "b", fs::path("file.txt").native()));
    EXPECT_FALSE(keep.holds(base, fs::path("other").native()));
    EXPECT_FALSE(rules::KeepList().covers(base));
}

TEST(KeepList, CaseFollowsTheSystem) {
    Scratch s;
    rules::KeepList keep({s / "Base" / "Kept"});
    // Windows compares names without regard to case, Linux byte for byte.
    const bool folds = platform::folder_layout() == platform::FolderLayout::Windows;
    // The expected answer is worked out at run time, so the same two checks demand a match on
    // Windows and no match on Linux.
    EXPECT_EQ(keep.covers(s / "base" / "KEPT" / "x"), folds);
    EXPECT_EQ(keep.holds(s / "BASE", fs::path("kept").native()), folds);
    EXPECT_TRUE(keep.covers(s / "Base" / "Kept" / "x"));
}

// Every file below `folder` that category_files lists, by walking its folder entries down,
// with a small page so that paging is exercised; checks on the way that every folder's totals
// are those of its files and that pages come largest first.
void collect(const rules::Machine& machine, const std::string& id, const std::string& folder,
             std::map<std::string, std::uint64_t>& files, std::uint64_t& bytes) {
    constexpr std::uint64_t page = 2;
    std::uint64_t offset = 0;
    std::uint64_t listed_bytes = 0, listed_files = 0;
    std::optional<CategoryFiles> first;
    for (;;) {
        auto outcome = listing::list_category_files({id, folder, offset, page}, machine);
        // ASSERT needs a void function and leaves just the current call. After a failure in a
        // nested call the outer one goes on, and its comparisons below then fail as well. The
        // error text is read only when the assertion fails, when the outcome does hold a string.
        ASSERT_TRUE(std::holds_alternative<CategoryFiles>(outcome))
            << std::get<std::string>(outcome);
        auto& result = std::get<CategoryFiles>(outcome);
        // The first page is kept as the reference, because the totals describe the whole folder
        // and must not change from page to page.
        if (!first) first = result;
        EXPECT_EQ(result.total_bytes, first->total_bytes);
        EXPECT_LE(result.entries.size(), page);
        // Starting at 1 compares neighbours and also makes an empty page pass without an index
        // below zero.
        for (std::size_t i = 1; i < result.entries.size(); ++i)
            EXPECT_GE(result.entries[i - 1].bytes, result.entries[i].bytes);
        for (const auto& entry : result.entries) {
            listed_bytes += entry.bytes;
            listed_files += entry.files;
            if (!entry.is_folder) {
                EXPECT_EQ(entry.files, 1u);
                // emplace refuses a path that is already there, so overlapping pages that return
                // the same file twice are caught here.
                EXPECT_TRUE(files.emplace(entry.path, entry.bytes).second) << entry.path;
                bytes += entry.bytes;
                continue;
            }
            // The subfolder gets a map and a sum of its own, so that its totals can be checked
            // against its entry before they are merged into the caller's.
            std::map<std::string, std::uint64_t> below;
            std::uint64_t below_bytes = 0;
            collect(machine, id, entry.path, below, below_bytes);
            EXPECT_EQ(below.size(), entry.files) << entry.path;
            EXPECT_EQ(below_bytes, entry.bytes) << entry.path;
            files.insert(below.begin(), below.end());
            bytes += below_bytes;
        }
        offset += result.entries.size();
        // A short page ends the loop. With 5 entries the pages hold 2, 2 and 1; with 4 they hold
        // 2, 2 and 0, so an offset equal to the number of entries must give an empty page and not
        // an error.
        if (result.entries.size() < page) break;
    }
    ASSERT_TRUE(first);
    // A folder counts as one entry but brings in all the files below it, so entries and files are
    // summed apart.
    EXPECT_EQ(offset, first->total_entries);
    EXPECT_EQ(listed_bytes, first->total_bytes);
    EXPECT_EQ(listed_files, first->total_files);
}

std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> out;
    // The iterator does not descend into symbolic links to folders by default. is_symlink is asked
    // first because is_regular_file follows a link and would count its target a second time.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it)
        if (!it->is_symlink() && it->is_regular_file())
            out.insert(utf8(it->path()));
    return out;
}

TEST(CategoryFiles, ListsExactlyWhatTheCleanRemoves) {
    for (clean::Removal removal : {clean::Removal::Delete, clean::Removal::ToTrash}) {
        Scratch s;
        ScratchMachine m(s);
        const fs::path temp = *m.folders.temp;
        std::string unique = utf8(s.path().filename());
        for (int i = 0; i < 5; ++i) old(s.file("temp/" + unique + "-top" + std::to_string(i), 10 + i));
        old(s.file("temp/a/deep/" + unique + "-one.bin", 100));
        old(s.file("temp/a/deep/" + unique + "-two.bin", 100));
        old(s.file("temp/a/" + unique + "-kept.bin", 7));
        old(s.file("temp/b/" + unique + "-x.bin", 3));
        old(s.file("temp/keepme/" + unique + "-y.bin", 50));
        old(s.file("temp/only-young/" + unique + "-z.bin", 1000));
        set_age(s.file("temp/young.bin", 500), std::chrono::hours(2));
        set_age(s.file("temp/a/young.bin", 500), std::chrono::hours(2));
        old(s.file("outside/secret.bin", 77));
        // The file behind both links is old enough to be removed, so it stays out of the listing
        // only if links are not followed.
        make_folder_link(s / "outside", temp / "link-to-outside");
        make_file_link(s / "outside" / "secret.bin", temp / "a" / "file-link.bin");
        // This overrides the age set above, leaving a folder whose single file is too young.
        set_age(s / "temp" / "only-young" / (unique + "-z.bin"), std::chrono::hours(1));

        rules::Machine machine = m.machine();
        machine.keep = rules::KeepList({temp / "a" / (unique + "-kept.bin"), temp / "keepme"});

        std::map<std::string, std::uint64_t> listed;
        std::uint64_t listed_bytes = 0;
        collect(machine, "temp", "", listed, listed_bytes);
        // The eight are five at the top, two in a/deep and one in b, 263 bytes together. Left out
        // are the two kept files, the three young ones and whatever the links lead to.
        EXPECT_EQ(listed.size(), 8u);
        EXPECT_EQ(listed_bytes, 10u + 11 + 12 + 13 + 14 + 100 + 100 + 3);

        // measure takes a category and not an id, so this relies on temp being the first one
        // built.
        auto scanned = scan::measure(rules::build_categories(machine)[0], machine);
        EXPECT_EQ(scanned.files, listed.size());
        EXPECT_EQ(scanned.bytes, listed_bytes);

        auto before = files_below(s.path());
        auto outcome = clean::run_clean({"temp"}, removal, machine, platform::system_remover);
        ASSERT_TRUE(std::holds_alternative<std::vector<clean::CleanResult>>(outcome));
        auto results = std::get<std::vector<clean::CleanResult>>(outcome);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].bytes_freed, listed_bytes);
        auto after = files_below(s.path());
        std::set<std::string> removed;
        // Only paths that vanished are compared. A path that is new after the clean is not looked
        // at, so files moved elsewhere within the scratch folder still count as removed.
        for (const auto& path : before)
            if (!after.contains(path)) removed.insert(path);
        std::set<std::string> listed_paths;
        for (const auto& [path, size] : listed) listed_paths.insert(path);
        EXPECT_EQ(removed, listed_paths);
        // The kept folder stays even where the clean removes emptied folders.
        EXPECT_TRUE(fs::exists(temp / "keepme" / (unique + "-y.bin")));
        EXPECT_TRUE(fs::exists(s / "outside" / "secret.bin"));
    }
}

TEST(CategoryFiles, KeptEmptyFolderIsNotRemovedByTheDelete) {
    Scratch s;
    ScratchMachine m(s);
    s.folder("temp/kept-empty");
    // The control case: it shows that Delete does take empty folders, so the survival of the other
    // one is due to the keep list.
    s.folder("temp/plain-empty");
    rules::Machine machine = m.machine();
    machine.keep = rules::KeepList({*m.folders.temp / "kept-empty"});
    auto outcome =
        clean::run_clean({"temp"}, clean::Removal::Delete, machine, platform::system_remover);
    ASSERT_TRUE(std::holds_alternative<std::vector<clean::CleanResult>>(outcome));
    EXPECT_TRUE(fs::is_directory(s / "temp" / "kept-empty"));
    EXPECT_FALSE(fs::exists(s / "temp" / "plain-empty"));
}

TEST(CategoryFiles, KeptRootIsNotWalkedByScanCleanOrListing) {
    Scratch s;
    ScratchMachine m(s);
    fs::path file = s.file("temp/sub/old.tmp", 40);
    old(file);
    rules::Machine machine = m.machine();
    machine.keep = rules::KeepList({s.path()});  // a folder above the root
    // A kept root gives an empty listing, not an error. The variable may share the namespace's
    // name because lookup before "::" ignores variables.
    auto listing = listing::list_category_files({"temp", "", 0, 10}, machine);
    ASSERT_TRUE(std::holds_alternative<CategoryFiles>(listing));
    EXPECT_EQ(std::get<CategoryFiles>(listing).total_files, 0u);
    EXPECT_TRUE(std::get<CategoryFiles>(listing).entries.empty());
    auto summary = scan::run_scan(machine, *std::make_unique<NullEmitter>());
    EXPECT_EQ(summary.total_files, 0u);
    auto outcome =
        clean::run_clean({"temp"}, clean::Removal::Delete, machine, platform::system_remover);
    ASSERT_TRUE(std::holds_alternative<std::vector<clean::CleanResult>>(outcome));
    EXPECT_EQ(std::get<std::vector<clean::CleanResult>>(outcome)[0].files_removed, 0u);
    EXPECT_TRUE(fs::exists(file));
}

TEST(CategoryFiles, ScanSkipsKeptPathsAlsoWhenWalkedInParts) {
    Scratch s;
    ScratchMachine m(s);
    for (int i = 0; i < 4; ++i) {
        old(s.file("temp/d" + std::to_string(i) + "/f.bin", 10));
        old(s.file("temp/d" + std::to_string(i) + "/g.bin", 1));
    }
    rules::Machine machine = m.machine();
    machine.keep = rules::KeepList({*m.folders.temp / "d1", *m.folders.temp / "d2" / "g.bin"});
    scan::ScanOptions options;
    options.split_every_folder = true;
    NullEmitter emitter;
    auto summary = scan::run_scan(machine, emitter, options);
    auto temp = std::find_if(summary.categories.begin(), summary.categories.end(),
                             [](const scan::CategoryScan& c) { return c.id == "temp"; });
    ASSERT_NE(temp, summary.categories.end());
    // Of 8 files, d1 takes away two and d2/g.bin one. What remains is 11 bytes in d0, 10 in d2 and
    // 11 in d3.
    EXPECT_EQ(temp->files, 5u);
    EXPECT_EQ(temp->bytes, 10u + 1 + 10 + 10 + 1);
    for (const auto& top : temp->top_files) {
        EXPECT_EQ(top.path.find(utf8(*m.folders.temp / "d1")), std::string::npos);
        EXPECT_NE(top.path, utf8(*m.folders.temp / "d2" / "g.bin"));
    }
}

TEST(CategoryFiles, PageHoldsTheLargestFirstThenByPath) {
    Scratch s;
    ScratchMachine m(s);
    const int sizes[] = {5, 9, 1, 9, 7, 3};
    for (int i = 0; i < 6; ++i) old(s.file("temp/f" + std::to_string(i), sizes[i]));
    old(s.file("temp/dir/x", 4));
    old(s.file("temp/dir/y", 4));
    struct Case {
        std::uint64_t offset, limit;
        std::vector<std::string> names;
    };
    // An offset at or past the end gives an empty page. With both values at UINT64_MAX their sum
    // wraps to UINT64_MAX - 1, below the offset, so a page end computed by plain addition would be
    // wrong.
    const Case cases[] = {
        // Equal sizes go by path; the folder counts by its total of 8 bytes.
        {0, 3, {"f1", "f3", "dir"}},
        {0, 100, {"f1", "f3", "dir", "f4", "f0", "f5", "f2"}},
        {2, 2, {"dir", "f4"}},
        {6, 5, {"f2"}},
        {7, 5, {}},
        {UINT64_MAX, UINT64_MAX, {}},
        {0, 0, {}},
    };
    for (const auto& c : cases) {
        auto outcome = listing::list_category_files(
            {"temp", utf8(*m.folders.temp), c.offset, c.limit}, m.machine());
        ASSERT_TRUE(std::holds_alternative<CategoryFiles>(outcome));
        const auto& result = std::get<CategoryFiles>(outcome);
        std::vector<std::string> names;
        for (const auto& e : result.entries) names.push_back(e.name);
        EXPECT_EQ(names, c.names) << c.offset << " " << c.limit;
        // The totals cover the whole folder whatever the page, even with a limit of 0: 8 files and
        // 42 bytes in 7 entries, as dir counts once.
        EXPECT_EQ(result.total_files, 8u);
        EXPECT_EQ(result.total_bytes, 5u + 9 + 1 + 9 + 7 + 3 + 8);
        EXPECT_EQ(result.total_entries, 7u);
    }
    auto outcome = listing::list_category_files({"temp", utf8(*m.folders.temp), 0, 1}, m.machine());
    const auto& top = std::get<CategoryFiles>(outcome).entries.at(0);
    Json expected = Json::object();
    expected["path"] = utf8(*m.folders.temp / "f1");
    expected["name"] = "f1";
    expected["is_folder"] = false;
    expected["bytes"] = 9;
    expected["files"] = 1;
    // The time depends on the clock, so it is copied from the result here and checked on its own
    // below.
    expected["modified"] = top.modified;
    EXPECT_EQ(Json(top).dump(), expected.dump());
    // File times count in steps of 100 nanoseconds, so dividing by 10000 gives milliseconds. The
    // age must be 108,000,000 ms, give or take a minute.
    auto now_ms = (rules::file_time_now() - rules::unix_epoch_file_time) / 10000;
    EXPECT_NEAR(static_cast<double>(now_ms - top.modified), 30.0 * 3600 * 1000, 60.0 * 1000);
}

TEST(CategoryFiles, RefusesFoldersOutsideTheRootsWithAClearText) {
    Scratch s;
    ScratchMachine m(s);
    old(s.file("temp/in/f", 1));
    old(s.file("outside/g", 1));
    make_folder_link(s / "outside", *m.folders.temp / "link");
    const fs::path temp = *m.folders.temp;
    struct Case {
        std::string id, folder, error_start;
    };
    // "tempx" shares its beginning with the root's text without lying inside it, and temp/in is
    // refused for a category with another root. The link lies inside the root but leads out of it,
    // so neither it nor a path through it is accepted. The NUL is built with a count because a
    // "\0" literal would add nothing.
    const Case cases[] = {
        {"nope", "", "Not found: nope"},
        {"temp", utf8(s / "outside"), "The folder " + utf8(s / "outside") + " is not inside"},
        {"temp", utf8(s / "tempx"), "The folder " + utf8(s / "tempx") + " is not inside"},
        {"downloads", utf8(temp / "in"), "The folder "},
        {"temp", "relative/path", "The folder must be an absolute path"},
        {"temp", utf8(temp / "in") + fs::path("/../../outside").string(), "The folder must not"},
        {"temp", utf8(temp / "link"), "The folder " + utf8(temp / "link") + " is not a folder"},
        {"temp", utf8(temp / "link" / "deeper"), "The folder "},
        {"temp", utf8(temp / "in" / "f"), "The folder "},
        {"temp", utf8(temp / "missing"), "The folder "},
        {"temp", utf8(temp) + std::string(1, '\0'), "The folder must not contain a NUL"},
    };
    for (const auto& c : cases) {
        auto outcome = listing::list_category_files({c.id, c.folder, 0, 10}, m.machine());
        ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << c.folder;
        // rfind from position 0 can match just at the start, so this tests for a prefix.
        EXPECT_EQ(std::get<std::string>(outcome).rfind(c.error_start, 0), 0u)
            << std::get<std::string>(outcome);
    }
    // Inside the root, also written with a trailing separator: accepted.
    for (const auto& folder : {utf8(temp / "in"), utf8(with_trailing_separator(temp / "in"))}) {
        auto outcome = listing::list_category_files({"temp", folder, 0, 10}, m.machine());
        ASSERT_TRUE(std::holds_alternative<CategoryFiles>(outcome)) << folder;
        EXPECT_EQ(std::get<CategoryFiles>(outcome).total_files, 1u);
    }
}

}  // namespace
}  // namespace klarix
