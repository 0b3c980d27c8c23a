/*
 * Checks which folders a user may add for cleaning and how an added folder travels through scan
 * and clean. The first test feeds hand-written paths to the refusal rule and compares verdicts and
 * messages. The second puts a link straight into a machine's custom list, then builds, measures
 * and cleans its category. The third goes through the command handler with the environment pointed
 * at a scratch tree: it scans, saves settings, scans again, and checks that a refused save leaves
 * the earlier result standing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "cleaner/cleaner_support.hpp"
#include "commands/clean.hpp"
#include "commands/handler.hpp"
#include "commands/scan.hpp"
#include "commands/settings.hpp"
#include "rules/custom.hpp"

#include "cleaner/linux/environment_guard.hpp"
#include "support/command_call.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;

TEST(CustomFolderLinux, RefusalTable) {
    platform::UserFolders folders;
    folders.temp = "/tmp";
    folders.profile = "/home/ann";
    folders.documents = "/home/ann/Documents";
    folders.pictures = "/home/ann/Pictures";
    folders.local_app_data = "/home/ann/.cache";
    folders.roaming_app_data = "/home/ann/.config";
    // Protection covers a listed folder and the folders above it, not those below. If it reached
    // downwards, "/" alone would refuse each absolute row, "/srv/cache" included.
    folders.system_protected = {"/", "/usr", "/etc", "/var", "/home", "/home/ann/.local/share"};
    const platform::Path settings = "/home/ann/.config/klarix/settings.json";
    struct Case {
        const char* folder;
        bool refused;
    } cases[] = {
        {"", true},
        {"relative/folder", true},
        {"/", true},
        {"/home/ann", true},              // the home itself
        {"/home/ann/", true},
        {"/home/ann/./", true},
        {"/home/ann/Documents/..", true},  // the home, written the long way
        {"/home", true},                  // protected, and above the home
        {"/usr", true},
        {"/usr/share", false},            // below a protected folder: the user's choice
        {"/home/ann/Documents", true},
        {"/home/ann/Pictures", true},
        {"/home/ann/.cache", true},
        {"/home/ann/.local", true},       // above $XDG_DATA_HOME
        {"/home/ann/.local/share", true},
        {"/home/ann/.config", true},
        {"/home/ann/.config/klarix", true},  // holds the settings file
        {"/home/ann/.config/klarix/backups", false},
        {"/home/ann/Documents/old-builds", false},
        {"/home/ann/projects/build-output", false},
        {"/home/ann/documents", false},   // another folder on Linux: letter case counts
        {"/home/annex", false},           // whole components, not text prefixes
        {"/srv/cache", false},
    };
    for (const auto& c : cases) {
        // The layout is passed explicitly, so the expected letter-case behaviour does not hang on
        // a default.
        auto refusal = rules::custom_folder_refusal(c.folder, folders, settings,
                                                    platform::FolderLayout::Freedesktop);
        EXPECT_EQ(refusal.has_value(), c.refused) << c.folder << ": " << refusal.value_or("");
        if (refusal) {
            // A refusal needs text, because that text is what the user gets to read.
            EXPECT_FALSE(refusal->empty());
        }
    }
    EXPECT_EQ(*rules::custom_folder_refusal("/home/ann", folders, settings,
                                            platform::FolderLayout::Freedesktop),
              "Your home folder itself cannot be cleaned. Choose a folder inside it.");
    EXPECT_EQ(*rules::custom_folder_refusal("/home/ann/.config/klarix", folders, settings,
                                            platform::FolderLayout::Freedesktop),
              "This folder holds Klarix's settings. Choose another folder.");
    // "/home" is both in the protected list and the parent of the home. The message expected here
    // pins which reason is given when both apply.
    EXPECT_EQ(*rules::custom_folder_refusal("/home", folders, settings,
                                            platform::FolderLayout::Freedesktop),
              "This folder holds your home folder. Choose a folder inside your home.");
}


// A folder the user added that has been replaced by a link since is not followed: the link
// could lead anywhere, the home included.
TEST(CustomFolderLinux, BecomeALinkIsNotWalked) {
    test::Scratch s;
    test::ScratchMachine m(s);
    fs::path elsewhere = s.file("home/Documents/tax.pdf", 500);
    test::set_age(elsewhere, std::chrono::hours(24 * 90));
    fs::path added = s / "home" / "projects" / "cache";
    // Only the parent is made: creating the link fails if something already has its name.
    fs::create_directories(added.parent_path());
    fs::create_directory_symlink(s / "home" / "Documents", added);

    rules::Machine machine = m.machine();
    // Setting the list directly skips the check made on saving, as when the folder turns into a
    // link afterwards. The id 1 gives "custom:1" below, and the minimum age of 0 means the file's
    // age cannot be what spares it.
    machine.custom = {{1, added, "Cache", 0, true}};
    auto category = rules::build_categories(machine).back();
    EXPECT_TRUE(category.refused);
    // The flag alone would not prove that the link is left alone, so measuring and cleaning are
    // each tried as well.
    EXPECT_EQ(scan::measure(category, machine).files, 0u);
    auto outcome = clean::run_clean({"custom:1"}, clean::Removal::Delete, machine,
                                    platform::system_remover);
    EXPECT_EQ(std::get<std::vector<clean::CleanResult>>(outcome).at(0).files_removed, 0u);
    EXPECT_TRUE(fs::exists(elsewhere));
}

Reply call(Handler& handler, const std::string& name, const Json& args) {
    return test::dispatch_and_wait(handler, name, args);
}

// Through the commands of one running window: a folder added with settings_set is in the
// next scan, an unsafe one is refused with the reason and changes nothing.
TEST(CustomFolderLinux, AddedFolderIsInTheNextScanWithoutARestart) {
    test::Scratch s;
    // Declared after the scratch, so it is destroyed first: the variables are put back before the
    // scratch goes.
    test::EnvironmentGuard env;
    env.set("HOME", test::utf8(s.folder("home")));
    env.set("XDG_CONFIG_HOME", test::utf8(s.folder("config")));
    env.set("XDG_CACHE_HOME", test::utf8(s.folder("cache")));
    env.set("XDG_DATA_HOME", test::utf8(s.folder("data")));
    env.set("TMPDIR", test::utf8(s.folder("tmp")));
    fs::path junk = s.file("home/renders/frame-001.png", 2048);
    // 30 days is well past the 7-day minimum set below, so the age rule lets the file count.
    test::set_age(junk, std::chrono::hours(24 * 30));

    Handler handler(command_table());
    // Runs a scan and maps each custom category's id to its bytes, leaving out the built-in ones.
    // It uses EXPECT because ASSERT returns without a value, which a lambda returning a map does
    // not allow.
    auto ids = [&] {
        Reply scanned = call(handler, "scan_start", Json::object());
        EXPECT_TRUE(scanned.ok) << scanned.value;
        std::map<std::string, std::uint64_t> found;
        for (const Json& c : scanned.value["categories"])
            if (c["id"].get<std::string>().starts_with("custom:"))
                found[c["id"].get<std::string>()] = c["bytes"].get<std::uint64_t>();
        return found;
    };
    EXPECT_TRUE(ids().empty());

    Json settings = settings::defaults();
    settings["custom_folders"] = Json::array();
    settings["custom_folders"].push_back({{"id", 1},
                                          {"path", test::utf8(s / "home" / "renders")},
                                          {"name", "Old renders"},
                                          {"min_age_days", 7},
                                          {"subfolders", true}});
    Reply set = call(handler, "settings_set", Json{{"settings", settings}});
    ASSERT_TRUE(set.ok) << set.value;
    // The extra parentheses keep the commas of the map type and its braces from splitting the
    // macro's arguments. The same handler serves both scans, so the folder must show up without a
    // new one being built.
    EXPECT_EQ((ids()), (std::map<std::string, std::uint64_t>{{"custom:1", 2048}}));

    // The copy keeps the valid folder 1 and adds the home as folder 2, so one bad entry has to
    // turn down the whole request.
    Json unsafe = settings;
    unsafe["custom_folders"].push_back({{"id", 2},
                                        {"path", test::utf8(s / "home")},
                                        {"name", "Everything"},
                                        {"min_age_days", 0},
                                        {"subfolders", true}});
    Reply refused = call(handler, "settings_set", Json{{"settings", unsafe}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value,
              Json("Your home folder itself cannot be cleaned. Choose a folder inside it."));
    // The whole map is compared: a "custom:2" entry would fail this even with 0 bytes, and so
    // would the loss of "custom:1".
    EXPECT_EQ((ids()), (std::map<std::string, std::uint64_t>{{"custom:1", 2048}}));
    EXPECT_TRUE(fs::exists(junk));
}

}  // namespace
}  // namespace klarix
