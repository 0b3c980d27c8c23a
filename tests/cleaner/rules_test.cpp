/*
 * Checks the cleaning rules from the catalogue's texts down to the files a walk selects. The early
 * tests are pure comparisons: catalogue entries, wildcard matching and the age cutoff. The later
 * ones build real files and links in a Scratch folder, with a ScratchMachine made over it, and
 * pass its folders and file system to the rules code. Two helpers, category_folders and selected,
 * reduce a result to a plain list, so that a test compares whole lists and an extra entry fails as
 * surely as a missing one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "cleaner/cleaner_support.hpp"
#include "rules/catalogue.hpp"
#include "rules/selection.hpp"

namespace klarix {
namespace {

using namespace klarix::test;
using rules::BaseFolder;

// Filled by position from the braces below, so a change in member order shifts every row of the
// table. The base folder of a rule is not held here; it stands in the separate bases list.
struct ExpectedRule {
    std::string id, name, description, group;
    std::vector<std::string> patterns;
    std::uint64_t min_age_hours;
};

// Shared by the Edge, Brave and Firefox rows. The Chrome row spells out its own text because it
// also asks the user to close the browser.
const std::string browser_text = "Cached web content. Logins and history are not touched.";

TEST(Catalogue, WindowsRulesInOrder) {
    // The row order is part of the test, since row i is compared with rule i. An empty pattern
    // means the base folder itself, as for temp and downloads. Ages are in hours, so the 30 days
    // promised in the Downloads text appear as 30 * 24 = 720.
    std::vector<ExpectedRule> expected{
        {"temp",
         "Temporary files",
         "Files apps left in your temp folder more than 24 hours ago.",
         "system",
         {""},
         24},
        {"crash_dumps",
         "Crash dumps & error reports",
         "Diagnostic dumps and Windows Error Reporting archives.",
         "system",
         {"CrashDumps", "Microsoft/Windows/WER/ReportArchive", "Microsoft/Windows/WER/ReportQueue"},
         0},
        {"shader_cache",
         "Graphics shader caches",
         "DirectX/GPU shader caches. They rebuild automatically.",
         "system",
         {"D3DSCache", "NVIDIA/DXCache", "NVIDIA/GLCache", "AMD/DxCache"},
         24},
        {"chrome",
         "Google Chrome cache",
         "Cached web content. Close Chrome first for best results. Logins and history are not "
         "touched.",
         "browsers",
         {"Google/Chrome/User Data/*/Cache", "Google/Chrome/User Data/*/Code Cache",
          "Google/Chrome/User Data/*/GPUCache"},
         0},
        {"edge",
         "Microsoft Edge cache",
         browser_text,
         "browsers",
         {"Microsoft/Edge/User Data/*/Cache", "Microsoft/Edge/User Data/*/Code Cache",
          "Microsoft/Edge/User Data/*/GPUCache"},
         0},
        {"brave",
         "Brave cache",
         browser_text,
         "browsers",
         {"BraveSoftware/Brave-Browser/User Data/*/Cache",
          "BraveSoftware/Brave-Browser/User Data/*/Code Cache"},
         0},
        {"firefox",
         "Firefox cache",
         browser_text,
         "browsers",
         {"Mozilla/Firefox/Profiles/*/cache2"},
         0},
        {"app_caches",
         "App caches (Discord, Teams, VS Code, Spotify)",
         "Caches from popular desktop apps. They rebuild on next launch.",
         "apps",
         {"discord/Cache", "discord/Code Cache", "Code/Cache", "Code/CachedData",
          "Microsoft/Teams/Cache", "Slack/Cache"},
         0},
        {"spotify",
         "Spotify offline cache",
         "Streaming cache (not your downloaded playlists).",
         "apps",
         {"Spotify/Data"},
         0},
        {"downloads",
         "Old Downloads",
         "Files in your Downloads folder older than 30 days.",
         "system",
         {""},
         720},
        {"dev_caches",
         "Developer package caches",
         "npm, pip and Yarn download caches. Packages re-download when needed.",
         "developer",
         {"npm-cache/_cacache", "pip/cache", "Yarn/Cache"},
         0},
    };
    const auto& rules = rules::windows_catalogue();
    // The eleven open the catalogue; the categories added after them are checked on their own.
    ASSERT_GE(rules.size(), expected.size());
    // Runs parallel to the expected rows: entry 7, RoamingAppData, belongs to app_caches and entry
    // 9 to downloads. A row added or moved above needs the same change here, because bases[i] is
    // read without a bounds check.
    std::vector<BaseFolder> bases{
        BaseFolder::Temp,         BaseFolder::LocalAppData,   BaseFolder::LocalAppData,
        BaseFolder::LocalAppData, BaseFolder::LocalAppData,   BaseFolder::LocalAppData,
        BaseFolder::LocalAppData, BaseFolder::RoamingAppData, BaseFolder::LocalAppData,
        BaseFolder::Downloads,    BaseFolder::LocalAppData};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(rules[i].id, expected[i].id);
        EXPECT_EQ(rules[i].name, expected[i].name);
        EXPECT_EQ(rules[i].description, expected[i].description);
        EXPECT_EQ(rules::group_text(rules[i].group), expected[i].group);
        EXPECT_EQ(rules[i].min_age_hours, expected[i].min_age_hours);
        // Collected into one list so that the comparison after the loop covers number and order
        // too; checking patterns one at a time would overlook one missing at the end.
        std::vector<std::string> patterns;
        for (const auto& p : rules[i].patterns) {
            patterns.emplace_back(p.pattern);
            EXPECT_EQ(p.base, bases[i]);  // one base per Windows rule
        }
        EXPECT_EQ(patterns, expected[i].patterns);
    }
}

