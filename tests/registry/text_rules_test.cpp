/*
 * Checks the rules that turn raw registry data and command lines into the text, records and
 * replies the page receives. The first tests call the pure functions with tables of cases: bytes
 * to text or number, command line to program, entries to a sorted list, record to JSON. The later
 * ones build a Handler from registry_commands() and send it JSON arguments by name, so argument
 * checks, refusals and replies are seen as a caller sees them. A command line is accepted for
 * uninstalling only if it equals the string of a listed application, and several tests guard that
 * rule from different sides.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "commands/areas.hpp"
#include "commands/handler.hpp"
#include "registry/apps.hpp"
#include "registry/command_text.hpp"
#include "registry/records.hpp"
#include "registry/uninstall.hpp"
#include "registry/value_text.hpp"
#include "support/command_call.hpp"
#include "support/scratch.hpp"

namespace klarix::registry {
namespace {
namespace reg = platform::registry;

// Writes each unit low byte first, as registry text is stored, and adds no terminator. Nothing is
// converted or checked, so an unpaired surrogate passes through: U+D800 becomes 00 D8.
std::vector<std::uint8_t> utf16(std::u16string_view text) {
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

// The name is fixed because the functions tested with it are judged by type and data alone.
reg::Value value(std::uint32_t type, std::vector<std::uint8_t> data) {
    return {"name", type, std::move(data)};
}

// Text loses its trailing NULs, and multi_sz also turns the inner ones into line feeds: the nine
// units one, NUL, two, NUL, NUL give "one\ntwo". Numbers are little-endian, so a qword whose sixth
// byte is 1 is 2 to the power 40, 1099511627776. A number with the wrong length, and a type with
// no text or number form, shows as a list of its bytes. An unpaired surrogate becomes U+FFFD.
TEST(RunValueRendering, FollowsTheTypeTable) {
    struct Case {
        const char* what;
        reg::Value value;
        std::string command;
    };
    const Case cases[] = {
        {"text", value(reg::type::sz, utf16(u"C:\\App\\app.exe /x")), "C:\\App\\app.exe /x"},
        {"terminators removed", value(reg::type::sz, utf16(std::u16string(u"ab\0\0", 4))), "ab"},
        {"inner NUL of plain text kept", value(reg::type::sz, utf16(std::u16string(u"a\0b", 3))),
         std::string("a\0b", 3)},
        {"reference unexpanded", value(reg::type::expand_sz, utf16(u"%LOCALAPPDATA%\\x.exe")),
         "%LOCALAPPDATA%\\x.exe"},
        {"multi joined by line feeds",
         value(reg::type::multi_sz, utf16(std::u16string(u"one\0two\0\0", 9))), "one\ntwo"},
        {"unpaired surrogate", value(reg::type::sz, utf16(u"a\xD800z")), "a\xEF\xBF\xBDz"},
        {"surrogate pair", value(reg::type::sz, utf16(u"\xD83D\xDE00")), "\xF0\x9F\x98\x80"},
        {"lone last byte ignored", value(reg::type::sz, {'a', 0, 'b'}), "a"},
        {"dword", value(reg::type::dword, {1, 0, 0, 0}), "1"},
        {"dword max", value(reg::type::dword, {255, 255, 255, 255}), "4294967295"},
        {"qword", value(reg::type::qword, {0, 0, 0, 0, 0, 1, 0, 0}), "1099511627776"},
        {"binary", value(reg::type::binary, {0, 255}), "[0, 255]"},
        {"no data", value(reg::type::binary, {}), "[]"},
        {"big-endian dword as bytes", value(reg::type::dword_big_endian, {0, 0, 0, 1}),
         "[0, 0, 0, 1]"},
        {"short dword as bytes", value(reg::type::dword, {1, 2, 3}), "[1, 2, 3]"},
        {"short qword as bytes", value(reg::type::qword, {1, 2, 3, 4}), "[1, 2, 3, 4]"},
        {"none", value(reg::type::none, {7}), "[7]"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_run_value(c.value), c.command) << c.what;
}

// The type decides, not the bytes: binary data that happens to hold UTF-16 is still refused. Text
// with no data at all is the empty string, which differs from no text.
TEST(RegistryValues, OnlyTextTypesAreText) {
    EXPECT_EQ(value_text(value(reg::type::sz, utf16(u"x"))), "x");
    EXPECT_EQ(value_text(value(reg::type::expand_sz, {})), "");
    EXPECT_FALSE(value_text(value(reg::type::dword, {1, 0, 0, 0})));
    EXPECT_FALSE(value_text(value(reg::type::binary, utf16(u"x"))));
}

// Both byte orders are read here: 00 08 00 00 little-endian and 00 00 08 00 big-endian are each
// 0x800, 2048. Three bytes, eight bytes or digits held as text give no number.
TEST(RegistryValues, NumbersNeedExactlyFourBytes) {
    EXPECT_EQ(value_number(value(reg::type::dword, {0, 8, 0, 0})), 2048u);
    EXPECT_EQ(value_number(value(reg::type::dword_big_endian, {0, 0, 8, 0})), 2048u);
    EXPECT_FALSE(value_number(value(reg::type::dword, {0, 8, 0})));
    EXPECT_FALSE(value_number(value(reg::type::qword, {0, 8, 0, 0, 0, 0, 0, 0})));
    EXPECT_FALSE(value_number(value(reg::type::sz, utf16(u"2048"))));
}

// Leading white space is skipped. After an opening quote the program runs to the next quote, or to
// the end if there is none; without one it stops at the first white space or quote. Two quotes at
// the start therefore close at once and give an empty program.
TEST(CommandText, ProgramIsTakenFromTheStart) {
    struct Case {
        std::string command;
        std::string program;
    };
    // The literal with the no-break space is split in two because a hex escape takes every hex
    // digit that follows it, and the "b" would become part of it.
    const Case cases[] = {
        {R"("C:\Program Files\App\app.exe" --minimized /x)", R"(C:\Program Files\App\app.exe)"},
        {R"(C:\App\app.exe /background)", R"(C:\App\app.exe)"},
        {"  \t\"C:\\A B\\x.exe\"", "C:\\A B\\x.exe"},
        {R"("C:\No End\app.exe)", R"(C:\No End\app.exe)"},
        {R"(""C:\Twice\app.exe"")", ""},
        {R"(C:\App\app.exe" /x)", R"(C:\App\app.exe)"},
        {"tool.exe\t-q", "tool.exe"},
        {"a\xC2\xA0"
         "b",
         "a"},  // a no-break space ends the program name
        {"", ""},
        {" \n\r\v\f ", ""},
        {"1", "1"},
    };
    for (const auto& c : cases) EXPECT_EQ(command_executable(c.command), c.program) << c.command;
}

// White space is judged by code point after UTF-8 decoding: U+00A0, U+3000, U+2028 and U+0085
// count. The zero-width space U+200B, a NUL and the invalid byte FF do not.
TEST(CommandText, BlankMeansOnlyUnicodeWhiteSpace) {
    for (std::string text :
         {"", " ", "\t\r\n\v\f", "\xC2\xA0", "\xE3\x80\x80 \xE2\x80\xA8", "\xC2\x85"})
        EXPECT_TRUE(is_blank(text)) << text;
    // The NUL needs its length given, since a plain literal would produce an empty string, and
    // that is blank.
    for (std::string text :
         std::vector<std::string>{"x", " x ", "\xE2\x80\x8B", std::string("\0", 1), "\xFF"})
        EXPECT_FALSE(is_blank(text)) << text;
    // Repeated quotes at the ends are removed, even when their numbers differ: two in front and
    // one behind here.
    EXPECT_EQ(strip_quotes(R"(""C:\x.exe")"), R"(C:\x.exe)");
    // Quotes inside the text stay.
    EXPECT_EQ(strip_quotes(R"(C:\"x".exe)"), R"(C:\"x".exe)");
}

// The test for updates is a case-sensitive prefix, "KB", with no look at what follows, so "KB"
// alone is left out while "kb5034441" and "Kb tool" are listed. An entry with either argument
// empty is left out as well.
TEST(InstalledApps, UpdatesAndIncompleteEntriesAreLeftOut) {
    EXPECT_FALSE(is_listed_app("KB5034441", "x"));
    EXPECT_FALSE(is_listed_app("KB", "x"));
    EXPECT_TRUE(is_listed_app("kb5034441", "x"));
    EXPECT_TRUE(is_listed_app("Kb tool", "x"));
    EXPECT_TRUE(is_listed_app("K", "x"));
    EXPECT_FALSE(is_listed_app("", "x"));
    EXPECT_FALSE(is_listed_app("App", ""));
}

// Byte order puts digits before capitals, capitals before small letters, and the two-byte É after
// them all. So 7zip comes first, Zed stands before beta, and Beta and beta remain two
// applications.
TEST(InstalledApps, SortIsByBytesAndTheFirstOfANameWins) {
    std::vector<InstalledApp> apps = {
        {"1", "beta", "", "", "", 0, "u"},
        {"2", "Beta", "", "", "", 0, "u"},
        {"3", "App", "m", "", "", 0, "u"},
        {"4", "7zip", "", "", "", 0, "u"},
        {"5", "App (x64)", "", "", "", 0, "u"},
        {"6", "App", "u", "", "", 0, "u"},
        {"7",
         "\xC3\x89"
         "clair",
         "", "", "", 0, "u"},
        {"8", "Zed", "", "", "", 0, "u"},
    };
    // Entries 3 and 6 share the name App. The one that came first must survive, so equal names
    // have to keep their input order until they are merged.
    sort_and_merge(apps);
    std::vector<std::string> ids;
    for (const auto& app : apps) ids.push_back(app.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"4", "3", "5", "2", "8", "1", "7"}));
    // The publisher is that of entry 3; nothing is taken over from the dropped entry 6.
    EXPECT_EQ(apps[1].publisher, "m");
}

// Compares the compact text and not parsed JSON, so the order and spelling of the members are
// checked too. Numbers and booleans must stay unquoted, and empty strings are written, not left
// out.
TEST(Records, MembersComeInWireOrder) {
    InstalledApp app{"{ID}", "App", "Pub", "1.0", "20240131", 2097152, "\"C:\\u.exe\" /S"};
    EXPECT_EQ(to_compact(Json(app)),
              R"({"id":"{ID}","name":"App","publisher":"Pub","version":"1.0",)"
              R"("install_date":"20240131","estimated_size":2097152,)"
              R"("uninstall_string":"\"C:\\u.exe\" /S"})");
    RegistryIssue issue{"Run\\x", "x", "Orphaned Startup Registry", "Orphaned reference: x",
                        "HKEY_CURRENT_USER\\Run\\x"};
    EXPECT_EQ(to_compact(Json(issue)),
              R"({"key":"Run\\x","name":"x","issue_type":"Orphaned Startup Registry",)"
              R"("details":"Orphaned reference: x","location":"HKEY_CURRENT_USER\\Run\\x"})");
    StartupItem item{"", "1", "All users", "HKLM\\Run\\", false};
    EXPECT_EQ(to_compact(Json(item)),
              R"({"name":"","command":"1","scope":"All users","id":"HKLM\\Run\\",)"
              R"("enabled":false})");
}

// Takes the arguments as raw JSON text, so a test can send a wrong key or an escape exactly as
// written. It returns once the reply is there, also for commands that run off the calling thread.
Reply call(Handler& handler, const std::string& name, const std::string& args) {
    return test::dispatch_and_wait(handler, name, args);
}

// Fixes the contract with the page: the names of the commands, the keys and order of their
// arguments, and how they run.
TEST(RegistryCommands, DeclareTheirArgumentsAndHowTheyRun) {
    auto table = registry_commands();
    // Returns a reference into table, which must outlive its use. An unknown name throws, and the
    // test then fails with that name in the message.
    auto find = [&](const std::string& name) -> const Command& {
        for (const auto& command : table)
            if (command.name == name) return command;
        throw std::runtime_error("no command " + name);
    };
    // All eight are looked up below, so a command that is added or dropped shows here first.
    EXPECT_EQ(table.size(), 8u);
    EXPECT_EQ(find("fetch_apps").runs, Runs::OffThread);
    EXPECT_EQ(find("scan_registry").runs, Runs::OffThread);
    // The one command of the table that is Async; the other seven run off the thread.
    EXPECT_EQ(find("startup_items").runs, Runs::Async);
    EXPECT_EQ(find("uninstall_app").runs, Runs::OffThread);
    // A wrong count ends the test here, before the indexing below could reach past the end.
    ASSERT_EQ(find("uninstall_app").args.size(), 3u);
    EXPECT_EQ(find("uninstall_app").args[0].key, "uninstallString");
    EXPECT_EQ(find("uninstall_app").args[1].key, "packages");
    // A caller may leave out packages and id, so a missing one must not be refused as a missing
    // key.
    EXPECT_EQ(find("uninstall_app").args[1].presence, Presence::Optional);
    EXPECT_EQ(find("uninstall_app").args[2].key, "id");
    EXPECT_EQ(find("uninstall_app").args[2].presence, Presence::Optional);
    EXPECT_EQ(find("uninstall_preview").runs, Runs::OffThread);
    ASSERT_EQ(find("uninstall_preview").args.size(), 2u);
    EXPECT_EQ(find("uninstall_preview").args[0].key, "uninstallString");
    EXPECT_EQ(find("uninstall_preview").args[1].key, "id");
    EXPECT_EQ(find("uninstall_preview").args[1].presence, Presence::Optional);
    EXPECT_EQ(find("fix_registry_issue").runs, Runs::OffThread);
    ASSERT_EQ(find("fix_registry_issue").args.size(), 1u);
    EXPECT_EQ(find("fix_registry_issue").args[0].key, "keyPath");
    EXPECT_EQ(find("restore_registry_issue").runs, Runs::OffThread);
    ASSERT_EQ(find("restore_registry_issue").args.size(), 1u);
    EXPECT_EQ(find("restore_registry_issue").args[0].key, "keyPath");
    EXPECT_EQ(find("set_startup_enabled").runs, Runs::OffThread);
    ASSERT_EQ(find("set_startup_enabled").args.size(), 2u);
    EXPECT_EQ(find("set_startup_enabled").args[0].key, "id");
    EXPECT_EQ(find("set_startup_enabled").args[1].type, ArgType::Boolean);
}

TEST(RegistryCommands, BlankUninstallTextIsRefused) {
    Handler handler(registry_commands());
    for (std::string args : {R"({"uninstallString":""})", R"({"uninstallString":"   "})",
                             R"({"uninstallString":" \t\r\n\u00a0\u3000"})",
                             // The system would run only what comes before the U+0000.
                             R"({"uninstallString":"\u0000"})", R"({"uninstallString":"\u0000true"})",
                             R"({"uninstallString":"true\u0000 and more"})"}) {
        Reply reply = call(handler, "uninstall_app", args);
        EXPECT_FALSE(reply.ok) << args;
        EXPECT_EQ(reply.value, Json("Invalid uninstall string")) << args;
    }
    // uninstall_string is the member name in the application record, while the argument is
    // uninstallString. The missing key is reported with the command's name, not as a blank string.
    Reply missing = call(handler, "uninstall_app", R"({"uninstall_string":"x"})");
    EXPECT_EQ(missing.value, Json("invalid args `uninstallString` for command `uninstall_app`: "
                                  "command uninstall_app missing required key uninstallString"));
}

// Without an id the text alone selects the application. With one, both must belong to the same
// entry, and an empty id is still an id: it matches no entry here, unlike nullopt.
TEST(ListedUninstall, OnlyAListedApplicationsOwnStringIsTaken) {
    std::vector<InstalledApp> apps{
        {"{A}", "Alpha", "", "", "", 0, "\"C:\\a\\u.exe\" /S"},
        {"viewer", "Viewer", "", "", "", 0, "pkexec apt-get remove -y viewer"},
    };
    struct Case {
        std::string text;
        std::optional<std::string_view> id;
        const char* found;  // the id of the application taken, or nullptr
    } cases[] = {
        {"pkexec apt-get remove -y viewer", std::nullopt, "viewer"},
        {"pkexec apt-get remove -y viewer", "viewer", "viewer"},
        {"\"C:\\a\\u.exe\" /S", "{A}", "{A}"},
        // The string of another application than the one named.
        {"pkexec apt-get remove -y viewer", "{A}", nullptr},
        {"pkexec apt-get remove -y viewer", "", nullptr},
        // Byte for byte: no white space around it, no other case, nothing added.
        {" pkexec apt-get remove -y viewer", std::nullopt, nullptr},
        {"pkexec apt-get remove -y viewer ", std::nullopt, nullptr},
        {"\"c:\\a\\u.exe\" /S", std::nullopt, nullptr},
        {"pkexec apt-get remove -y viewer; reboot", std::nullopt, nullptr},
        {"pkexec apt-get remove -y viewer\n", std::nullopt, nullptr},
        {"rm -rf ~", std::nullopt, nullptr},
        {"", std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        auto app = listed_uninstall(apps, c.text, c.id);
        if (c.found == nullptr) {
            EXPECT_FALSE(app) << c.text;
        } else {
            // Ends the test on an empty result, which the next line would otherwise dereference.
            ASSERT_TRUE(app) << c.text;
            EXPECT_EQ(app->id, c.found);
        }
    }
    // With no applications listed, even a well-formed command is refused.
    EXPECT_FALSE(listed_uninstall({}, "pkexec apt-get remove -y viewer", std::nullopt));
}

// Sends a harmless command that would leave a trace, in three shapes: alone, with an id that no
// application has, and with an empty package list. The uninstall and its preview must both refuse
// all three.
TEST(RegistryCommands, ACommandNoInstalledApplicationListsRunsNothing) {
    test::Scratch scratch;
    // Were it run, this would leave a file behind, in the interpreter of either system.
    const auto marker = scratch / "ran";
    // The path is quoted so that a space in it would not split the file name.
    const std::string command = "echo ran > \"" + test::utf8(marker) + "\"";
    Handler handler(registry_commands());
    for (const Json& args : {Json{{"uninstallString", command}},
                             Json{{"uninstallString", command}, {"id", "klarix-no-such-app"}},
                             Json{{"uninstallString", command}, {"packages", Json::array()}}}) {
        for (const char* name : {"uninstall_app", "uninstall_preview"}) {
            Reply reply = call(handler, name, args.dump());
            EXPECT_FALSE(reply.ok) << name << " " << args;
            EXPECT_EQ(reply.value, Json(unlisted_uninstall_error)) << name << " " << args;
        }
    }
    // A process started by mistake could still be on its way when the reply arrives. The wait
    // gives it time to write the file, or the check below might pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// The kind is the part before the first backslash, matched with its case: "run\\x" is not
// "Run\\x", and "Run" without a backslash names no entry. Such a key is no error; the reply
// succeeds with null.
TEST(RegistryCommands, FixOfAnUnknownKindOfKeyRepliesNull) {
    Handler handler(registry_commands());
    for (std::string key : {"", "Other\\x", "run\\x", "app paths\\x", "Run", "App Paths"}) {
        Reply reply = call(handler, "fix_registry_issue", Json{{"keyPath", key}}.dump());
        EXPECT_TRUE(reply.ok) << key;
        EXPECT_TRUE(reply.value.is_null()) << key;
    }
}

// The restore takes back only what a fix of this run moved: a key the page makes up names nothing.
TEST(RegistryCommands, RestoreOfAKeyNeverMovedIsRefused) {
    Handler handler(registry_commands());
    // None of these keys was moved by a fix in this test, and the last also tries to climb out of
    // its folder with "..". Unlike the fix of an unknown key, the restore answers with a failure.
    for (std::string key : {"", "Run\\never.desktop", "App Paths\\../x.desktop"}) {
        Reply reply = call(handler, "restore_registry_issue", Json{{"keyPath", key}}.dump());
        EXPECT_FALSE(reply.ok) << key;
    }
}

// What the lists hold depends on the machine, so just their kind is checked; an empty array passes
// too.
TEST(RegistryCommands, ListsAreArrays) {
    Handler handler(registry_commands());
    for (std::string name : {"fetch_apps", "scan_registry", "startup_items"}) {
        // None of the three takes an argument named x, and the extra one must not make the call
        // fail.
        Reply reply = call(handler, name, R"({"x":1})");
        EXPECT_TRUE(reply.ok) << name;
        EXPECT_TRUE(reply.value.is_array()) << name;
    }
}

}  // namespace
}  // namespace klarix::registry
