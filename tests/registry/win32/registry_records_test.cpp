#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "platform/programs.hpp"
#include "registry/apps.hpp"
#include "registry/print.hpp"
#include "registry/references.hpp"
#include "registry/startup.hpp"
#include "registry/win32/registry_keys.hpp"
#include "support/scratch.hpp"

namespace klarix::registry {
namespace {
using test::TestKey;
namespace fs = std::filesystem;

// One Uninstall registration: the values a program's installer writes.
void registration(const TestKey& keys, const std::wstring& sub, const std::wstring& name,
                  const std::wstring& uninstall) {
    keys.text(sub, L"DisplayName", name);
    keys.text(sub, L"UninstallString", uninstall);
}

TEST(RegistryApps, ReadsFiltersSortsAndMerges) {
    TestKey keys;
    const std::wstring m64 = L"M64\\", m32 = L"M32\\", user = L"User\\";
    registration(keys, m64 + L"{1111}", L"Zeta Tool", L"\"C:\\Program Files\\Zeta\\u.exe\" /S");
    keys.text(m64 + L"{1111}", L"Publisher", L"Zeta Corp");
    keys.text(m64 + L"{1111}", L"DisplayVersion", L"2.1.0");
    keys.text(m64 + L"{1111}", L"InstallDate", L"20240131");
    keys.dword(m64 + L"{1111}", L"EstimatedSize", 2048);
    registration(keys, m64 + L"KB5034441", L"KB5034441", L"wusa /uninstall");
    registration(keys, m64 + L"lower", L"kb helper", L"kb.exe");
    registration(keys, m64 + L"letter", L"K", L"k.exe");
    keys.text(m64 + L"no-uninstall", L"DisplayName", L"No Uninstall");
    registration(keys, m64 + L"empty-uninstall", L"Empty Uninstall", L"");
    keys.text(m64 + L"no-name", L"UninstallString", L"n.exe");
    registration(keys, m64 + L"empty-name", L"", L"e.exe");
    registration(keys, m64 + L"dword-uninstall", L"Number Uninstall", L"x");
    keys.dword(m64 + L"dword-uninstall", L"UninstallString", 7);
    registration(keys, m64 + L"app", L"App", L"app.exe");
    registration(keys, m64 + L"app64", L"App (x64)", L"app64.exe");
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
    keys.text(user + L"expand", L"UninstallString", L"%ProgramFiles%\\e\\u.exe", REG_EXPAND_SZ);
    keys.text(user + L"expand", L"InstallDate", L"");
    // Longer than the first data buffer of 2048 bytes.
    registration(keys, user + L"long", L"Long", L"long.exe " + std::wstring(3000, L'x'));

    std::vector<RegistryLocation> sources = {keys.location(L"M64"), keys.location(L"Absent"),
                                             keys.location(L"M32"), keys.location(L"User")};
    std::vector<InstalledApp> apps = read_registry_apps(sources);

    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& app : apps) listed.emplace_back(app.name, app.id);
    using Row = std::pair<std::string, std::string>;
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

    auto find = [&](const std::string& id) {
        return *std::find_if(apps.begin(), apps.end(),
                             [&](const InstalledApp& app) { return app.id == id; });
    };
    EXPECT_EQ(to_compact(Json(find("{1111}"))),
              R"({"id":"{1111}","name":"Zeta Tool","publisher":"Zeta Corp","version":"2.1.0",)"
              R"("install_date":"20240131","estimated_size":2097152,)"
              R"("uninstall_string":"\"C:\\Program Files\\Zeta\\u.exe\" /S"})");
    EXPECT_EQ(find("app64").estimated_size, 0u);
    EXPECT_EQ(find("app").install_date, "");
    EXPECT_EQ(find("shared-m64").publisher, "Machine Publisher");
    EXPECT_EQ(find("shared-m64").uninstall_string, "machine.exe");
    EXPECT_EQ(find("expand").uninstall_string, "%ProgramFiles%\\e\\u.exe");
    EXPECT_EQ(find("long").uninstall_string, "long.exe " + std::string(3000, 'x'));
}

TEST(RegistryApps, NoReadableKeyGivesAnEmptyList) {
    TestKey keys;
    std::vector<RegistryLocation> sources = {keys.location(L"A"), keys.location(L"B")};
    EXPECT_TRUE(read_registry_apps(sources).empty());
}