// The first eleven rules must agree with the Windows ones in id, name, group and age. Patterns are
// expected to differ between platforms, so here they only have to exist, and two of them are
// checked by value.
TEST(Catalogue, FreedesktopRulesShareTextsAndOrder) {
    const auto& windows = rules::windows_catalogue();
    const auto& freedesktop = rules::freedesktop_catalogue();
    ASSERT_GT(freedesktop.size(), 11u);
    // Holds views into the catalogue's ids, not copies. That is enough because the catalogue
    // reference above outlives the set.
    std::set<std::string_view> ids;
    for (std::size_t i = 0; i < 11; ++i) {
        EXPECT_EQ(freedesktop[i].id, windows[i].id);
        EXPECT_EQ(freedesktop[i].name, windows[i].name);
        EXPECT_EQ(freedesktop[i].group, windows[i].group);
        EXPECT_EQ(freedesktop[i].min_age_hours, windows[i].min_age_hours);
        EXPECT_FALSE(freedesktop[i].patterns.empty());
        ids.insert(freedesktop[i].id);
    }
    // The set drops repeats, so a size of eleven shows that no id occurs twice among these rules.
    EXPECT_EQ(ids.size(), 11u);
    // Index 1 is crash_dumps. Its pattern has no leading slash because it is taken relative to the
    // base, here the root of the file system.
    EXPECT_EQ(freedesktop[1].patterns.at(0).base, BaseFolder::FileSystemRoot);
    EXPECT_EQ(freedesktop[1].patterns.at(0).pattern, "var/crash");
    EXPECT_EQ(freedesktop[10].patterns.at(0).base, BaseFolder::Profile);
    EXPECT_EQ(freedesktop[10].patterns.at(0).pattern, ".npm/_cacache");
}

// The pattern has to cover the whole name: "*cache" fails on "Cache2" because of the trailing 2. A
// star may stand for nothing, but two letters of the pattern cannot share one letter of the name,
// so "a*a" needs at least "aa". Names are UTF-8 bytes.
TEST(Wildcard, MatchTable) {
    struct Case {
        const char* component;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "Default", true},
        {"*", "Profile 1", true},
        {"*", "System Profile", true},
        {"*", "", true},
        {"Profile*", "profile 2", true},
        {"Profile*", "Default", false},
        {"*cache", "GPUCache", true},
        {"*cache", "Cache2", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXcYb", false},
        {"a*a", "a", false},
        {"a*a", "aa", true},
        {"**", "anything", true},
        {"*\xC3\xA9*", "caf\xC3\xA9s", true},
        {"*E*", "\xC3\xA9", false},  // only A to Z fold
    };
    for (const auto& c : cases)
        EXPECT_EQ(rules::wildcard_match(c.component, c.name), c.match)
            << c.component << " vs " << c.name;
}

