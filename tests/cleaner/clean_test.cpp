/*
 * Runs clean::run_clean against a scratch tree of user folders and checks both the figures it
 * reports and what is left on disk. Most tests build a Scratch, lay a ScratchMachine over it,
 * create files, age them with old() and call clean_ok, which unwraps the successful outcome. Rules
 * see the folders through m.machine(), while removal goes through a factory that yields either the
 * system remover or a WatchedRemover. Files have to be aged before the clean starts, because the
 * temp category leaves recent ones in place. The Candidate test only does path arithmetic and
 * needs no tree.
 */
#include "commands/clean.hpp"

#include <gtest/gtest.h>

#include "cleaner/cleaner_support.hpp"

namespace klarix {
namespace {

using namespace klarix::test;
using clean::Removal;

// Unwraps the result of a clean that is expected to succeed. On an AppError it records a failure,
// which does not stop the calling test, and returns an empty vector, so callers have to assert the
// result count before they index into it.
std::vector<clean::CleanResult> clean_ok(
    const std::vector<std::string>& ids, Removal removal, const rules::Machine& machine,
    const clean::RemoverFactory& make = platform::system_remover) {
    auto outcome = clean::run_clean(ids, removal, machine, make);
    if (auto* error = std::get_if<AppError>(&outcome)) {
        ADD_FAILURE() << error->message;
        return {};
    }
    return std::get<std::vector<clean::CleanResult>>(outcome);
}

// Thirty hours is old enough for the temp category to take a file; the 2 hours given to the young
// file further down is not. Tests rely on being on either side of that limit.
void old(const fs::path& file) { set_age(file, std::chrono::hours(30)); }

TEST(Clean, CandidateKeepsItsRootAsThePathsOwnStart) {
    const fs::path root = fs::path("base") / "cache";
    // Paths have a wide native string on Windows and a narrow one elsewhere; going through
    // fs::path lets the same literals serve both.
    const auto native = [](const fs::path& p) { return p.native(); };
    struct Case {
        fs::path root, folder;
        fs::path::string_type relative;  // empty: not below the root, refused by removers
    };
    // The third root already ends with a separator, so the split must not look for another: the
    // relative part is still "a/f.tmp". In the fourth row the characters of "base/cache" do start
    // "base/cachex/a", so a plain prefix comparison would accept it; the match has to end at a
    // component boundary.
    const Case cases[] = {
        {root, root / "a" / "b", native(fs::path("a") / "b" / "f.tmp")},
        {root, root, native("f.tmp")},
        {fs::path(root.native() + fs::path::string_type(1, fs::path::preferred_separator)),
         root / "a", native(fs::path("a") / "f.tmp")},
        {root, fs::path(root.native() + native("x")) / "a", {}},  // "cachex" is beside "cache"
        {root, fs::path("elsewhere") / "a", {}},
    };
    for (const auto& c : cases) {
        auto file = platform::Candidate::below(c.root, c.folder, native("f.tmp"), 7, {1, 2});
        EXPECT_EQ(file.path, (c.folder / "f.tmp").native()) << c.folder;
        EXPECT_EQ(fs::path::string_type(file.relative()), c.relative) << c.folder;
        // For a refused candidate the empty relative part is the whole signal, and nothing is
        // asked of root().
        if (!c.relative.empty()) {
            EXPECT_EQ(file.root(), c.root);
        }
        EXPECT_EQ(file.size, 7u);
    }
}

// The bad id stands between two others, and "temp" comes first with a file ready to go. The file
// survives only if every id is checked before the first removal. "TEMP" shows that ids are matched
// case-sensitively.
TEST(Clean, UnknownIdTouchesNothing) {
    Scratch s;
    ScratchMachine m(s);
    fs::path file = s.file("temp/old.tmp", 10);
    old(file);
    for (const char* bad : {"nope", "TEMP"}) {
        auto outcome = clean::run_clean({"temp", bad, "downloads"}, Removal::Delete, m.machine(),
                                        platform::system_remover);
        ASSERT_TRUE(std::holds_alternative<AppError>(outcome));
        Json error = std::get<AppError>(outcome);
        EXPECT_EQ(error, Json::parse(std::string(R"({"kind":"not_found","message":"Not found: )") +
                                     bad + "\"}"));
        EXPECT_TRUE(fs::exists(file));
    }
    // An empty id list is a success with no results, not an error.
    EXPECT_TRUE(clean_ok({}, Removal::Delete, m.machine()).empty());
    EXPECT_TRUE(fs::exists(file));
}

TEST(Clean, DeleteRemovesOldFilesAndEmptiedFoldersButNeverTheRoot) {
    // The temp folder may come with a trailing separator ("TMPDIR=/tmp/"); the root then
    // ends with one too, and the clean must work the same.
    for (bool trailing_separator : {false, true}) {
        SCOPED_TRACE(trailing_separator ? "root with trailing separator" : "plain root");
        Scratch s;
        ScratchMachine m(s);
        if (trailing_separator)
            m.folders.temp = fs::path(m.folders.temp->native() + fs::path::preferred_separator);
        fs::path gone = s.file("temp/sub/deep/old.tmp", 40);
        old(gone);
        fs::path young = s.file("temp/young-folder/new.tmp", 5);
        set_age(young, std::chrono::hours(2));
        // These folders never held a file, yet Delete clears them as well. The inner one has to go
        // first, since its parent is not empty until then.
        s.folder("temp/already-empty/inner");
        fs::path read_only = s.file("temp/read-only.tmp", 2);
        old(read_only);
        // A read-only attribute blocks a plain delete on Windows, while POSIX looks at the
        // folder's permissions instead. The file must count as removed either way.
        fs::permissions(read_only,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        // Read before the clean, because listed_allocation gives 0 once a file is gone.
        const std::uint64_t on_disk = listed_allocation(gone) + listed_allocation(read_only);

        auto results = clean_ok({"temp", "temp"}, Removal::Delete, m.machine());
        ASSERT_EQ(results.size(), 2u);
        // 42 is 40 + 2, the lengths of the two old files, whereas freed_on_disk counts their
        // blocks. The young file is not a skip: files_skipped stays 0.
        Json expected = Json::parse(R"({"category_id":"temp","bytes_freed":42,
            "files_removed":2,"files_skipped":0,
            "skipped":{"in_use":0,"no_trash":0,"denied":0,"changed":0},"moved_to_trash":false,"cancelled":false,"walk_errors":{}})");
        expected["freed_on_disk"] = on_disk;
        EXPECT_EQ(Json(results[0]), expected);
        EXPECT_EQ(results[1].files_removed, 0u);  // the same id again finds nothing left
        EXPECT_FALSE(fs::exists(gone));
        EXPECT_FALSE(fs::exists(read_only));
        EXPECT_FALSE(fs::exists(s / "temp" / "sub"));
        EXPECT_FALSE(fs::exists(s / "temp" / "already-empty"));
        EXPECT_TRUE(fs::exists(young));
        EXPECT_TRUE(fs::is_directory(*m.folders.temp));
    }
}

// Unlike Delete, moving to the trash leaves folders standing, both the one it emptied and the one
// that was empty before.
TEST(Clean, TrashMovesFilesAndLeavesFolders) {
    Scratch s;
    ScratchMachine m(s);
    // A name of its own: the trash may hold files of earlier runs.
    std::string name = "old-" + utf8(s.path().filename()) + ".tmp";
    fs::path file = s.file(fs::path("temp") / "sub" / name, 30);
    old(file);
    s.folder("temp/empty");
    const std::uint64_t on_disk = listed_allocation(file);
    // Nothing is created for spotify, so it must yield zero figures and no walk error. Its
    // moved_to_trash is still true, as the flag follows the requested mode and not the number of
    // files moved.
    auto results = clean_ok({"temp", "spotify"}, Removal::ToTrash, m.machine());
    ASSERT_EQ(results.size(), 2u);
    Json expected = Json::parse(R"({"category_id":"temp","bytes_freed":30,
        "files_removed":1,"files_skipped":0,
        "skipped":{"in_use":0,"no_trash":0,"denied":0,"changed":0},"moved_to_trash":true,"cancelled":false,"walk_errors":{}})");
    expected["freed_on_disk"] = on_disk;
    EXPECT_EQ(Json(results[0]), expected);
    EXPECT_EQ(Json(results[1]), Json::parse(R"({"category_id":"spotify","bytes_freed":0,
        "files_removed":0,"files_skipped":0,
        "skipped":{"in_use":0,"no_trash":0,"denied":0,"changed":0},"moved_to_trash":true,"cancelled":false,"walk_errors":{},"freed_on_disk":0})"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::is_directory(s / "temp" / "sub"));
    EXPECT_TRUE(fs::is_directory(s / "temp" / "empty"));
    EXPECT_TRUE(fs::exists(trash_files_folder() / name));
}

TEST(Clean, RecyclesInBatchesOfAtMost256) {
    Scratch s;
    ScratchMachine m(s);
    for (int i = 0; i < 600; ++i) old(s.file("temp/f" + std::to_string(i) + ".tmp", 1));
    std::vector<std::size_t> batches;
    // The remover is built inside run_clean and out of the test's reach afterwards, so the sizes
    // go to a vector that the test owns and that outlives it.
    auto results = clean_ok({"temp"}, Removal::ToTrash, m.machine(), [&] {
        auto remover = std::make_unique<WatchedRemover>();
        remover->batches = &batches;
        return remover;
    });
    // 600 files split into 256 + 256 + 88: the last batch is whatever remains.
    EXPECT_EQ(batches, (std::vector<std::size_t>{256, 256, 88}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].files_removed, 600u);
    EXPECT_EQ(results[0].bytes_freed, 600u);
    EXPECT_TRUE(fs::is_empty(*m.folders.temp));
}

TEST(Clean, FailedBatchCountsWhatItMovedAndRetriesTheRest) {
    Scratch s;
    ScratchMachine m(s);
    // The sizes run from 10 for f0 to 15 for f5, so the callbacks below can tell files apart by
    // size alone.
    for (int i = 0; i < 6; ++i) old(s.file("temp/f" + std::to_string(i) + ".tmp", 10 + i));
    std::vector<std::size_t> batches;
    auto results = clean_ok({"temp"}, Removal::ToTrash, m.machine(), [&] {
        auto remover = std::make_unique<WatchedRemover>();
        remover->batches = &batches;
        // The batch fails after moving the files with even sizes; single moves of f5 fail.
        remover->allow_trash = [](std::span<const platform::Candidate> files) {
            return files.size() == 1 && files[0].size != 15;
        };
        // WatchedRemover reports every file of a failed operation as unsettled, even those it
        // moved. The clean can only get its counts right by looking at which files still exist.
        remover->move_anyway = [](const platform::Candidate& f) { return f.size % 2 == 0; };
        return remover;
    });
    ASSERT_EQ(results.size(), 1u);
    // Moved by the batch: 10, 12, 14; moved alone: 11, 13; skipped: 15.
    EXPECT_EQ(results[0].files_removed, 5u);
    EXPECT_EQ(results[0].files_skipped, 1u);
    EXPECT_EQ(results[0].skipped.denied, 1u);  // the shell did not say why
    EXPECT_EQ(results[0].bytes_freed, 10u + 11u + 12u + 13u + 14u);
    // One batch, then single moves only for the three that were still there.
    EXPECT_EQ(batches, (std::vector<std::size_t>{6, 1, 1, 1}));
    EXPECT_TRUE(fs::exists(s / "temp" / "f5.tmp"));
}

TEST(Clean, InUseFileIsSkippedInBothModes) {
    for (Removal removal : {Removal::Delete, Removal::ToTrash}) {
        Scratch s;
        ScratchMachine m(s);
        fs::path busy = s.file("temp/busy.tmp", 100);
        old(busy);
        fs::path free = s.file("temp/free.tmp", 1);
        old(free);
        // The returned object is what holds the file, so it needs a name that lives past the
        // clean; an unnamed one would be destroyed at the end of this statement.
        auto held = hold_open(busy);
        auto results = clean_ok({"temp"}, removal, m.machine());
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].files_removed, 1u);
        EXPECT_EQ(results[0].files_skipped, 1u);
        EXPECT_EQ(Json(results[0].skipped),
                  Json::parse(R"({"in_use":1,"no_trash":0,"denied":0,"changed":0})"));
        // Only the free file's single byte counts; the 100 bytes of the skipped file must not.
        EXPECT_EQ(results[0].bytes_freed, 1u);
        EXPECT_TRUE(fs::exists(busy));
        EXPECT_FALSE(fs::exists(free));
    }
}