TEST(RegistryApps, NamesAreConvertedAndUnreadableIdsSkipped) {
    TestKey keys;
    registration(keys, L"U\\surrogate-name", std::wstring(L"Bad\xD800Name"), L"u.exe");
    registration(keys, L"U\\caf\x00E9", L"Caf\x00E9", L"c.exe");
    std::vector<RegistryLocation> sources = {keys.location(L"U")};
    auto apps = read_registry_apps(sources);
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].name, "Bad\xEF\xBF\xBDName");
    EXPECT_EQ(apps[1].id, "caf\xC3\xA9");
    EXPECT_EQ(apps[1].name, "Caf\xC3\xA9");
}

// The current user's App Paths and Run keys, pointed at test keys, plus a folder with one
// program and one folder, and a search path that holds a program of its own.
struct ReferenceFixture {
    TestKey keys;
    klarix::test::Scratch scratch;
    ReferenceKeys refs{keys.location(L"App Paths"), keys.location(L"Run")};
    std::string present = klarix::test::utf8(scratch.file("My App\\app.exe", 4));
    std::string tools = klarix::test::utf8(scratch.folder("tools"));

    // How the card names an entry: its whole key path, as the Registry Editor shows it.
    static std::string full(const RegistryLocation& key, const std::string& entry) {
        return "HKEY_CURRENT_USER\\" + key.path + "\\" + entry;
    }

    ReferenceFixture() { scratch.file("tools\\tool.exe", 4); }
};