TEST(Cutoff, ArithmeticAndOverflow) {
    // This lies 1000 hours after 1970. From 1601 to 1970 there are 3,234,576 hours, so the
    // 4,000,000 hours tried below reach back past the start of the count and must give the
    // fallback.
    const std::int64_t now = rules::unix_epoch_file_time + hours(1000);
    EXPECT_EQ(rules::selection_cutoff(0, now), now);
    EXPECT_EQ(rules::selection_cutoff(24, now), now - hours(24));
    // Before 1601 or past a signed 64-bit count: 1970 instead.
    EXPECT_EQ(rules::selection_cutoff(4000000, now), rules::unix_epoch_file_time);
    // In 64-bit arithmetic this many hours in file-time units wraps round to minus one hour.
    // Without a check before the multiplication, the cutoff would land one hour after now and let
    // in files that are too young.
    EXPECT_EQ(rules::selection_cutoff(UINT64_MAX, now), rules::unix_epoch_file_time);
    // The greatest whole number of hours that still fits a signed 64-bit count, 256,204,778. One
    // more must fall back to 1970. The number itself must be computed exactly, although its result
    // lies long before 1970: the fallback is for overflow and not a lower limit.
    const std::uint64_t largest = static_cast<std::uint64_t>(INT64_MAX) / (3600ULL * 10000000ULL);
    EXPECT_EQ(rules::selection_cutoff(largest + 1, INT64_MAX), rules::unix_epoch_file_time);
    EXPECT_EQ(rules::selection_cutoff(largest, INT64_MAX),
              INT64_MAX - static_cast<std::int64_t>(largest * 3600ULL * 10000000ULL));
}

// The folder where the layout keeps Chrome's profiles, and the base it is relative to.
fs::path chrome_profiles(const ScratchMachine& m) {
    // Both branches dereference local_app_data, so call this only while that folder is set.
    if (platform::folder_layout() == platform::FolderLayout::Windows)
        return *m.folders.local_app_data / "Google" / "Chrome" / "User Data";
    return *m.folders.local_app_data / "google-chrome";
}

// Builds all categories afresh on each call, so changes made to the machine's folders are seen. An
// unknown id records a failure and returns an empty list instead of stopping the test.
std::vector<fs::path> category_folders(const ScratchMachine& m, const std::string& id) {
    for (auto& c : rules::build_categories(m.machine()))
        if (c.id == id) return c.folders;
    ADD_FAILURE() << "no category " << id;
    return {};
}

TEST(Expansion, WildcardProfilesLinksAndListingOrder) {
    Scratch s;
    ScratchMachine m(s);
    fs::path profiles = chrome_profiles(m);
    for (const char* name : {"Default", "Profile 1", "System Profile"})
        fs::create_directories(profiles / name / "Cache");
    // A profile without a Cache folder must add nothing: the star matches it, but the rest of the
    // pattern does not exist there.
    fs::create_directories(profiles / "No Cache Here" / "Other");
    // A link inside the profiles folder is never matched by "*" ...
    s.folder("outside/Cache");
    s.file("outside/Cache/keep.bin", 10);
    make_folder_link(s / "outside", profiles / "Linked");
    // ... but a final folder that is itself a link to a folder stays.
    fs::create_directories(profiles / "Profile 2");
    s.folder("elsewhere-cache");
    make_folder_link(s / "elsewhere-cache", profiles / "Profile 2" / "Cache");

    // The order in which a file system lists a folder is not fixed, so the expected order is read
    // from the same folder rather than written down. Four remain: Default, Profile 1, System
    // Profile and Profile 2. Linked does have a Cache inside and would be a fifth if the star
    // followed links.
    std::vector<fs::path> expected;
    for (const auto& entry : fs::directory_iterator(profiles)) {
        auto name = entry.path().filename();
        if (name == "Linked" || name == "No Cache Here") continue;
        expected.push_back(profiles / name / "Cache");  // in listing order
    }
    auto folders = category_folders(m, "chrome");
    // Only the Cache pattern finds anything here; the others add nothing.
    ASSERT_EQ(folders.size(), 4u);
    EXPECT_EQ(folders, expected);
}

