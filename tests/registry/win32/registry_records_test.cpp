/*
 * Checks how installed applications, broken references and startup entries are read from the
 * Windows registry and changed there. A test writes its records through a TestKey, hands the
 * locations to the function under test, and compares the result, or the keys afterwards, with
 * exact expected values. ReferenceFixture adds real files and folders, so that scanned commands
 * can point at something that exists. The tests of fixes follow an entry from deletion, through
 * the saved .reg copy, back to its restoration. The startup tests switch entries and then list
 * them again, so the written bytes and the reader have to agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "platform/programs.hpp"
#include "registry/apps.hpp"
#include "registry/print.hpp"
#include "registry/references.hpp"
#include "registry/startup.hpp"
#include "registry/value_text.hpp"
#include "registry/win32/registry_keys.hpp"
#include "support/scratch.hpp"

namespace klarix::registry {
namespace {
using test::TestKey;
namespace fs = std::filesystem;
namespace reg = platform::registry;

// One Uninstall registration: the values a program's installer writes.
void registration(const TestKey& keys, const std::wstring& sub, const std::wstring& name,
                  const std::wstring& uninstall) {
    // Writes just the two values an application needs to be listed. Tests add the optional ones,
    // or replace one of these with another type, by a later call on the same sub key.
    keys.text(sub, L"DisplayName", name);
    keys.text(sub, L"UninstallString", uninstall);
}

// Twenty registrations go in and twelve applications come out. Six are dropped for their name or
// uninstall string: KB5034441, no-uninstall, empty-uninstall, no-name, empty-name and
// dword-uninstall. Two more, shared-user and both-user, give way to an entry of the same name from
// an earlier source.
TEST(RegistryApps, ReadsFiltersSortsAndMerges) {
    TestKey keys;
    // Each prefix ends in a backslash so that a sub key's name can be appended directly. The names
    // before it match the locations in `sources` below.
    const std::wstring m64 = L"M64\\", m32 = L"M32\\", user = L"User\\";
    registration(keys, m64 + L"{1111}", L"Zeta Tool", L"\"C:\\Program Files\\Zeta\\u.exe\" /S");
    keys.text(m64 + L"{1111}", L"Publisher", L"Zeta Corp");
    keys.text(m64 + L"{1111}", L"DisplayVersion", L"2.1.0");
    keys.text(m64 + L"{1111}", L"InstallDate", L"20240131");
    // The size is stored in units of 1024 bytes and listed in bytes: 2048 * 1024 = 2097152, the
    // number in the JSON below.
    keys.dword(m64 + L"{1111}", L"EstimatedSize", 2048);
    // Only the first of these three is filtered out as a system update. A lower-case "kb" does not
    // count, and the one-letter name "K" checks that a name shorter than the "KB" prefix is
    // handled and kept.
    registration(keys, m64 + L"KB5034441", L"KB5034441", L"wusa /uninstall");
    registration(keys, m64 + L"lower", L"kb helper", L"kb.exe");
    registration(keys, m64 + L"letter", L"K", L"k.exe");
    keys.text(m64 + L"no-uninstall", L"DisplayName", L"No Uninstall");
    registration(keys, m64 + L"empty-uninstall", L"Empty Uninstall", L"");
    keys.text(m64 + L"no-name", L"UninstallString", L"n.exe");
    registration(keys, m64 + L"empty-name", L"", L"e.exe");
    registration(keys, m64 + L"dword-uninstall", L"Number Uninstall", L"x");
    // Replaces the text that registration() has just written, so the value exists but is not a
    // string. The application is then left out, as if it had no uninstall string.
    keys.dword(m64 + L"dword-uninstall", L"UninstallString", 7);
    registration(keys, m64 + L"app", L"App", L"app.exe");
    // Shares its beginning with "App" but is a different name, so both stay in the list: merging
    // takes the whole name.
    registration(keys, m64 + L"app64", L"App (x64)", L"app64.exe");
    // The right value name with the wrong type: text is not parsed as a number, so the size is
    // expected to be 0 and the application is still listed.
    keys.text(m64 + L"app64", L"EstimatedSize", L"2048");
    registration(keys, m64 + L"shared-m64", L"Shared", L"machine.exe");
    keys.text(m64 + L"shared-m64", L"Publisher", L"Machine Publisher");
    registration(keys, m32 + L"both-m32", L"Both", L"m32.exe");
    registration(keys, m32 + L"upper", L"Beta", L"B.exe");
    registration(keys, user + L"lower-beta", L"beta", L"b.exe");
    registration(keys, user + L"digit", L"7zip", L"7z.exe");
    registration(keys, user + L"shared-user", L"Shared", L"user.exe");
    keys.text(user + L"shared-user", L"Publisher", L"User Publisher");
    registration(keys, user + L"both-user", L"Both", L"user-both.exe");
    registration(keys, user + L"expand", L"Expand", L"%ProgramFiles%\\e\\u.exe");
    // Rewrites the same string as REG_EXPAND_SZ. The listing must give it back with %ProgramFiles%
    // unexpanded, since the uninstall string is reported as it is stored.
    keys.text(user + L"expand", L"UninstallString", L"%ProgramFiles%\\e\\u.exe", REG_EXPAND_SZ);
    keys.text(user + L"expand", L"InstallDate", L"");
    // Longer than the first data buffer of 2048 bytes.
    registration(keys, user + L"long", L"Long", L"long.exe " + std::wstring(3000, L'x'));

    // The order decides which duplicate wins: "Shared" comes from M64 rather than User, and "Both"
    // from M32 rather than User. "Absent" is never created and stands between the others to show
    // that a missing key does not end the reading.
    std::vector<RegistryLocation> sources = {keys.location(L"M64"), keys.location(L"Absent"),
                                             keys.location(L"M32"), keys.location(L"User")};
    std::vector<InstalledApp> apps = read_registry_apps(sources);

    // Pairs each name with its id, so that one comparison checks the order, the filtering and
    // which of two equal names was kept.
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& app : apps) listed.emplace_back(app.name, app.id);
    using Row = std::pair<std::string, std::string>;
    // The order is by character code, not alphabetical in the usual sense: digits come before
    // capitals and capitals before small letters. So "7zip" is first, and "beta" follows "Zeta
    // Tool" although "Beta" is fourth. Names that differ only in case are not merged.
    EXPECT_EQ(listed, (std::vector<Row>{{"7zip", "digit"},
                                        {"App", "app"},
                                        {"App (x64)", "app64"},
                                        {"Beta", "upper"},
                                        {"Both", "both-m32"},
                                        {"Expand", "expand"},
                                        {"K", "letter"},
                                        {"Long", "long"},
                                        {"Shared", "shared-m64"},
                                        {"Zeta Tool", "{1111}"},
                                        {"beta", "lower-beta"},
                                        {"kb helper", "lower"}}));

    // Gives a copy of the application with this id. The id has to be one from the list checked
    // above, because the iterator that is found is dereferenced.
    auto find = [&](const std::string& id) {
        return *std::find_if(apps.begin(), apps.end(),
                             [&](const InstalledApp& app) { return app.id == id; });
    };
    // Compares the whole serialized text, so the names of the fields and their order are fixed
    // here too, along with the escaping of quotes and backslashes.
    EXPECT_EQ(to_compact(Json(find("{1111}"))),
              R"({"id":"{1111}","name":"Zeta Tool","publisher":"Zeta Corp","version":"2.1.0",)"
              R"("install_date":"20240131","estimated_size":2097152,)"
              R"("uninstall_string":"\"C:\\Program Files\\Zeta\\u.exe\" /S"})");
    EXPECT_EQ(find("app64").estimated_size, 0u);
    EXPECT_EQ(find("app").install_date, "");
    // The winning entry is kept whole: its publisher and its uninstall string both come from the
    // machine's registration, with nothing mixed in from the user's.
    EXPECT_EQ(find("shared-m64").publisher, "Machine Publisher");
    EXPECT_EQ(find("shared-m64").uninstall_string, "machine.exe");
    EXPECT_EQ(find("expand").uninstall_string, "%ProgramFiles%\\e\\u.exe");
    // The string has 9 + 3000 = 3009 characters, 6018 bytes in UTF-16 before any terminator, so it
    // comes back complete only if the reader goes on with a larger buffer.
    EXPECT_EQ(find("long").uninstall_string, "long.exe " + std::string(3000, 'x'));
}

TEST(RegistryApps, NoReadableKeyGivesAnEmptyList) {
    TestKey keys;
    std::vector<RegistryLocation> sources = {keys.location(L"A"), keys.location(L"B")};
    EXPECT_TRUE(read_registry_apps(sources).empty());
}

TEST(RegistryApps, NamesAreConvertedAndUnreadableIdsSkipped) {
    TestKey keys;
    // U+D800 is half of a surrogate pair and has no UTF-8 form. In a display name it is replaced
    // by U+FFFD, the bytes EF BF BD, and the application stays in the list.
    registration(keys, L"U\\surrogate-name", std::wstring(L"Bad\xD800Name"), L"u.exe");
    registration(keys, L"U\\caf\x00E9", L"Caf\x00E9", L"c.exe");
    std::vector<RegistryLocation> sources = {keys.location(L"U")};
    auto apps = read_registry_apps(sources);
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].name, "Bad\xEF\xBF\xBDName");
    // The id is the sub key's name and is converted to UTF-8 like the display name: U+00E9 becomes
    // the two bytes C3 A9.
    EXPECT_EQ(apps[1].id, "caf\xC3\xA9");
    EXPECT_EQ(apps[1].name, "Caf\xC3\xA9");
}

// The current user's App Paths and Run keys, pointed at test keys, plus a folder with one
// program and one folder, and a search path that holds a program of its own.
// 2024-03-05 14:30:07 UTC, the time the copies of the fixes below are named for.
const auto fix_time = std::chrono::system_clock::time_point(std::chrono::seconds(1709649007));

// Members are initialised in the order they are declared. `refs` is built from `keys`, and
// `present` and `tools` from `scratch`, so `keys` and `scratch` have to stay ahead of them.
struct ReferenceFixture {
    TestKey keys;
    klarix::test::Scratch scratch;
    ReferenceKeys refs{keys.location(L"App Paths"), keys.location(L"Run")};
    std::string present = klarix::test::utf8(scratch.file("My App\\app.exe", 4));
    std::string tools = klarix::test::utf8(scratch.folder("tools"));

    // How the card names an entry: its whole key path, as the Registry Editor shows it.
    static std::string full(const RegistryLocation& key, const std::string& entry) {
        // The root is written out as fixed text, so this holds only for locations under the
        // current user, where the test keys are.
        return "HKEY_CURRENT_USER\\" + key.path + "\\" + entry;
    }

    // Puts a real program into `tools`, which the Run test reaches once by its full path and once
    // through the search path.
    ReferenceFixture() { scratch.file("tools\\tool.exe", 4); }
};

// Seven entries, two of them reported. The target is the key's default value, the one with the
// empty name. An entry whose default value is absent, empty or not text has no target to check and
// is passed over.
TEST(RegistryScan, ReportsAppPathsWhoseTargetIsMissing) {
    ReferenceFixture f;
    f.keys.text(L"App Paths\\missing.exe", L"", L"\"C:\\klarix-nowhere\\missing.exe\"");
    f.keys.text(L"App Paths\\present.exe", L"", std::wstring(f.present.begin(), f.present.end()));
    // A target that exists but is a folder is not reported: the scan asks only whether something
    // is there.
    f.keys.text(L"App Paths\\folder.exe", L"",
                platform::win32::to_wide(klarix::test::utf8(f.scratch.path())));
    f.keys.create(L"App Paths\\no-default.exe");
    // The Path value also names a missing folder, yet it must not be taken for the target.
    f.keys.text(L"App Paths\\no-default.exe", L"Path", L"C:\\klarix-nowhere");
    f.keys.text(L"App Paths\\empty.exe", L"", L"");
    f.keys.dword(L"App Paths\\number.exe", L"", 1);
    f.keys.text(L"App Paths\\percent.exe", L"", L"%LOCALAPPDATA%\\klarix-nowhere\\p.exe",
                REG_EXPAND_SZ);

    auto issues = scan_registry_references(f.refs, "");
    // Sorted because the order within one key is not part of what is checked. The keys differ from
    // one another, so the sorted order is fixed.
    std::sort(issues.begin(), issues.end(),
              [](const RegistryIssue& a, const RegistryIssue& b) { return a.key < b.key; });
    // The text of an issue gives the target without its quotes but with its variables unexpanded,
    // so %LOCALAPPDATA% appears as it is stored even though the file was looked for.
    std::vector<RegistryIssue> expected = {
        {"App Paths\\missing.exe", "missing.exe", "Broken App Path",
         "Target binary missing: C:\\klarix-nowhere\\missing.exe",
         f.full(f.refs.app_paths, "missing.exe")},
        {"App Paths\\percent.exe", "percent.exe", "Broken App Path",
         "Target binary missing: %LOCALAPPDATA%\\klarix-nowhere\\p.exe",
         f.full(f.refs.app_paths, "percent.exe")},
    };
    EXPECT_EQ(issues, expected);
}

// Ten values, four of them reported. Here a value holds a command line, so the program has to be
// separated from its arguments before it can be looked for.
TEST(RegistryScan, ReportsRunCommandsWhoseProgramIsMissing) {
    ReferenceFixture f;
    // This path lies in a folder called "My App". In quotes the whole path is the program and is
    // found; without them the program reads as "...\My", which does not exist, so the same path is
    // reported under UnquotedSpaces.
    std::wstring present = platform::win32::to_wide(f.present);
    f.keys.text(L"Run", L"Quoted", L"\"" + present + L"\" --minimized /x");
    f.keys.text(L"Run", L"QuotedMissing",
                L"\"C:\\klarix nowhere\\My App\\app.exe\" --flag \"a b\"");
    f.keys.text(L"Run", L"Plain", platform::win32::to_wide(f.tools) + L"\\tool.exe -q");
    // Without quotes the program name ends at the first space.
    f.keys.text(L"Run", L"UnquotedSpaces", present);
    // Unlike the App Path with a variable, this command is not reported, although its file is
    // missing too.
    f.keys.text(L"Run", L"Environment", L"%LOCALAPPDATA%\\klarix-nowhere\\x.exe /s", REG_EXPAND_SZ);
    f.keys.text(L"Run", L"Blank", L" \t ");
    f.keys.text(L"Run", L"Empty", L"");
    // Has neither folder nor extension: "tool" is found as tool.exe in the first folder of the
    // search path given to the scan.
    f.keys.text(L"Run", L"OnPath", L"tool /quiet");
    f.keys.text(L"Run", L"NotOnPath", L"ghost-tool.exe /quiet");
    // A number is not skipped here as it is under App Paths. It is turned into the text "1" and
    // treated as a command, and no such program is found.
    f.keys.dword(L"Run", L"Number", 1);

    // The search path is passed in, not taken from the environment, so the result does not depend
    // on the machine. Its second folder does not exist, which must not disturb the search.
    auto issues = scan_registry_references(f.refs, f.tools + ";C:\\klarix-nowhere");
    std::sort(issues.begin(), issues.end(),
              [](const RegistryIssue& a, const RegistryIssue& b) { return a.key < b.key; });
    std::vector<RegistryIssue> expected = {
        {"Run\\NotOnPath", "NotOnPath", "Orphaned Startup Registry",
         "Orphaned reference: ghost-tool.exe /quiet", f.full(f.refs.run, "NotOnPath")},
        {"Run\\Number", "Number", "Orphaned Startup Registry", "Orphaned reference: 1",
         f.full(f.refs.run, "Number")},
        {"Run\\QuotedMissing", "QuotedMissing", "Orphaned Startup Registry",
         "Orphaned reference: \"C:\\klarix nowhere\\My App\\app.exe\" --flag \"a b\"",
         f.full(f.refs.run, "QuotedMissing")},
        {"Run\\UnquotedSpaces", "UnquotedSpaces", "Orphaned Startup Registry",
         "Orphaned reference: " + f.present, f.full(f.refs.run, "UnquotedSpaces")},
    };
    EXPECT_EQ(issues, expected);
}

// Compares without sorting first, because the order of the two groups is the point. By entry name
// alone "A" would come before "z.exe", and it is also written first.
TEST(RegistryScan, AppPathIssuesComeBeforeRunIssues) {
    ReferenceFixture f;
    f.keys.text(L"Run", L"A", L"C:\\klarix-nowhere\\a.exe");
    f.keys.text(L"App Paths\\z.exe", L"", L"C:\\klarix-nowhere\\z.exe");
    auto issues = scan_registry_references(f.refs, "");
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0].key, "App Paths\\z.exe");
    EXPECT_EQ(issues[1].key, "Run\\A");
}

TEST(RegistryScan, AbsentKeysGiveNoIssues) {
    TestKey keys;
    EXPECT_TRUE(
        scan_registry_references({keys.location(L"No App Paths"), keys.location(L"No Run")}, "")
            .empty());
}

// Fills in the arguments that stay the same. The fixed time makes the names of the saved copies
// predictable. The fixture never creates "saved", so the fix has to make that folder itself.
// Taking a string_view keeps a U+0000 inside the key.
EntryRemoval fix(ReferenceFixture& f, std::string_view key) {
    return fix_registry_reference(key, f.refs, f.scratch / "saved", fix_time);
}

TEST(RegistryFix, DeletesExactlyTheNamedEntry) {
    ReferenceFixture f;
    f.keys.text(L"Run", L"Stale", L"C:\\klarix-nowhere\\a.exe");
    f.keys.text(L"Run", L"Keep", L"C:\\klarix-nowhere\\b.exe");
    f.keys.text(L"Run", L"", L"C:\\klarix-nowhere\\default.exe");
    f.keys.text(L"App Paths\\gone.exe", L"", L"C:\\klarix-nowhere\\gone.exe");
    f.keys.text(L"App Paths\\keep.exe", L"", L"C:\\klarix-nowhere\\keep.exe");
    f.keys.text(L"App Paths\\parent.exe", L"", L"C:\\klarix-nowhere\\parent.exe");
    f.keys.create(L"App Paths\\parent.exe\\child");

    // None of these may delete anything, and they run before the fixes that succeed, so the checks
    // after the loop find every entry still there. The prefix must match in case, and the rest
    // must name an existing entry. The lengths are given because a plain literal would end at its
    // first U+0000: "App Paths\gone.exe" is 18 characters, plus the U+0000 and "zzz", which makes
    // 22.
    for (std::string key : std::vector<std::string>{
             "run\\Keep", "RUN\\Keep", "app paths\\keep.exe", "App paths\\keep.exe", "Keep",
             "Other\\Keep", "", "App Paths", "App Paths\\", "App Paths\\\\keep.exe",
             "App Paths\\absent.exe", "Run\\Absent", "App Paths\\parent.exe", "Run\\keep.exe",
             // The system would stop reading at the U+0000 and delete the entry before it.
             std::string("App Paths\\gone.exe\0zzz", 22), std::string("Run\\Stale\0x", 11),
             std::string("App Paths\\gone.exe\0", 19)}) {
        auto removal = fix(f, key);
        EXPECT_FALSE(removal.backup) << key;
        // Only the key that holds keys of its own is named, as left in place.
        EXPECT_EQ(removal.error.empty(), key != "App Paths\\parent.exe") << key;
    }
    EXPECT_TRUE(f.keys.has_key(L"App Paths\\gone.exe"));
    EXPECT_TRUE(f.keys.has_value(L"Run", L"Keep"));
    EXPECT_TRUE(f.keys.has_value(L"Run", L"Stale"));
    EXPECT_TRUE(f.keys.has_value(L"Run", L""));
    EXPECT_TRUE(f.keys.has_key(L"App Paths\\keep.exe"));
    EXPECT_TRUE(f.keys.has_key(L"App Paths\\parent.exe")) << "a key with subkeys stays";
    EXPECT_TRUE(f.keys.has_key(L"App Paths\\parent.exe\\child"));
    // A key that is refused leaves no copy behind either, so a saved file does not suggest a
    // deletion that never happened.
    EXPECT_FALSE(fs::exists(f.scratch / "saved" / "App Paths parent.exe 20240305-143007.reg"));

    EXPECT_TRUE(fix(f, "Run\\Stale").backup);
    EXPECT_FALSE(fix(f, "Run\\Stale").backup);  // again: nothing left to do
    EXPECT_TRUE(fix(f, "App Paths\\gone.exe").backup);
    // With nothing after the backslash this names the default value of Run. The same form under
    // App Paths was refused above, since there an entry is a sub key and needs a name.
    EXPECT_TRUE(fix(f, "Run\\").backup);
    EXPECT_FALSE(f.keys.has_value(L"Run", L"Stale"));
    EXPECT_FALSE(f.keys.has_value(L"Run", L"")) << "an empty name is the default value";
    EXPECT_FALSE(f.keys.has_key(L"App Paths\\gone.exe"));
    EXPECT_TRUE(f.keys.has_value(L"Run", L"Keep"));
    EXPECT_TRUE(f.keys.has_key(L"App Paths\\keep.exe"));
    // The two keys that hold the entries are never removed themselves, only what is in them.
    EXPECT_TRUE(f.keys.has_key(L"App Paths"));
    EXPECT_TRUE(f.keys.has_key(L"Run"));
}

TEST(RegistryFix, SavesTheEntryAsTheRegistryEditorExportsItThenPutsItBack) {
    ReferenceFixture f;
    // Chosen for its quotes, backslashes and letters outside ASCII, which the saved copy has to
    // escape and encode correctly.
    const std::wstring command = L"\"C:\\klarix nowhere\\Ünï\\a.exe\" /min";
    f.keys.text(L"Run", L"Stale App", command);
    f.keys.text(L"Run", L"Keep", L"C:\\klarix-nowhere\\b.exe");

    auto removal = fix(f, "Run\\Stale App");
    ASSERT_EQ(removal.error, "");
    EXPECT_EQ(removal.location, f.full(f.refs.run, "Stale App"));
    ASSERT_TRUE(removal.backup);
    // The file is named for the entry and the time, with the backslash of "Run\Stale App" turned
    // into a space because a file name cannot contain one.
    EXPECT_EQ(*removal.backup, f.scratch / "saved" / "Run Stale App 20240305-143007.reg");
    EXPECT_FALSE(f.keys.has_value(L"Run", L"Stale App"));
    EXPECT_TRUE(f.keys.has_value(L"Run", L"Keep"));

    // UTF-16LE with its byte order mark, in the Registry Editor's form, the key by its full name.
    std::string bytes = klarix::test::read_all(*removal.backup);
    ASSERT_TRUE(bytes.starts_with("\xFF\xFE"));
    // Skips the two bytes of the byte order mark and counts the rest in units of two, the size of
    // wchar_t on Windows. The check above has to stop the test first if the file is too short for
    // this.
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    EXPECT_EQ(
        text,
        L"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\" +
            platform::win32::to_wide(f.refs.run.path) +
            L"]\r\n\"Stale App\"=\"\\\"C:\\\\klarix nowhere\\\\Ünï\\\\a.exe\\\" /min\"\r\n\r\n");

    // A second fix of the same name at the same time keeps the first copy.
    f.keys.text(L"Run", L"Stale App", L"other.exe");
    // Entry and time are the same as before, so the file name is already taken. The new copy gets
    // " (2)", and the first one is still there to be restored below.
    auto second = fix(f, "Run\\Stale App");
    ASSERT_TRUE(second.backup);
    EXPECT_EQ(*second.backup, f.scratch / "saved" / "Run Stale App 20240305-143007 (2).reg");

    // An empty string means success; otherwise the result is the message for the user. The name is
    // free at this point because the second fix has deleted the value again.
    EXPECT_EQ(restore_registry_reference("Run\\Stale App", *removal.backup, f.refs), "");
    auto back =
        reg::Key::open(f.refs.run.root, f.refs.run.path, reg::Access::Read)->value("Stale App");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type, static_cast<std::uint32_t>(REG_SZ));
    EXPECT_EQ(value_text(*back), platform::win32::to_utf8(command));
    // Counts the terminator as part of the stored data: 34 characters and one terminator of two
    // bytes each make 70 bytes.
    EXPECT_EQ(back->data.size(), (command.size() + 1) * 2);
    // The name is taken now: the other copy is not put over it.
    auto taken = restore_registry_reference("Run\\Stale App", *second.backup, f.refs);
    EXPECT_NE(taken.find("Another entry now has its name"), std::string::npos) << taken;
    EXPECT_EQ(value_text(*reg::Key::open(f.refs.run.root, f.refs.run.path, reg::Access::Read)
                              ->value("Stale App")),
              platform::win32::to_utf8(command));
    // A copy of another entry is not taken for this one.
    EXPECT_NE(restore_registry_reference("Run\\Keep", *second.backup, f.refs), "");
    // A refused restore leaves its copy on disk, so the entry it holds is not lost.
    EXPECT_TRUE(fs::exists(*second.backup));
}

// An App Path is a whole key, so its copy has to bring back each value with its type: the default
// text, the expandable Path and the number UseUrl.
TEST(RegistryFix, AnAppPathKeyComesBackWithEveryValue) {
    ReferenceFixture f;
    f.keys.text(L"App Paths\\gone.exe", L"", L"C:\\klarix-nowhere\\gone.exe");
    f.keys.text(L"App Paths\\gone.exe", L"Path", L"C:\\klarix-nowhere", REG_EXPAND_SZ);
    f.keys.dword(L"App Paths\\gone.exe", L"UseUrl", 1);
    auto removal = fix(f, "App Paths\\gone.exe");
    ASSERT_EQ(removal.error, "");
    ASSERT_TRUE(removal.backup);
    EXPECT_FALSE(f.keys.has_key(L"App Paths\\gone.exe"));
    EXPECT_EQ(restore_registry_reference("App Paths\\gone.exe", *removal.backup, f.refs), "");
    auto key = reg::Key::open(f.refs.app_paths.root, f.refs.app_paths.path + "\\gone.exe",
                              reg::Access::Read);
    ASSERT_TRUE(key);
    EXPECT_EQ(value_text(*key->value("")), "C:\\klarix-nowhere\\gone.exe");
    EXPECT_EQ(key->value("Path")->type, static_cast<std::uint32_t>(REG_EXPAND_SZ));
    EXPECT_EQ(value_number(*key->value("UseUrl")), 1u);
    // Once back, a second Undo finds its name taken.
    EXPECT_NE(restore_registry_reference("App Paths\\gone.exe", *removal.backup, f.refs), "");
}

TEST(RegistryFix, NothingIsDeletedWhenNoCopyCanBeSaved) {
    ReferenceFixture f;
    f.keys.text(L"Run", L"Stale", L"C:\\klarix-nowhere\\a.exe");
    // A file where the folder for the copies would be.
    f.scratch.text("not-a-folder", "x");
    auto removal =
        fix_registry_reference("Run\\Stale", f.refs, f.scratch / "not-a-folder", fix_time);
    // The copy must be written before the entry is deleted. If the order were reversed, a failed
    // save would lose the entry for good.
    EXPECT_NE(removal.error, "");
    EXPECT_FALSE(removal.backup);
    EXPECT_TRUE(f.keys.has_value(L"Run", L"Stale"));
}

// Twelve values are written under CU and nine are listed. The one of unknown type, the one whose
// name is not valid UTF-16 and the one with the overlong name are left out without affecting the
// rest.
TEST(RegistryStartup, RendersEveryValueOfBothKeys) {
    TestKey keys;
    keys.text(L"CU", L"Same", L"C:\\a.exe");
    keys.text(L"CU", L"", L"C:\\default.exe");
    keys.text(L"CU", L"Env", L"%LOCALAPPDATA%\\x.exe", REG_EXPAND_SZ);
    keys.dword(L"CU", L"One", 1);
    keys.bytes(L"CU", L"Bytes", REG_BINARY, {0, 255});
    // "one" and "two" in UTF-16LE, each with its terminator, then the one that closes the list.
    // The entries are joined by a line break when shown.
    keys.bytes(L"CU", L"Multi", REG_MULTI_SZ,
               {'o', 0, 'n', 0, 'e', 0, 0, 0, 't', 0, 'w', 0, 'o', 0, 0, 0, 0, 0});
    // Registry data need not end in a terminator. All six bytes have to be read as "abc", with no
    // character lost and none read beyond them.
    keys.bytes(L"CU", L"Unterminated", REG_SZ, {'a', 0, 'b', 0, 'c', 0});
    // The bytes 00 D8 are the lone surrogate U+D800. In a value's data it is replaced by U+FFFD,
    // whereas an invalid unit in a value's name, as in the "Bad" entry below, drops the whole
    // value.
    keys.bytes(L"CU", L"Surrogate", REG_SZ, {'a', 0, 0x00, 0xD8, 'z', 0});
    keys.bytes(L"CU", L"Unknown type", 12, {1, 2});
    keys.text(L"CU", std::wstring(L"Bad\xDC00Name"), L"C:\\bad-name.exe");
    keys.text(L"CU", L"Long", std::wstring(5000, L'y'));
    // A name longer than the 2048-unit name buffer cannot be read, and is left out.
    keys.text(L"CU", std::wstring(3000, L'n'), L"C:\\long-name.exe");
    keys.text(L"LM", L"Same", L"C:\\b.exe");

    std::vector<ScopedLocation> sources = {{keys.location(L"CU"), "Current user"},
                                           {keys.location(L"Absent"), "All users"},
                                           {keys.location(L"LM"), "All users"}};
    auto items = read_registry_startup(sources);
    ASSERT_EQ(items.size(), 10u);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(items[i].scope, "Current user") << i;
    // "Same" is in both keys and is listed twice: startup entries are not merged by name as
    // installed applications are.
    EXPECT_EQ(items[9], (StartupItem{"Same", "C:\\b.exe", "All users"}));

    std::vector<StartupItem> user(items.begin(), items.begin() + 9);
    std::sort(user.begin(), user.end(),
              [](const StartupItem& a, const StartupItem& b) { return a.name < b.name; });
    std::vector<StartupItem> expected = {
        {"", "C:\\default.exe", "Current user"},
        {"Bytes", "[0, 255]", "Current user"},
        {"Env", "%LOCALAPPDATA%\\x.exe", "Current user"},
        {"Long", std::string(5000, 'y'), "Current user"},
        {"Multi", "one\ntwo", "Current user"},
        {"One", "1", "Current user"},
        {"Same", "C:\\a.exe", "Current user"},
        {"Surrogate", "a\xEF\xBF\xBDz", "Current user"},
        {"Unterminated", "abc", "Current user"},
    };
    EXPECT_EQ(user, expected);
}

TEST(RegistryStartup, NoKeysGiveAnEmptyList) {
    TestKey keys;
    keys.create(L"Empty");
    std::vector<ScopedLocation> sources = {{keys.location(L"Empty"), "Current user"},
                                           {keys.location(L"Absent"), "All users"}};
    EXPECT_TRUE(read_registry_startup(sources).empty());
}

}  // namespace
}  // namespace klarix::registry

namespace klarix::registry {
namespace {

// The switch writes StartupApproved values as the system's own Startup page does, and the
// listing reads each Run value's state back from them.
TEST(RegistryStartup, SwitchWritesTheStartupApprovedValueAndTheListReadsItBack) {
    test::TestKey keys;
    keys.text(L"Run", L"Stays", L"C:\\stays.exe");
    keys.text(L"Run", L"Switched", L"C:\\switched.exe");
    keys.text(L"Run", L"OffBySystem", L"C:\\off.exe");
    keys.text(L"Run", L"OnBySystem", L"C:\\on.exe");
    // The first byte holds the state. The values used in this test agree with its lowest bit: 0x07
    // and 0x03 are off, 0x06 and 0x02 are on.
    keys.bytes(L"Approved", L"OffBySystem", REG_BINARY, {0x07, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
    keys.bytes(L"Approved", L"OnBySystem", REG_BINARY, {0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    std::vector<StartupSource> sources = {
        {{keys.location(L"Run"), "Current user"}, keys.location(L"Approved"), "HKCU\\Run\\", {}}};
    // Reads the list afresh on each call, so it shows what is in the registry after a switch, and
    // checks that each id is the source's prefix followed by the value's name.
    auto states = [&] {
        std::map<std::string, bool> enabled;
        for (const auto& item : read_registry_startup(std::span<const StartupSource>(sources))) {
            EXPECT_EQ(item.id, "HKCU\\Run\\" + item.name);
            enabled[item.name] = item.enabled;
        }
        return enabled;
    };
    // Gives the raw bytes, or none if the key or the value is missing, so that an untouched item
    // can be compared with an empty vector.
    auto approved = [&](const char* name) {
        auto key = platform::registry::Key::open(platform::registry::Root::CurrentUser,
                                                 keys.location(L"Approved").path,
                                                 platform::registry::Access::Read);
        auto value = key ? key->value(name) : std::nullopt;
        return value ? value->data : std::vector<std::uint8_t>{};
    };
    using Map = std::map<std::string, bool>;
    EXPECT_EQ(states(), (Map{{"OffBySystem", false}, {"OnBySystem", true}, {"Stays", true},
                             {"Switched", true}}));

    // 1970-01-01 as a FILETIME: 116444736000000000 = 0x019DB1DED53E8000, little-endian.
    auto epoch = std::chrono::system_clock::time_point{};
    // Switching off writes twelve bytes: 0x03, three zeros, then the time of switching as an
    // eight-byte FILETIME with its lowest byte first.
    EXPECT_EQ(set_registry_startup_enabled(sources, "HKCU\\Run\\Switched", false, epoch), "");
    EXPECT_EQ(approved("Switched"), (std::vector<std::uint8_t>{0x03, 0, 0, 0, 0x00, 0x80, 0x3E,
                                                                0xD5, 0xDE, 0xB1, 0x9D, 0x01}));
    EXPECT_EQ(states(), (Map{{"OffBySystem", false}, {"OnBySystem", true}, {"Stays", true},
                             {"Switched", false}}));

    // Switching on writes 0x02 and clears the time to zeros. The entry that began as 0x07 has to
    // come back on as well, not only one that was switched off here.
    EXPECT_EQ(set_registry_startup_enabled(sources, "HKCU\\Run\\Switched", true, epoch), "");
    EXPECT_EQ(set_registry_startup_enabled(sources, "HKCU\\Run\\OffBySystem", true, epoch), "");
    EXPECT_EQ(approved("Switched"),
              (std::vector<std::uint8_t>{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(states(), (Map{{"OffBySystem", true}, {"OnBySystem", true}, {"Stays", true},
                             {"Switched", true}}));
    EXPECT_EQ(approved("Stays"), std::vector<std::uint8_t>{}) << "untouched items get no value";

    // Only values of the Run key can be switched.
    for (const char* id : {"HKCU\\Run\\Absent", "HKLM\\Run\\Stays", "Stays", ""})
        EXPECT_NE(set_registry_startup_enabled(sources, id, false, epoch), "") << id;
    EXPECT_FALSE(keys.has_value(L"Approved", L"Absent"));
}

// Fixes the order of the sources and the id prefixes. The prefixes become part of each item's id,
// which is what the switch takes to find the item again.
TEST(RegistryStartup, SourcesAreTheRunKeysThe32BitRunKeyAndTheStartupFolders) {
    auto sources = startup_sources({fs::path(L"C:\\U"), fs::path(L"C:\\All")});
    const std::string approved =
        R"(Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\)";
    struct Expected {
        const char* prefix;
        reg::Root root;
        const char* approved;
        const char* scope;
        fs::path folder;
    } expected[] = {
        {"HKCU\\Run\\", reg::Root::CurrentUser, "Run", "Current user", {}},
        {"HKLM\\Run\\", reg::Root::LocalMachine, "Run", "All users", {}},
        {"HKLM\\Run32\\", reg::Root::LocalMachine, "Run32", "All users", {}},
        {"HKCU\\StartupFolder\\", reg::Root::CurrentUser, "StartupFolder", "Current user",
         L"C:\\U"},
        {"HKLM\\StartupFolder\\", reg::Root::LocalMachine, "StartupFolder", "All users",
         L"C:\\All"},
    };
    ASSERT_EQ(sources.size(), std::size(expected));
    for (std::size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(expected[i].prefix);
        EXPECT_EQ(sources[i].id_prefix, expected[i].prefix);
        EXPECT_EQ(sources[i].approved.root, expected[i].root);
        EXPECT_EQ(sources[i].approved.path, approved + expected[i].approved);
        EXPECT_EQ(sources[i].run.scope, expected[i].scope);
        EXPECT_EQ(sources[i].folder, expected[i].folder);
    }
    // The 32-bit programs' commands are under WOW6432Node, but their states are kept under the
    // ordinary StartupApproved key, in Run32, as the table above has it.
    EXPECT_EQ(sources[2].run.location.path,
              R"(Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Run)");
    // A Startup folder the system does not name is left out.
    EXPECT_EQ(startup_sources({}).size(), 3u);
}

TEST(RegistryStartup, StartupFolderFilesAndThe32BitRunKeySwitchAsRunValuesDo) {
    TestKey keys;
    klarix::test::Scratch scratch;
    keys.text(L"Run32", L"Old32", L"C:\\old32.exe");
    fs::path notes = scratch.file("Startup\\Notes.lnk", 10);
    scratch.file("Startup\\desktop.ini", 5);
    scratch.folder("Startup\\sub");
    // A source reads either a Run key or a folder. For a file, the listed name drops the
    // extension, the id keeps it and the command is the full path. Neither desktop.ini nor the sub
    // folder is listed.
    std::vector<StartupSource> sources = {
        {{keys.location(L"Run32"), "All users"},
         keys.location(L"Run32Approved"),
         "HKLM\\Run32\\",
         {}},
        {{keys.location(L""), "Current user"},
         keys.location(L"FolderApproved"),
         "HKCU\\StartupFolder\\",
         scratch / "Startup"},
    };
    auto list = [&] { return read_registry_startup(std::span<const StartupSource>(sources)); };
    const std::string notes_path = klarix::test::utf8(notes);
    EXPECT_EQ(list(),
              (std::vector<StartupItem>{
                  {"Old32", "C:\\old32.exe", "All users", "HKLM\\Run32\\Old32", true},
                  {"Notes", notes_path, "Current user", "HKCU\\StartupFolder\\Notes.lnk", true},
              }));
    // For use after a switch has written to the key, because the opened key is dereferenced at
    // once. A missing value gives no bytes.
    auto approved = [&](const wchar_t* key, const wchar_t* name) {
        auto value =
            reg::Key::open(reg::Root::CurrentUser, keys.location(key).path, reg::Access::Read)
                ->value(platform::win32::to_utf8(name));
        return value ? value->data : std::vector<std::uint8_t>{};
    };
    // Any time will do here: after switching off, only the first byte is compared.
    const auto now = std::chrono::system_clock::now();
    EXPECT_EQ(set_registry_startup_enabled(sources, "HKLM\\Run32\\Old32", false, now), "");
    EXPECT_EQ(set_registry_startup_enabled(sources, "HKCU\\StartupFolder\\Notes.lnk", false, now),
              "");
    // at() throws when there are no bytes, so a value that was never written fails the test.
    EXPECT_EQ(approved(L"Run32Approved", L"Old32").at(0), 0x03);
    EXPECT_EQ(approved(L"FolderApproved", L"Notes.lnk").at(0), 0x03);
    for (const auto& item : list()) EXPECT_FALSE(item.enabled) << item.id;
    EXPECT_EQ(set_registry_startup_enabled(sources, "HKCU\\StartupFolder\\Notes.lnk", true, now),
              "");
    EXPECT_EQ(approved(L"FolderApproved", L"Notes.lnk"),
              std::vector<std::uint8_t>({0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(list()[1].enabled);
    // Only the folder's own listed files: nothing else gets a value.
    for (std::string id :
         {"HKCU\\StartupFolder\\desktop.ini", "HKCU\\StartupFolder\\sub",
          "HKCU\\StartupFolder\\..\\Startup\\Notes.lnk", "HKCU\\StartupFolder\\Absent.lnk",
          "HKCU\\StartupFolder\\", "HKLM\\Run32\\Absent"})
        EXPECT_NE(set_registry_startup_enabled(sources, id, false, now), "") << id;
    // The refused ids wrote no value, even for names that do exist in the folder. The id
    // containing ".." is refused as well, although its path leads back to Notes.lnk, because an id
    // has to match a listed file.
    EXPECT_TRUE(approved(L"FolderApproved", L"desktop.ini").empty());
    EXPECT_TRUE(approved(L"FolderApproved", L"sub").empty());
}

}  // namespace
}  // namespace klarix::registry
