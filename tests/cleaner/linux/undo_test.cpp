#include <gtest/gtest.h>

#include "cleaner/cleaner_support.hpp"
#include "commands/clean.hpp"
#include "commands/undo.hpp"

namespace klarix {
namespace {

using namespace klarix::test;

void old(const fs::path& file) { set_age(file, std::chrono::hours(30)); }

// A Trash clean, its record written as the command writes it.
std::vector<undo::TrashedFile> trash_clean(const ScratchMachine& m, const fs::path& record_folder) {
    std::vector<undo::TrashedFile> trashed;
    undo::RecordWriter record(record_folder);
    auto outcome = clean::run_clean(
        {"temp"}, clean::Removal::ToTrash, m.machine(), platform::system_remover,
        [&](const platform::Candidate& file, const platform::TrashPlace& place) {
            trashed.push_back({fs::path(file.path), place.trash, place.name});
            record.add(trashed.back());
        });
    EXPECT_TRUE(std::holds_alternative<std::vector<clean::CleanResult>>(outcome));
    EXPECT_EQ(record.commit(), "");
    return trashed;
}

TEST(UndoLinux, RestoresEveryFileAndLeavesOneThatReappearedAlone) {
    Scratch s;
    ScratchMachine m(s);
    std::string unique = utf8(s.path().filename());
    fs::path a = s.text("temp/deep/er/" + unique + "-a.txt", "alpha");
    fs::path b = s.text("temp/" + unique + "-b.txt", "beta");
    fs::path c = s.text("temp/deep/" + unique + "-c.txt", "gamma");
    for (const auto& f : {a, b, c}) old(f);
    const fs::path config = s / "config" / "klarix";
    auto trashed = trash_clean(m, config);
    ASSERT_EQ(trashed.size(), 3u);
    for (const auto& f : {a, b, c}) ASSERT_FALSE(fs::exists(f));
    // The clean of the folders: "deep" and "deep/er" are gone too.
    fs::remove_all(s / "temp" / "deep");
    // A new file took b's place meanwhile.
    s.text("temp/" + unique + "-b.txt", "new beta");

    auto outcome = undo::restore(config);
    ASSERT_TRUE(std::holds_alternative<undo::RestoreResult>(outcome));
    auto result = std::get<undo::RestoreResult>(outcome);
    EXPECT_EQ(result.restored, 2u);
    EXPECT_EQ(result.already_gone, 0u);
    EXPECT_EQ(result.conflicts, std::vector<std::string>{utf8(b)});
    EXPECT_EQ(read_all(a), "alpha");
    EXPECT_EQ(read_all(c), "gamma");
    EXPECT_EQ(read_all(b), "new beta");
    for (const auto& file : trashed) {
        fs::path info = file.trash / "info" / (fs::path(file.name).string() + ".trashinfo");
        const bool is_b = file.original == b;
        // Restored files leave the Trash with their records; b stays there, whole.
        EXPECT_EQ(fs::exists(file.trash / "files" / file.name), is_b) << file.original;
        EXPECT_EQ(fs::exists(info), is_b) << file.original;
        if (is_b) {
            EXPECT_EQ(read_all(file.trash / "files" / file.name), "beta");
        }
    }

    // The record now holds only b: once the path is free, a second undo brings it back.
    fs::remove(b);
    auto again = std::get<undo::RestoreResult>(undo::restore(config));
    EXPECT_EQ(again.restored, 1u);
    EXPECT_TRUE(again.conflicts.empty());
    EXPECT_EQ(read_all(b), "beta");
    EXPECT_FALSE(fs::exists(config / undo::record_name));
    // Nothing left to restore.
    auto none = std::get<undo::RestoreResult>(undo::restore(config));
    EXPECT_EQ(Json(none).dump(), R"({"restored":0,"already_gone":0,"conflicts":[]})");
}

TEST(UndoLinux, FilesEmptiedFromTheTrashAreCountedAsGone) {
    Scratch s;
    ScratchMachine m(s);
    std::string unique = utf8(s.path().filename());
    fs::path a = s.text("temp/" + unique + "-a.txt", "alpha");
    fs::path b = s.text("temp/" + unique + "-b.txt", "beta");
    old(a);
    old(b);
    const fs::path config = s / "config";
    auto trashed = trash_clean(m, config);
    ASSERT_EQ(trashed.size(), 2u);
    fs::remove(trashed[0].trash / "files" / trashed[0].name);
    auto result = std::get<undo::RestoreResult>(undo::restore(config));
    EXPECT_EQ(result.restored, 1u);
    EXPECT_EQ(result.already_gone, 1u);
}

TEST(UndoLinux, ARecordThatCannotBeReadIsAClearError) {
    Scratch s;
    s.text("config/last-clean.json", "{\"files\":");
    auto outcome = undo::restore(s / "config");
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
    EXPECT_EQ(std::get<std::string>(outcome), "The record of the last clean cannot be read.");
    // Entries that name something outside files/ are passed over, never followed.
    Json record = Json::parse(R"({"version":1,"files":[]})");
    record["files"].push_back({{"path", utf8(s / "x")}, {"trash", utf8(s.path())}, {"name", "../config/last-clean.json"}});
    s.text("config/last-clean.json", record.dump());
    auto result = std::get<undo::RestoreResult>(undo::restore(s / "config"));
    EXPECT_EQ(result.restored, 0u);
    EXPECT_FALSE(fs::exists(s / "x"));
}

}  // namespace
}  // namespace klarix
