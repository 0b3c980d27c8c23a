// Folders the user added to clean: each is a category of its own after the catalogue's, with
// its own age and subfolder rule, the keep list and the root check like every other.
#include <gtest/gtest.h>

#include <algorithm>

#include "cleaner/cleaner_support.hpp"
#include "commands/category_files.hpp"
#include "commands/clean.hpp"
#include "commands/scan.hpp"

namespace klarix {
namespace {

using namespace klarix::test;
using clean::Removal;

// Whole days as hours, so days(10) is 240 hours.
constexpr auto days = [](int n) { return std::chrono::hours(24 * n); };

// A folder of build output with old and young files, at the top and one folder down.
struct AddedFolder {
    // Members are initialised in the order they are declared, and each one below needs the scratch
    // tree. The machine also keeps a reference to it, so s has to stay first.
    Scratch s;
    ScratchMachine m{s};
    fs::path folder = s.folder("home/projects/build");
    // The three sizes are chosen so that a total tells which files were counted: 300 is old.o
    // alone, 4300 adds deep.o, and any total that includes new.o ends in 50.
    fs::path old_top = s.file("home/projects/build/old.o", 300);
    fs::path young_top = s.file("home/projects/build/new.o", 50);
    fs::path old_deep = s.file("home/projects/build/sub/deep.o", 4000);

    AddedFolder() {
        // The added folder has an age limit of seven days, so ten days is past it and one day is
        // not.
        set_age(old_top, days(10));
        set_age(young_top, days(1));
        set_age(old_deep, days(10));
    }

