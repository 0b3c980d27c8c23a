// Undo of a Recycle Bin clean: the record the clean writes, and restore_last_clean's work on the
// scratch bin of the test run (Wine keeps it in the Trash below the scratch $XDG_DATA_HOME).
#include "cleaner/undo.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "cleaner/cleaner_support.hpp"
#include "cleaner/win32/bin_support.hpp"
#include "commands/clean.hpp"
#include "commands/trash_paths.hpp"

namespace klarix {
namespace {

using namespace klarix::test;

void old(const fs::path& file) { set_age(file, std::chrono::hours(30)); }

// A clean of "temp" to the bin, its record written as the command writes it.
std::vector<undo::TrashedFile> bin_clean(const ScratchMachine& m, const fs::path& record_folder) {
    std::vector<undo::TrashedFile> trashed;
    auto outcome =
        clean::run_clean({"temp"}, clean::Removal::ToTrash, m.machine(), platform::system_remover,
                         [&](const platform::Candidate& file, const platform::TrashPlace& place) {
                             trashed.push_back(undo::trashed_entry(file, place, undo::BySize::Yes));
                         });
    EXPECT_TRUE(std::holds_alternative<std::vector<clean::CleanResult>>(outcome));
    EXPECT_EQ(undo::write_record(record_folder, trashed), "");
    return trashed;
}


// Undo after a clean to the bin: the files come back with their content and their folders, one
// that reappeared at its path stays in the bin as a conflict (and comes back by a later undo once
// its path is free), and one emptied from the bin counts as already gone.
TEST(UndoWindows, PutsBackTheCleanFromTheRecycleBin) {
    if (!scratch_bin()) GTEST_SKIP() << "not a scratch Recycle Bin";
    Scratch s;
    ScratchMachine m(s);
    const std::string unique = utf8(s.path().filename());
    const fs::path a = s.text("temp/deep/er/" + unique + "-a.txt", "alpha");
    const fs::path b = s.text("temp/" + unique + "-b.txt", "beta");
    const fs::path c = s.text("temp/" + unique + "-c.txt", "gamma, emptied");
    const fs::path d = s.text("temp/deep/" + unique + "-d.txt", "delta");
    for (const auto& f : {a, b, c, d}) old(f);
    const fs::path config = s / "config" / "Klarix";
    auto trashed = bin_clean(m, config);
    ASSERT_EQ(trashed.size(), 4u);
    for (const auto& file : trashed) {
        // The bin keeps where it put a file to itself: the record holds what finds it there.
        EXPECT_TRUE(file.trash.empty()) << file.original;
        EXPECT_TRUE(file.name.empty()) << file.original;
        EXPECT_TRUE(file.size.has_value()) << file.original;
        EXPECT_LE(file.moved_after, file.moved_before) << file.original;
        EXPECT_FALSE(fs::exists(file.original)) << file.original;
    }
    fs::remove_all(s / "temp" / "deep");
    s.text("temp/" + unique + "-b.txt", "new beta");
    auto emptied = in_bin_named(unique + "-c");
    ASSERT_EQ(emptied.size(), 1u);
    fs::remove(emptied[0]);

    auto outcome = undo::restore(config);
    ASSERT_TRUE(std::holds_alternative<undo::RestoreResult>(outcome))
        << std::get<std::string>(outcome);
    auto result = std::get<undo::RestoreResult>(outcome);
    EXPECT_EQ(result.restored, 2u);
    EXPECT_EQ(result.already_gone, 1u);
    EXPECT_EQ(result.conflicts, std::vector<std::string>{utf8(fs::path(b).make_preferred())});
    EXPECT_EQ(read_all(a), "alpha");
    EXPECT_EQ(read_all(d), "delta");
    EXPECT_EQ(read_all(b), "new beta");
    EXPECT_FALSE(fs::exists(c));
    ASSERT_EQ(in_bin_named(unique + "-b").size(), 1u);
    EXPECT_EQ(read_all(in_bin_named(unique + "-b")[0]), "beta");
    EXPECT_TRUE(in_bin_named(unique + "-a").empty());

    // The record now holds only b: once its path is free, a second undo brings it back.
    fs::remove(b);
    auto again = std::get<undo::RestoreResult>(undo::restore(config));
    EXPECT_EQ(again.restored, 1u);
    EXPECT_EQ(again.already_gone, 0u);
    EXPECT_TRUE(again.conflicts.empty());
    EXPECT_EQ(read_all(b), "beta");
    EXPECT_FALSE(fs::exists(config / undo::record_name));
}

// A folder moved whole (the disk map's and the duplicate finder's move) and a file beside it
// come back by the same undo: the folder with everything in it, found by path and time alone.
TEST(UndoWindows, PutsBackAFolderMovedWhole) {
    if (!scratch_bin()) GTEST_SKIP() << "not a scratch Recycle Bin";
    Scratch s;
    ScratchMachine m(s);
    const std::string unique = utf8(s.path().filename());
    const fs::path folder = s.folder("home/pics/" + unique + "-album");
    s.text("home/pics/" + unique + "-album/one.jpg", "one");
    s.text("home/pics/" + unique + "-album/inner/two.jpg", "two, inside");
    const fs::path file = s.text("home/pics/" + unique + "-loose.jpg", "loose");
    std::vector<undo::TrashedFile> trashed;
    auto remover = platform::system_remover();
    auto outcome = trashing::trash_paths(
        {{utf8(folder), utf8(file)}, {}}, m.folders, *remover,
        [&](const platform::Candidate& entry, const platform::TrashPlace& place) {
            trashed.push_back(undo::trashed_entry(entry, place, undo::BySize::No));
        });
    ASSERT_TRUE(std::holds_alternative<trashing::TrashPathsResult>(outcome));
    EXPECT_EQ(std::get<trashing::TrashPathsResult>(outcome).moved, 2u);
    ASSERT_EQ(trashed.size(), 2u);
    for (const auto& entry : trashed) EXPECT_FALSE(entry.size.has_value()) << entry.original;
    ASSERT_FALSE(fs::exists(folder));
    const fs::path config = s / "config" / "Klarix";
    ASSERT_EQ(undo::write_record(config, trashed), "");

    auto result = std::get<undo::RestoreResult>(undo::restore(config));
    EXPECT_EQ(result.restored, 2u);
    EXPECT_EQ(result.already_gone, 0u);
    EXPECT_TRUE(result.conflicts.empty());
    EXPECT_EQ(read_all(folder / "one.jpg"), "one");
    EXPECT_EQ(read_all(folder / "inner" / "two.jpg"), "two, inside");
    EXPECT_EQ(read_all(file), "loose");
    EXPECT_TRUE(in_bin_named(unique).empty());
}

// A clean here moves files to the Recycle Bin only: an entry naming a Trash folder (a record
// edited by hand) is passed over, and neither the file it names nor its info file is touched.
TEST(UndoWindows, AnEntryNamingATrashFolderIsPassedOver) {
    Scratch s;
    const fs::path planted = s.text("work/files/doc.txt", "mine");
    const fs::path info = s.text("work/info/doc.txt.trashinfo", "[Trash Info]\n");
    const undo::TrashedFile entry{s / "home" / "doc.txt", s / "work", L"doc.txt"};
    const fs::path config = s / "config" / "Klarix";
    ASSERT_EQ(undo::write_record(config, {entry}), "");

    auto result = std::get<undo::RestoreResult>(undo::restore(config));
    EXPECT_EQ(result.restored, 0u);
    EXPECT_EQ(result.passed_over, 1u);
    EXPECT_EQ(read_all(planted), "mine");
    EXPECT_TRUE(fs::exists(info));
    EXPECT_FALSE(fs::exists(s / "home" / "doc.txt"));
}

// A bin entry of the record reads back as written; one that names no original path, or a
// span the shell never took, is passed over.
TEST(UndoWindows, BinEntriesOfTheRecordReadBackAsWritten) {
    undo::TrashedFile file;
    file.original = L"C:\\Users\\someone\\AppData\\Local\\Temp\\x.tmp";
    file.size = 1234;
    file.moved_after = 133'000'000'000'000'000;
    file.moved_before = 133'000'000'050'000'000;
    const Json line = Json(file);
    auto back = undo::entry_from_json(line);
    ASSERT_TRUE(back.has_value()) << line.dump();
    EXPECT_EQ(back->original, file.original);
    EXPECT_TRUE(back->trash.empty());
    EXPECT_TRUE(back->name.empty());
    EXPECT_EQ(back->size, file.size);
    EXPECT_EQ(back->moved_after, file.moved_after);
    EXPECT_EQ(back->moved_before, file.moved_before);

    struct Case {
        const char* what;
        const char* member;
        Json value;
        bool read;
    } cases[] = {
        {"a folder, size not compared", "size", nullptr, true},
        {"relative original path", "path", "Temp\\x.tmp", false},
        {"no span", "moved_before", 0, false},
        {"span the wrong way round", "moved_after", 133'000'000'060'000'000LL, false},
        {"span as text", "moved_after", "133000000000000000", false},
        {"negative size", "size", -1, false},
    };
    for (const auto& c : cases) {
        Json changed = line;
        changed[c.member] = c.value;
        auto read = undo::entry_from_json(changed);
        EXPECT_EQ(read.has_value(), c.read) << c.what;
        if (read && c.value.is_null()) {
            EXPECT_FALSE(read->size.has_value()) << c.what;
        }
    }
}

}  // namespace
}  // namespace klarix
