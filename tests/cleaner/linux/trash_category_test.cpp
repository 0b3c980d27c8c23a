// The Trash category on the real freedesktop Trash of this test process: filled by Klarix's own
// remover and by `gio trash`, measured by the scan, emptied for good by the clean.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "cleaner/cleaner_support.hpp"
#include "commands/clean.hpp"
#include "commands/scan.hpp"

namespace klarix {
namespace {

using namespace klarix::test;

// Runs a command and returns what it printed; the Trash is this process's ($XDG_DATA_HOME).
std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return "<popen failed>";
    std::string out;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
        out.append(buffer.data(), n);
    return out;
}

// What `gio trash --list` shows; it reads the Trash through the GVfs daemon, which needs a
// session bus of its own here.
std::string trash_list() { return run("timeout 60 dbus-run-session -- gio trash --list 2>/dev/null"); }

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::size_t entries(const fs::path& folder) {
    if (!fs::is_directory(folder)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

const rules::Category& trash_of(const std::vector<rules::Category>& categories) {
    for (const auto& c : categories)
        if (c.id == "trash") return c;
    throw std::runtime_error("no trash category");
}

TEST(TrashCategory, EmptiesWhatKlarixAndGioPutInTheTrash) {
    const fs::path trash = trash_files_folder().parent_path();
    std::error_code ignored;
    fs::remove_all(trash, ignored);  // this process's own Trash, left by earlier cases

    Scratch s;
    ScratchMachine m(s);
    m.folders.data_home = trash.parent_path();

    // Klarix's own remover moves a file of the temporary folder to the Trash.
    fs::path own = s.file("temp/report-draft.txt", 120);
    auto remover = platform::system_remover();
    auto candidate = platform::Candidate::below(*m.folders.temp, *m.folders.temp,
                                                own.filename().native(), 120, {});
    platform::TrashOutcome outcome;
    remover->trash(std::span(&candidate, 1), std::span(&outcome, 1));
    ASSERT_EQ(outcome.fate, platform::Fate::Removed);

    // gio trashes a file and a folder with files at two depths.
    fs::path single = s.file("elsewhere/photo.jpg", 3000);
    s.file("elsewhere/project/a.txt", 40);
    s.file("elsewhere/project/sub/b.txt", 5);
    std::string gio = "GIO_USE_VFS=local gio trash " + quoted(single) + " " +
                      quoted(s / "elsewhere" / "project") + " 2>&1";
    ASSERT_EQ(run(gio), "");
    const std::string listed = trash_list();
    ASSERT_NE(listed.find("photo.jpg"), std::string::npos) << listed;
    ASSERT_EQ(entries(trash / "files"), 3u);
    ASSERT_EQ(entries(trash / "info"), 3u);

    auto categories = rules::build_categories(m.machine());
    const auto& category = trash_of(categories);
    EXPECT_EQ(category.kind, rules::CategoryKind::Trash);
    EXPECT_FALSE(category.selected_by_default);
    auto measured = scan::measure(category, m.machine());
    EXPECT_EQ(measured.bytes, 120u + 3000u + 40u + 5u);
    EXPECT_EQ(measured.files, 4u);
    EXPECT_EQ(measured.kind, "trash");

    // Asked to move the Trash to the Trash, the clean removes nothing: deleting for good needs
    // a call that says so.
    auto kept = clean::run_clean({"trash"}, clean::Removal::ToTrash, m.machine(),
                                 platform::system_remover);
    ASSERT_TRUE(std::holds_alternative<std::vector<clean::CleanResult>>(kept));
    const auto& kept_result = std::get<std::vector<clean::CleanResult>>(kept).at(0);
    EXPECT_EQ(kept_result.files_removed, 0u);
    EXPECT_EQ(kept_result.bytes_freed, 0u);
    EXPECT_EQ(kept_result.files_skipped, 4u);
    EXPECT_EQ(kept_result.skipped.no_trash, 4u);
    EXPECT_EQ(entries(trash / "files"), 3u);

    auto emptied = clean::run_clean({"trash"}, clean::Removal::Delete, m.machine(),
                                    platform::system_remover);
    ASSERT_TRUE(std::holds_alternative<std::vector<clean::CleanResult>>(emptied));
    const auto& result = std::get<std::vector<clean::CleanResult>>(emptied).at(0);
    EXPECT_EQ(result.files_removed, 4u);
    EXPECT_EQ(result.bytes_freed, 3165u);
    EXPECT_EQ(result.files_skipped, 0u);
    EXPECT_FALSE(result.moved_to_trash);
    EXPECT_EQ(entries(trash / "files"), 0u);
    EXPECT_EQ(entries(trash / "info"), 0u);
    EXPECT_EQ(trash_list(), "");
    // The Trash folders themselves stay, ready for the next file.
    EXPECT_TRUE(fs::is_directory(trash / "files"));
    EXPECT_TRUE(fs::is_directory(trash / "info"));
    // Nothing else of the scratch tree went with it.
    EXPECT_FALSE(fs::exists(own));
    EXPECT_TRUE(fs::is_directory(*m.folders.temp));
}

TEST(TrashCategory, InfoOfAnItemThatCouldNotGoStays) {
    const fs::path trash = trash_files_folder().parent_path();
    std::error_code ignored;
    fs::remove_all(trash, ignored);
    Scratch s;
    ScratchMachine m(s);
    m.folders.data_home = trash.parent_path();

    fs::path busy = s.file("elsewhere/busy.log", 10);
    fs::path done = s.file("elsewhere/done.log", 20);
    ASSERT_EQ(run("GIO_USE_VFS=local gio trash " + quoted(busy) + " " + quoted(done) + " 2>&1"),
              "");
    // A program still holds the trashed log open: it is skipped, and the Trash keeps listing it.
    auto held = hold_open(trash / "files" / "busy.log");
    auto emptied = clean::run_clean({"trash"}, clean::Removal::Delete, m.machine(),
                                    platform::system_remover);
    const auto& result = std::get<std::vector<clean::CleanResult>>(emptied).at(0);
    EXPECT_EQ(result.files_removed, 1u);
    EXPECT_EQ(result.files_skipped, 1u);
    EXPECT_EQ(result.skipped.in_use, 1u);
    EXPECT_TRUE(fs::exists(trash / "files" / "busy.log"));
    EXPECT_TRUE(fs::exists(trash / "info" / "busy.log.trashinfo"));
    EXPECT_FALSE(fs::exists(trash / "files" / "done.log"));
    EXPECT_FALSE(fs::exists(trash / "info" / "done.log.trashinfo"));
}

TEST(TrashCategory, KeptItemsStayWithTheirInfo) {
    const fs::path trash = trash_files_folder().parent_path();
    std::error_code ignored;
    fs::remove_all(trash, ignored);
    Scratch s;
    ScratchMachine m(s);
    m.folders.data_home = trash.parent_path();

    s.file("elsewhere/old/a.txt", 10);
    s.file("elsewhere/old/b.txt", 20);
    fs::path gone = s.file("elsewhere/gone.txt", 30);
    ASSERT_EQ(run("GIO_USE_VFS=local gio trash " + quoted(s / "elsewhere" / "old") + " " +
                  quoted(gone) + " 2>&1"),
              "");
    rules::Machine machine = m.machine();
    machine.keep = rules::KeepList({trash / "files" / "old"});

    auto measured = scan::measure(trash_of(rules::build_categories(machine)), machine);
    EXPECT_EQ(measured.files, 1u);
    EXPECT_EQ(measured.bytes, 30u);
    auto emptied =
        clean::run_clean({"trash"}, clean::Removal::Delete, machine, platform::system_remover);
    const auto& result = std::get<std::vector<clean::CleanResult>>(emptied).at(0);
    EXPECT_EQ(result.files_removed, 1u);
    EXPECT_EQ(result.bytes_freed, 30u);
    EXPECT_TRUE(fs::exists(trash / "files" / "old" / "a.txt"));
    EXPECT_TRUE(fs::exists(trash / "files" / "old" / "b.txt"));
    EXPECT_TRUE(fs::exists(trash / "info" / "old.trashinfo"));
    EXPECT_FALSE(fs::exists(trash / "files" / "gone.txt"));
    EXPECT_FALSE(fs::exists(trash / "info" / "gone.txt.trashinfo"));
}

}  // namespace
}  // namespace klarix