    // The 3 becomes the id "custom:3" and the 7 is the age limit in days. The folder is passed in
    // so that a test can try one that has to be refused.
    rules::Machine machine(bool subfolders, const fs::path& where) const {
        rules::Machine machine = m.machine();
        machine.custom = {{3, where, "Build output", 7, subfolders}};
        // Only the path is set here; the file need not exist. It matters to the root check, which
        // refuses the folder holding the settings and the one above it.
        machine.settings_file = s / "config" / "klarix" / "settings.json";
        return machine;
    }
    rules::Machine machine(bool subfolders) const { return machine(subfolders, folder); }
};

// The result points into the summary, so a summary held only as a temporary is good for no longer
// than the expression that made it. An unknown id throws, which gtest reports as a failure of the
// test.
const scan::CategoryScan& by_id(const scan::ScanSummary& summary, const std::string& id) {
    auto it = std::find_if(summary.categories.begin(), summary.categories.end(),
                           [&](const scan::CategoryScan& c) { return c.id == id; });
    if (it == summary.categories.end()) throw std::runtime_error("no category " + id);
    return *it;
}

TEST(CustomCategory, ScannedListedAndCleanedWithItsAgeAndSubfolderRule) {
    struct Case {
        bool subfolders;
        std::uint64_t bytes;
        std::uint64_t files;
    };
    // With the limit at the top level only old.o counts, 300 bytes; with subfolders deep.o joins
    // it, 300 + 4000 = 4300. The young file is in neither figure.
    for (const Case c : {Case{false, 300, 1}, Case{true, 4300, 2}}) {
        SCOPED_TRACE(c.subfolders ? "with subfolders" : "top level only");
        AddedFolder f;
        const rules::Machine machine = f.machine(c.subfolders);

        // After every catalogue category, with the user's name and the common description.
        auto categories = rules::build_categories(machine);
        ASSERT_EQ(categories.size(), rules::catalogue(machine.layout).size() + 1);
        EXPECT_EQ(categories.back().id, "custom:3");
        EXPECT_EQ(categories.back().name, "Build output");
        EXPECT_EQ(categories.back().description, "A folder you added.");
        // The limit is given in days and kept in hours: 7 becomes 168.
        EXPECT_EQ(categories.back().min_age_hours, 7u * 24u);

        NullEmitter quiet;
        auto summary = scan::run_scan(machine, quiet);
        const auto& found = by_id(summary, "custom:3");
        EXPECT_EQ(found.bytes, c.bytes);
        EXPECT_EQ(found.files, c.files);
        EXPECT_EQ(found.kind, "files");
        EXPECT_TRUE(found.selected_by_default);
        EXPECT_EQ(found.roots.size(), 1u);
        // The one-category measure agrees with the parallel scan.
        auto measured = scan::measure(categories.back(), machine);
        EXPECT_EQ(measured.bytes, c.bytes);
        EXPECT_EQ(measured.files, c.files);

        // The review lists exactly what the clean then removes.
        auto listed = listing::list_category_files({"custom:3", "", 0, 100}, machine);
        ASSERT_TRUE(std::holds_alternative<listing::CategoryFiles>(listed));
        EXPECT_EQ(std::get<listing::CategoryFiles>(listed).total_files, c.files);
        EXPECT_EQ(std::get<listing::CategoryFiles>(listed).total_bytes, c.bytes);
        // Asks for the contents of the folder itself this time, to see which entries appear and
        // not just the totals.
        auto inside = listing::list_category_files({"custom:3", utf8(f.folder), 0, 100}, machine);
        ASSERT_TRUE(std::holds_alternative<listing::CategoryFiles>(inside));
        std::vector<std::string> names;
        for (const auto& e : std::get<listing::CategoryFiles>(inside).entries)
            names.push_back(e.name);
        // The order is part of the check: sub with its 4000 bytes comes before old.o with 300.
        // Without subfolders sub is not listed at all, and new.o is too young in both cases.
        const std::vector<std::string> expected =
            c.subfolders ? std::vector<std::string>{"sub", "old.o"}
                         : std::vector<std::string>{"old.o"};
        EXPECT_EQ(names, expected);

        auto outcome = clean::run_clean({"custom:3"}, Removal::Delete, machine,
                                        platform::system_remover);
        ASSERT_TRUE(std::holds_alternative<std::vector<clean::CleanResult>>(outcome));
        // Uses at() so that an empty result throws instead of reading past the end.
        const auto& result = std::get<std::vector<clean::CleanResult>>(outcome).at(0);
        EXPECT_EQ(result.category_id, "custom:3");
        EXPECT_EQ(result.files_removed, c.files);
        EXPECT_EQ(result.bytes_freed, c.bytes);
        EXPECT_FALSE(fs::exists(f.old_top));
        EXPECT_TRUE(fs::exists(f.young_top));
        // The deep file must survive exactly when subfolders are off.
        EXPECT_EQ(fs::exists(f.old_deep), !c.subfolders);
        EXPECT_TRUE(fs::is_directory(f.folder));
    }
}

TEST(CustomCategory, KeptPathsStay) {
    AddedFolder f;
    rules::Machine machine = f.machine(true);
    // Naming a folder keeps what is inside it. deep.o is old enough and subfolders are on, so the
    // keep list is the only thing that spares it.
    machine.keep = rules::KeepList({f.folder / "sub"});
    // The added folder comes after the whole catalogue, so back() is its category.
    auto measured = scan::measure(rules::build_categories(machine).back(), machine);
    // The measure honours the keep list as the clean does: 4300 less the 4000 bytes of deep.o.
    EXPECT_EQ(measured.bytes, 300u);
    EXPECT_EQ(measured.files, 1u);
    auto outcome =
        clean::run_clean({"custom:3"}, Removal::Delete, machine, platform::system_remover);
    EXPECT_EQ(std::get<std::vector<clean::CleanResult>>(outcome).at(0).files_removed, 1u);
    EXPECT_FALSE(fs::exists(f.old_top));
    EXPECT_TRUE(fs::exists(f.old_deep));
}

// A folder stored in the settings is checked again when the categories are built: what became
// unsafe since (or was written into the file by hand) is listed, but neither counted nor cleaned.
TEST(CustomCategory, UnsafeFoldersAreNeverWalked) {
    struct Case {
        const char* what;
        // A function and not a path, because the folder depends on the scratch tree, which is made
        // anew for each case. Lambdas without captures convert to this pointer.
        fs::path (*where)(const AddedFolder&);
    };
    const Case cases[] = {
        {"the home itself", [](const AddedFolder& f) { return *f.m.folders.profile; }},
        {"a protected folder", [](const AddedFolder& f) { return *f.m.folders.documents; }},
        {"above the home", [](const AddedFolder& f) { return f.m.folders.profile->parent_path(); }},
        {"the settings' folder",
         [](const AddedFolder& f) { return f.s / "config" / "klarix"; }},
        {"above the settings",
         [](const AddedFolder& f) { return f.s / "config"; }},
        {"not absolute", [](const AddedFolder&) { return fs::path("home") / "projects"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AddedFolder f;
        // Old files everywhere such a folder would reach.
        fs::path note = f.s.file("home/Documents/letter.txt", 70);
        fs::path mine = f.s.file("home/notes.txt", 80);
        fs::path settings = f.s.file("config/klarix/settings.json", 90);
        // Sixty days is far past the limit of seven, so a count of zero cannot be put down to age.
        for (const auto& file : {note, mine, settings}) set_age(file, days(60));
        // Subfolders are on, so a walk that did start would go all the way down; from above the
        // home it would reach every file made here.
        const rules::Machine machine = f.machine(true, c.where(f));

        auto category = rules::build_categories(machine).back();
        EXPECT_EQ(category.id, "custom:3");
        // The category is still built and keeps its id, but carries a mark that it must not be
        // walked. The checks that follow go through measure, scan, list and clean in turn, since
        // each of them has to respect it.
        EXPECT_TRUE(category.refused);
        auto measured = scan::measure(category, machine);
        EXPECT_EQ(measured.files, 0u);
        EXPECT_EQ(measured.bytes, 0u);
        NullEmitter quiet;
        // The summary is a temporary that lives until the end of this statement, long enough to
        // read the count through the returned reference.
        EXPECT_EQ(by_id(scan::run_scan(machine, quiet), "custom:3").files, 0u);
        auto listed = listing::list_category_files({"custom:3", "", 0, 100}, machine);
        ASSERT_TRUE(std::holds_alternative<listing::CategoryFiles>(listed));
        EXPECT_EQ(std::get<listing::CategoryFiles>(listed).total_files, 0u);
        auto outcome =
            clean::run_clean({"custom:3"}, Removal::Delete, machine, platform::system_remover);
        // Cleaning a refused folder is not an error: it yields an ordinary result with nothing
        // removed.
        EXPECT_EQ(std::get<std::vector<clean::CleanResult>>(outcome).at(0).files_removed, 0u);
        // The two old build files are included because the home and the folder above it contain
        // them as well.
        for (const auto& file : {note, mine, settings, f.old_top, f.old_deep})
            EXPECT_TRUE(fs::exists(file)) << utf8(file);
    }
}

}  // namespace
}  // namespace klarix
