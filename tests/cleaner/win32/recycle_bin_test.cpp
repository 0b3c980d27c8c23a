// The Recycle Bin category through the shell: measured with SHQueryRecycleBinW and emptied with
// SHEmptyRecycleBinW, on the scratch bin of the test run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cleaner/cleaner_support.hpp"
#include "commands/clean.hpp"
#include "commands/scan.hpp"

namespace klarix {
namespace {

using namespace klarix::test;

TEST(RecycleBinCategory, MeasuredAndEmptiedByTheShell) {
    // Under Wine the bin is the scratch Trash the test run points $XDG_DATA_HOME at; never
    // empty a real user's bin.
    if (std::getenv("XDG_DATA_HOME") == nullptr || trash_files_folder().empty())
        GTEST_SKIP() << "not a scratch Recycle Bin";
    const platform::RecycleBin* bin = platform::system_recycle_bin();
    ASSERT_NE(bin, nullptr);
    // Start from an empty scratch bin. Cleared on disk, not through the shell: Wine's
    // SHEmptyRecycleBinW stops at the first folder in the bin (the whole-folder moves of other
    // cases put some there), which the clean below reports as skipped, not as emptied.
    for (const auto& part : {trash_files_folder(), trash_files_folder().parent_path() / "info"})
        if (fs::exists(part))
            for (const auto& entry : fs::directory_iterator(part)) fs::remove_all(entry.path());
    ASSERT_EQ(bin->contents().value_or(platform::BinContents{9, 9}).items, 0u);

    Scratch s;
    ScratchMachine m(s);
    fs::path file = s.file("temp/old-setup.msi", 4321);
    auto remover = platform::system_remover();
    auto candidate = platform::Candidate::below(*m.folders.temp, *m.folders.temp,
                                                file.filename().native(), 4321, {});
    platform::TrashOutcome outcome;
    remover->trash(std::span(&candidate, 1), std::span(&outcome, 1));
    ASSERT_EQ(outcome.fate, platform::Fate::Removed);
    ASSERT_FALSE(fs::exists(file));
    auto contents = bin->contents();
    ASSERT_TRUE(contents.has_value());
    EXPECT_EQ(contents->items, 1u);
    EXPECT_EQ(contents->bytes, 4321u);

    rules::Machine machine{m.folders, *m.files, platform::folder_layout(), {}, bin};
    auto categories = rules::build_categories(machine);
    const auto& category = categories.back();
    ASSERT_EQ(category.id, "trash");
    EXPECT_TRUE(category.folders.empty());
    auto measured = scan::measure(category, machine);
    EXPECT_EQ(measured.bytes, 4321u);
    EXPECT_EQ(measured.files, 1u);
    EXPECT_EQ(measured.kind, "trash");
    EXPECT_TRUE(measured.roots.empty());

    auto kept = clean::run_clean({"trash"}, clean::Removal::ToTrash, machine,
                                 platform::system_remover);
    const auto& kept_result = std::get<std::vector<clean::CleanResult>>(kept).at(0);
    EXPECT_EQ(kept_result.files_removed, 0u);
    EXPECT_EQ(kept_result.files_skipped, 1u);
    EXPECT_EQ(bin->contents().value_or(platform::BinContents{}).items, 1u);

    auto emptied = clean::run_clean({"trash"}, clean::Removal::Delete, machine,
                                    platform::system_remover);
    const auto& result = std::get<std::vector<clean::CleanResult>>(emptied).at(0);
    EXPECT_EQ(result.files_removed, 1u);
    EXPECT_EQ(result.bytes_freed, 4321u);
    EXPECT_EQ(result.files_skipped, 0u);
    EXPECT_EQ(bin->contents().value_or(platform::BinContents{9, 9}).items, 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(trash_files_folder()), {}), 0);
}

}  // namespace
}  // namespace klarix