TEST(Clean, NothingOutsideTheRootsIsEverRemoved) {
    for (Removal removal : {Removal::Delete, Removal::ToTrash}) {
        Scratch s;
        ScratchMachine m(s);
        fs::path outside_file = s.file("outside/precious.txt", 9);
        // Aged so that its youth cannot be what protects it if a link is followed. The empty
        // folder beside it is bait in the same way for the removal of empty folders.
        old(outside_file);
        s.folder("outside/empty-inside");
        make_folder_link(s / "outside", *m.folders.temp / "folder-link");
        make_folder_link(s / "outside", *m.folders.temp / "deeper" / "link");
        make_file_link(outside_file, *m.folders.temp / "file-link.txt");
        old(s.file("temp/junk.tmp", 3));
        // Chrome's final folder may be a link itself: its contents are the cache, but links
        // inside it are still not followed.
        auto results = clean_ok({"temp", "chrome"}, removal, m.machine());
        ASSERT_EQ(results.size(), 2u);
        EXPECT_TRUE(fs::exists(outside_file)) << static_cast<int>(removal);
        EXPECT_TRUE(fs::is_directory(s / "outside" / "empty-inside"));
        EXPECT_FALSE(fs::exists(s / "temp" / "junk.tmp"));
        // Only the junk file is certain to be counted; whether a removed link counts as a file is
        // left open.
        EXPECT_GE(results[0].files_removed, 1u);
    }
}

TEST(Clean, InjectedReparseFolderIsNeitherEnteredNorRemoved) {
    Scratch s;
    ScratchMachine m(s);
    fs::path inside = s.file("temp/junction/inside.tmp", 4);
    old(inside);
    s.folder("temp/empty-junction");
    // Only the listing is altered: on disk both are ordinary folders that could be entered and
    // removed. Their survival therefore shows that the clean heeds the reparse mark.
    MarkedReparse marked(
        *m.files, {platform::Path("junction").native(), platform::Path("empty-junction").native()});
    auto results = clean_ok({"temp"}, Removal::Delete, m.machine(marked));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].files_removed, 0u);
    EXPECT_TRUE(fs::exists(inside));
    EXPECT_TRUE(fs::is_directory(s / "temp" / "empty-junction"));
}

}  // namespace
}  // namespace klarix
