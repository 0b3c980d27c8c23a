// A place to clean is judged by the folder it really is, never by how it is spelled: a link
// to a folder above the home, a temporary or Downloads folder set to one that holds the home,
// a trailing separator in front of a link, the Trash. Each case below removed personal files
// once; each must now remove nothing beyond the junk it names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "cleaner/cleaner_support.hpp"
#include "commands/clean.hpp"
#include "commands/scan.hpp"
#include "rules/custom.hpp"

namespace klarix {
namespace {

using namespace klarix::test;
using clean::Removal;

constexpr auto days = [](int n) { return std::chrono::hours(24 * n); };

// A scratch machine whose home holds personal files older than any age rule, and whose config
// folder holds Klarix's settings.
struct PersonalHome {
    Scratch s;
    ScratchMachine m{s};
    fs::path document = s.file("home/Documents/thesis.odt", 700);
    fs::path photo = s.file("home/Pictures/cat.jpg", 900);
    fs::path loose = s.file("home/notes.txt", 300);
    fs::path settings = s.text("roaming/klarix/settings.json", "{}");
    fs::path trash_file = s.file("data/Trash/files/old.bin", 500);

    PersonalHome() {
        for (const auto& file : {document, photo, loose, settings, trash_file}) set_age(file, days(400));
        m.folders.never_cleaned = {s / "data" / "Trash", s / "roaming" / "klarix"};
    }
    std::vector<fs::path> personal() const { return {document, photo, loose, settings, trash_file}; }