TEST(RegistryScan, ReportsAppPathsWhoseTargetIsMissing) {
    ReferenceFixture f;
    f.keys.text(L"App Paths\\missing.exe", L"", L"\"C:\\klarix-nowhere\\missing.exe\"");
    f.keys.text(L"App Paths\\present.exe", L"", std::wstring(f.present.begin(), f.present.end()));
    f.keys.text(L"App Paths\\folder.exe", L"",
                platform::win32::to_wide(klarix::test::utf8(f.scratch.path())));
    f.keys.create(L"App Paths\\no-default.exe");
    f.keys.text(L"App Paths\\no-default.exe", L"Path", L"C:\\klarix-nowhere");
    f.keys.text(L"App Paths\\empty.exe", L"", L"");
    f.keys.dword(L"App Paths\\number.exe", L"", 1);
    f.keys.text(L"App Paths\\percent.exe", L"", L"%LOCALAPPDATA%\\klarix-nowhere\\p.exe",
                REG_EXPAND_SZ);

    auto issues = scan_registry_references(f.refs, "");
    std::sort(issues.begin(), issues.end(),
              [](const RegistryIssue& a, const RegistryIssue& b) { return a.key < b.key; });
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

TEST(RegistryScan, ReportsRunCommandsWhoseProgramIsMissing) {
    ReferenceFixture f;
    std::wstring present = platform::win32::to_wide(f.present);
    f.keys.text(L"Run", L"Quoted", L"\"" + present + L"\" --minimized /x");
    f.keys.text(L"Run", L"QuotedMissing",
                L"\"C:\\klarix nowhere\\My App\\app.exe\" --flag \"a b\"");
    f.keys.text(L"Run", L"Plain", platform::win32::to_wide(f.tools) + L"\\tool.exe -q");
    // Without quotes the program name ends at the first space.
    f.keys.text(L"Run", L"UnquotedSpaces", present);
    f.keys.text(L"Run", L"Environment", L"%LOCALAPPDATA%\\klarix-nowhere\\x.exe /s", REG_EXPAND_SZ);
    f.keys.text(L"Run", L"Blank", L" \t ");
    f.keys.text(L"Run", L"Empty", L"");
    f.keys.text(L"Run", L"OnPath", L"tool /quiet");
    f.keys.text(L"Run", L"NotOnPath", L"ghost-tool.exe /quiet");
    f.keys.dword(L"Run", L"Number", 1);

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

TEST(RegistryFix, DeletesExactlyTheNamedEntry) {
    ReferenceFixture f;
    f.keys.text(L"Run", L"Stale", L"C:\\klarix-nowhere\\a.exe");
    f.keys.text(L"Run", L"Keep", L"C:\\klarix-nowhere\\b.exe");
    f.keys.text(L"Run", L"", L"C:\\klarix-nowhere\\default.exe");
    f.keys.text(L"App Paths\\gone.exe", L"", L"C:\\klarix-nowhere\\gone.exe");
    f.keys.text(L"App Paths\\keep.exe", L"", L"C:\\klarix-nowhere\\keep.exe");
    f.keys.text(L"App Paths\\parent.exe", L"", L"C:\\klarix-nowhere\\parent.exe");
    f.keys.create(L"App Paths\\parent.exe\\child");

    for (std::string key : std::vector<std::string>{
             "run\\Keep", "RUN\\Keep", "app paths\\keep.exe", "App paths\\keep.exe", "Keep",
             "Other\\Keep", "", "App Paths", "App Paths\\", "App Paths\\\\keep.exe",
             "App Paths\\absent.exe", "Run\\Absent", "App Paths\\parent.exe", "Run\\keep.exe",
             // The system would stop reading at the U+0000 and delete the entry before it.
             std::string("App Paths\\gone.exe\0zzz", 22), std::string("Run\\Stale\0x", 11),
             std::string("App Paths\\gone.exe\0", 19)})
        fix_registry_reference(key, f.refs);
    EXPECT_TRUE(f.keys.has_key(L"App Paths\\gone.exe"));
    EXPECT_TRUE(f.keys.has_value(L"Run", L"Keep"));
    EXPECT_TRUE(f.keys.has_value(L"Run", L"Stale"));
    EXPECT_TRUE(f.keys.has_value(L"Run", L""));
    EXPECT_TRUE(f.keys.has_key(L"App Paths\\keep.exe"));
    EXPECT_TRUE(f.keys.has_key(L"App Paths\\parent.exe")) << "a key with subkeys stays";
    EXPECT_TRUE(f.keys.has_key(L"App Paths\\parent.exe\\child"));

    fix_registry_reference("Run\\Stale", f.refs);
    fix_registry_reference("Run\\Stale", f.refs);  // again: nothing left to do
    fix_registry_reference("App Paths\\gone.exe", f.refs);
    fix_registry_reference("Run\\", f.refs);
    EXPECT_FALSE(f.keys.has_value(L"Run", L"Stale"));
    EXPECT_FALSE(f.keys.has_value(L"Run", L"")) << "an empty name is the default value";
    EXPECT_FALSE(f.keys.has_key(L"App Paths\\gone.exe"));
    EXPECT_TRUE(f.keys.has_value(L"Run", L"Keep"));
    EXPECT_TRUE(f.keys.has_key(L"App Paths\\keep.exe"));
    EXPECT_TRUE(f.keys.has_key(L"App Paths"));
    EXPECT_TRUE(f.keys.has_key(L"Run"));
}

TEST(RegistryStartup, RendersEveryValueOfBothKeys) {
    TestKey keys;
    keys.text(L"CU", L"Same", L"C:\\a.exe");
    keys.text(L"CU", L"", L"C:\\default.exe");
    keys.text(L"CU", L"Env", L"%LOCALAPPDATA%\\x.exe", REG_EXPAND_SZ);
    keys.dword(L"CU", L"One", 1);
    keys.bytes(L"CU", L"Bytes", REG_BINARY, {0, 255});
    keys.bytes(L"CU", L"Multi", REG_MULTI_SZ,
               {'o', 0, 'n', 0, 'e', 0, 0, 0, 't', 0, 'w', 0, 'o', 0, 0, 0, 0, 0});
    keys.bytes(L"CU", L"Unterminated", REG_SZ, {'a', 0, 'b', 0, 'c', 0});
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
    keys.bytes(L"Approved", L"OffBySystem", REG_BINARY, {0x07, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
    keys.bytes(L"Approved", L"OnBySystem", REG_BINARY, {0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    std::vector<StartupSource> sources = {
        {{keys.location(L"Run"), "Current user"}, keys.location(L"Approved"), "HKCU\\Run\\"}};
    auto states = [&] {
        std::map<std::string, bool> enabled;
        for (const auto& item : read_registry_startup(std::span<const StartupSource>(sources))) {
            EXPECT_EQ(item.id, "HKCU\\Run\\" + item.name);
            enabled[item.name] = item.enabled;
        }
        return enabled;
    };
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
    EXPECT_EQ(set_registry_startup_enabled(sources, "HKCU\\Run\\Switched", false, epoch), "");
    EXPECT_EQ(approved("Switched"), (std::vector<std::uint8_t>{0x03, 0, 0, 0, 0x00, 0x80, 0x3E,
                                                                0xD5, 0xDE, 0xB1, 0x9D, 0x01}));
    EXPECT_EQ(states(), (Map{{"OffBySystem", false}, {"OnBySystem", true}, {"Stays", true},
                             {"Switched", false}}));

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

}  // namespace
}  // namespace klarix::registry