TEST(Expansion, BaseFoldersAndMissingOnes) {
    Scratch s;
    ScratchMachine m(s);
    auto temp = category_folders(m, "temp");
    ASSERT_EQ(temp.size(), 1u);
    // Compared as text, which is stricter than comparing paths: path equality overlooks doubled
    // separators.
    EXPECT_EQ(temp[0].native(), m.folders.temp->native());
    auto downloads = category_folders(m, "downloads");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0], *m.folders.downloads);

    // Without the local application-data folder its categories have no folders; nothing fails.
    m.folders.local_app_data.reset();
    // These two hang on bases of their own, so losing local_app_data does not concern them and
    // they are passed over.
    for (auto& c : rules::build_categories(m.machine())) {
        if (c.id == "temp" || c.id == "downloads") continue;
        EXPECT_TRUE(c.folders.empty()) << c.id;
    }
}

// A selection run as a list of (path relative to the root, size).
std::vector<std::pair<std::string, std::uint64_t>> selected(const platform::FileSystem& files,
                                                            const fs::path& root,
                                                            std::uint64_t min_age,
                                                            std::int64_t cutoff) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    // The keep list is empty, so it holds nothing back in these tests. Paths are cut to the part
    // below the root by text alone and keep the platform's separator, which is why expected lists
    // are built with it.
    rules::select_files(files, root, min_age, cutoff, rules::KeepList{}, [&](const rules::SelectedFile& f) {
        out.emplace_back(utf8(f.path().lexically_relative(root)), f.size());
    });
    // Sorted by path, then size, so that callers can write one expected list whatever order the
    // walk finds files in.
    std::sort(out.begin(), out.end());
    return out;
}

// A protected folder is refused as a root however its path is spelled: with "." or "..", with
// repeated separators, or through a link that leads to it. Other folders stay cleanable under
// the same spellings.
TEST(SafeRoot, ProtectedFoldersAreRefusedUnderEverySpelling) {
    Scratch s;
    s.folder("home/Documents/sub");
    s.folder("temp/cache");
    make_folder_link(s / "home" / "Documents", s / "temp" / "docs-link");
    make_folder_link(s / "home" / "Documents" / "sub", s / "temp" / "sub-link");
    make_folder_link(s / "home", s / "temp" / "home-link");

    platform::UserFolders folders;
    folders.temp = s / "temp";
    folders.profile = s / "home";
    folders.documents = s / "home" / "Documents";

    // Texts joined by hand, so that "." and ".." and doubled separators stay as written.
    const fs::path::string_type base = s.path().native();
    const fs::path::value_type sep = fs::path::preferred_separator;
    // For example, {"home", "Documents", "."} gives base/home/Documents/. and an empty last part
    // leaves a trailing separator. With doubled set, each part gets two separators in front. Parts
    // go through path_from_utf8 because native text is wide on Windows.
    auto spelled = [&](std::initializer_list<const char*> parts, bool doubled = false) {
        fs::path::string_type text = base;
        for (const char* part : parts) {
            text += sep;
            if (doubled) text += sep;
            text += platform::path_from_utf8(part).native();
        }
        return fs::path(text);
    };
    struct Case {
        fs::path path;
        bool safe;
    };
    // Protection covers the named folder itself, not what lies below it: Documents is refused
    // while Documents/sub is accepted, directly or through sub-link. The accepted rows matter as
    // much as the others, since a check that refused everything would pass without them.
    std::vector<Case> cases = {
        {spelled({"home", "Documents", "."}), false},
        {spelled({"home", "Documents", ".", ""}), false},
        {spelled({"home", "Documents"}, true), false},
        {spelled({"temp", "..", "home", "Documents"}), false},
        {spelled({"home", "Documents", "sub", ".."}), false},
        {spelled({"home", "."}), false},
        {spelled({"home", "Documents", "..", "..", "home"}), false},
        {spelled({"temp", "docs-link"}), false},  // the same folder, through a link
        {spelled({"temp", "docs-link", "."}), false},
        {spelled({"temp", "home-link"}), false},
        {spelled({"temp", "cache"}), true},
        {spelled({"temp", ".", "cache"}), true},
        {spelled({"temp", "cache"}, true), true},
        {spelled({"home", "Documents", "sub"}), true},
        {spelled({"temp", "sub-link"}), true},
    };
    if (!s.path().has_root_name()) {
        // Linux resolves ".." after following the link before it: this is the Documents folder.
        // (Windows takes ".." off the text before it looks at the disk.)
        cases.push_back({spelled({"temp", "sub-link", ".."}), false});
    } else {
        // Windows takes forward slashes as separators too.
        fs::path::string_type forward = base + platform::path_from_utf8("/home/Documents").native();
        cases.push_back({fs::path(forward), false});
    }
    for (const auto& c : cases)
        EXPECT_EQ(rules::is_safe_root(c.path, folders), c.safe) << utf8(c.path);

    // The temporary folder itself, spelled as the profile or reached through a link to it.
    for (const fs::path& temp : {spelled({"home", "."}), spelled({"temp", "home-link"}),
                             spelled({"home", "Documents", ".."})}) {
        // All three spellings lead to the home folder. Being set as the temporary folder must not
        // let the profile through as a root.
        folders.temp = temp;
        EXPECT_FALSE(rules::is_safe_root(temp, folders)) << utf8(temp);
    }
}