    // A machine with one added folder at `where`, saved as the settings would hold it.
    rules::Machine with_custom(const fs::path& where) const {
        rules::Machine machine = m.machine();
        machine.custom = {{1, where, "Renders", 0, true}};
        machine.settings_file = settings;
        return machine;
    }
};

std::uint64_t removed(const std::variant<std::vector<clean::CleanResult>, AppError>& outcome) {
    std::uint64_t sum = 0;
    for (const auto& result : std::get<std::vector<clean::CleanResult>>(outcome))
        sum += result.files_removed;
    return sum;
}

TEST(RootIdentity, AnAddedFolderThatIsOrHoldsTheHomeOrTheTrashIsRefusedHoweverSpelled) {
    PersonalHome h;
    // ~/lnk -> the folder above the home; ~/tr -> the Trash.
    fs::create_directory_symlink(h.s / "home" / "..", h.s / "home" / "up");
    fs::create_directory_symlink(h.s.path(), h.s / "home" / "lnk");
    const std::string lnk = utf8(h.s / "home" / "lnk");
    struct Case {
        const char* what;
        fs::path where;
    };
    const Case cases[] = {
        {"link to the folder above the home, trailing separator", fs::path(lnk + "/")},
        {"link to the folder above the home, /.", fs::path(lnk + "/.")},
        {"link to the folder above the home, then home", fs::path(lnk + "/home")},
        {"the home through a link and ..", h.s / "home" / "up" / "home"},
        {"the Trash", h.s / "data" / "Trash"},
        {"inside the Trash", h.s / "data" / "Trash" / "files"},
        {"Klarix's own folder through a link", fs::path(lnk + "/roaming/klarix/")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto refusal = rules::custom_folder_refusal(c.where, h.m.folders, h.settings,
                                                    platform::folder_layout());
        EXPECT_TRUE(refusal.has_value()) << utf8(c.where);
        const rules::Machine machine = h.with_custom(c.where);
        auto categories = rules::build_categories(machine);
        EXPECT_TRUE(categories.back().refused);
        NullEmitter quiet;
        auto summary = scan::run_scan(machine, quiet);
        auto found = std::find_if(summary.categories.begin(), summary.categories.end(),
                                  [](const scan::CategoryScan& s) { return s.id == "custom:1"; });
        ASSERT_NE(found, summary.categories.end());
        EXPECT_EQ(found->files, 0u);
        EXPECT_EQ(removed(clean::run_clean({"custom:1"}, Removal::Delete, machine,
                                           platform::system_remover)),
                  0u);
        for (const auto& file : h.personal()) EXPECT_TRUE(fs::exists(file)) << utf8(file);
    }
    // The Trash's own category still empties it.
    h.s.folder("data/Trash/expunged");
    for (const auto& category : rules::build_categories(h.m.machine())) {
        if (category.id != "trash") continue;
        ASSERT_EQ(category.folders.size(), 2u);
        for (std::size_t i = 0; i < category.folders.size(); ++i)
            EXPECT_TRUE(rules::root_admitted(category, i, h.m.folders));
    }
    // A never-cleaned folder not made yet has nothing inside it: its parent's other folders
    // stay cleanable.
    h.m.folders.never_cleaned.push_back(h.s / "roaming" / "not-made-yet");
    EXPECT_TRUE(rules::is_safe_root(h.s.folder("roaming/discord/Cache"), h.m.folders));
    EXPECT_FALSE(rules::is_safe_root(h.s / "roaming", h.m.folders));
    // A folder inside the home, spelled through the same link, is the user's to clean.
    fs::path renders = h.s.file("home/renders/frame.png", 40);
    set_age(renders, days(3));
    EXPECT_FALSE(rules::custom_folder_refusal(fs::path(lnk + "/home/renders/"), h.m.folders,
                                              h.settings, platform::folder_layout()));
    EXPECT_EQ(removed(clean::run_clean({"custom:1"}, Removal::Delete,
                                       h.with_custom(fs::path(lnk + "/home/renders/")),
                                       platform::system_remover)),
              1u);
}

TEST(RootIdentity, ATemporaryOrDownloadsFolderThatHoldsTheHomeIsNotCleaned) {
    struct Case {
        const char* what;
        bool temp;  // else the Downloads folder
        fs::path (*place)(const PersonalHome&);
    };
    const Case cases[] = {
        {"TMPDIR set to the folder holding the home", true,
         [](const PersonalHome& h) { return h.s.path(); }},
        {"TMPDIR set to the home", true, [](const PersonalHome& h) { return h.s / "home"; }},
        {"TMPDIR spelled through a link to the home's parent", true,
         [](const PersonalHome& h) {
             fs::create_directory_symlink(h.s.path(), h.s / "temp" / "above");
             return h.s / "temp" / "above" / "";
         }},
        {"Downloads set to the home", false, [](const PersonalHome& h) { return h.s / "home"; }},
        {"Downloads set to the folder holding the home", false,
         [](const PersonalHome& h) { return h.s.path(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PersonalHome h;
        const fs::path place = c.place(h);
        (c.temp ? h.m.folders.temp : h.m.folders.downloads) = place;
        const rules::Machine machine = h.m.machine();
        const char* id = c.temp ? "temp" : "downloads";
        for (const auto& category : rules::build_categories(machine)) {
            if (category.id != id) continue;
            for (std::size_t i = 0; i < category.folders.size(); ++i)
                EXPECT_FALSE(rules::root_admitted(category, i, machine.folders));
        }
        EXPECT_EQ(removed(clean::run_clean({id}, Removal::Delete, machine, platform::system_remover)),
                  0u);
        for (const auto& file : h.personal()) EXPECT_TRUE(fs::exists(file)) << utf8(file);
    }
}

TEST(RootIdentity, AnAddedFolderReplacedByALinkAfterItWasSavedIsNotFollowed) {
    PersonalHome h;
    fs::path renders = h.s.folder("home/renders");
    fs::path project = h.s.file("home/Projects/app/main.cpp", 1200);
    set_age(project, days(60));
    const std::string saved = utf8(renders) + "/";  // as the settings once stored it
    ASSERT_FALSE(rules::custom_folder_refusal(fs::path(saved), h.m.folders, h.settings,
                                              platform::folder_layout()));
    fs::remove(renders);
    fs::create_directory_symlink(h.s / "home" / "Projects", renders);

    const rules::Machine machine = h.with_custom(fs::path(saved));
    EXPECT_TRUE(rules::build_categories(machine).back().refused);
    EXPECT_EQ(removed(clean::run_clean({"custom:1"}, Removal::Delete, machine,
                                       platform::system_remover)),
              0u);
    EXPECT_TRUE(fs::exists(project));
}

TEST(RootIdentity, AProtectedFolderHeldUnderAnotherNameStillProtectsWhatHoldsIt) {
    // The home's parent reached through a bind-like second name (a link) and "..".
    PersonalHome h;
    fs::create_directory_symlink(h.s / "home", h.s / "alias");
    for (const fs::path& root : {h.s / "alias", h.s / "alias" / "", h.s / "alias" / "Documents" / "..",
                                 h.s / "home" / "Documents" / ".." / ".."})
        EXPECT_FALSE(rules::is_safe_root(root, h.m.folders)) << utf8(root);
    // A folder inside the home stays the user's to clean, however it is reached.
    h.s.folder("home/Documents/old-builds");
    EXPECT_TRUE(rules::is_safe_root(h.s / "alias" / "Documents" / "old-builds", h.m.folders));
    EXPECT_TRUE(rules::is_safe_root(h.s.folder("home/.cache-like/x"), h.m.folders));
}

}  // namespace
}  // namespace klarix