TEST(Selection, AgeBoundaries) {
    Scratch s;
    ScratchMachine m(s);
    const std::int64_t now = rules::file_time_now();
    // The cutoff and the file times all come from the one reading of now, so exact.txt falls
    // precisely on the cutoff. It is expected in the list, which makes the bound inclusive.
    const std::int64_t cutoff = rules::selection_cutoff(24, now);
    set_file_time(s.file("temp/older.txt", 25), now - hours(25));
    set_file_time(s.file("temp/younger.txt", 23), now - hours(23));
    set_file_time(s.file("temp/sub/exact.txt", 10), cutoff);
    // Newer than either cutoff used below. It can only be taken with a minimum age of 0 if the
    // time comparison is then left out altogether.
    set_file_time(s.file("temp/future.txt", 7), now + hours(48));

    using List = std::vector<std::pair<std::string, std::uint64_t>>;
    // The separator is a wide character on Windows; it is plain ASCII, so narrowing it loses
    // nothing.
    auto sep = std::string(1, static_cast<char>(fs::path::preferred_separator));
    EXPECT_EQ(selected(*m.files, *m.folders.temp, 24, cutoff),
              (List{{"older.txt", 25}, {"sub" + sep + "exact.txt", 10}}));
    // With no minimum age even a file written in the future is taken.
    EXPECT_EQ(selected(*m.files, *m.folders.temp, 0, rules::selection_cutoff(0, now)).size(), 4u);
}

TEST(Selection, LinksAndReparsePointsAreNeverSelected) {
    Scratch s;
    ScratchMachine m(s);
    fs::path root = *m.folders.temp;
    s.file("temp/plain.bin", 3);
    s.file("temp/hidden/.dot", 4);
    s.file("outside/secret.bin", 100);
    make_folder_link(s / "outside", root / "link-to-outside");
    make_file_link(s / "outside" / "secret.bin", root / "file-link.bin");
    s.file("temp/marked.bin", 5);
    s.file("temp/marked-folder/inside.bin", 6);
    fs::path read_only = s.file("temp/read-only.bin", 7);
    fs::permissions(read_only,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);

    // The walk runs over this wrapper instead of the machine's own file system. Neither marked.bin
    // nor marked-folder/inside.bin is expected, so a marked file is skipped and a marked folder is
    // not entered.
    MarkedReparse marked(*m.files, {platform::Path("marked.bin").native(),
                                    platform::Path("marked-folder").native()});
    auto sep = std::string(1, static_cast<char>(fs::path::preferred_separator));
    using List = std::vector<std::pair<std::string, std::uint64_t>>;
    // Dot files and read-only files are ordinary candidates and stay in the list. The walk is
    // given age 0 and cutoff 0, so file times play no part here.
    List expected{{"hidden" + sep + ".dot", 4}, {"plain.bin", 3}, {"read-only.bin", 7}};
    // Wine shows a host link to a file as the file itself; Linux and Windows show the link.
    List got = selected(marked, root, 0, 0);
    std::erase_if(got, [](const auto& e) { return e.first == "file-link.bin"; });
    EXPECT_EQ(got, expected);
    // The erase above would hide a file link that was wrongly selected. Where the layout is not
    // the Windows one, the untouched result is therefore counted again.
    if (platform::folder_layout() != platform::FolderLayout::Windows) {
        EXPECT_EQ(selected(marked, root, 0, 0).size(), expected.size());
    }
}

}  // namespace
}  // namespace klarix
