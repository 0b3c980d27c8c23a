/*
 * These tests run the Linux side of the registry code against scratch folders: broken desktop
 * entries, autostart switches, installed applications and the runtimes of Flatpak applications. A
 * test writes small desktop entries or package lists, calls the reader or fixer, then compares
 * both the returned records and the files left on disk. Scans yield keys such as
 * Run\orphan.desktop, a fix takes such a key and moves the file to the Trash, and a restore takes
 * the Trash record that the fix gave back. The folders come in as arguments where possible. Where
 * the code reads the process environment, a guard object sets the variables first and the old
 * values return when the test ends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "cleaner/linux/environment_guard.hpp"
#include "platform/desktop_entry.hpp"
#include "platform/removal.hpp"
#include "platform/trash_restore.hpp"
#include "registry/apps.hpp"
#include "registry/print.hpp"
#include "registry/references.hpp"
#include "registry/startup.hpp"
#include "support/command_call.hpp"
#include "support/scratch.hpp"

namespace klarix::registry {
namespace {
namespace fs = std::filesystem;
using test::Scratch;

// Supplies the group header and the Type line, so a body starts at its own first key. The expected
// texts in the switch tests count on exactly these two lines coming first.
std::string entry(const std::string& body) { return "[Desktop Entry]\nType=Application\n" + body; }

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, so a match with non-empty text also shows that the file exists.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Adds the owner's bits to those already there. The execute bit is what sets present-tool apart
// from not-executable in the fixture.
void make_executable(const fs::path& file) {
    fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
}

// A user's desktop folders: applications, autostart, and a folder on the search path holding
// one program.
struct DesktopFixture {
    // Must stay declared before the folders: members are initialised in declaration order, and the
    // folder paths are built from the scratch path.
    Scratch scratch;
    // The third value is a search path in the style of PATH, parted by colons. The empty folder
    // comes first, so present-tool is found only if the lookup goes on to the second part.
    DesktopReferenceFolders folders{
        scratch / "data/applications", scratch / "config/autostart",
        (scratch / "empty-bin").string() + ":" + (scratch / "bin").string()};

    // Lays out entries of which four are to be reported: gone, plain-file and tryexec among the
    // applications, and orphan in autostart. The others each hold a case that must stay out of the
    // scan's result, so a new entry here can change the expected lists of several tests.
    DesktopFixture() {
        scratch.folder("empty-bin");
        make_executable(scratch.text("bin/present-tool", "#!/bin/sh\n"));
        scratch.text("bin/not-executable", "data");
        fs::path tool = scratch / "bin/present-tool";

        scratch.text("data/applications/good.desktop", entry("Name=Good\nExec=present-tool %U\n"));
        // An absolute program needs no search path, and its argument must not be taken as part of
        // the file name.
        scratch.text("data/applications/absolute.desktop",
                     entry("Name=Absolute\nExec=" + tool.string() + " --new-window\n"));
        // The quotes keep a path with a space in one piece. The program looked for is /opt/klarix
        // nowhere/run, without the quotes, the flag or the %U field.
        scratch.text("data/applications/gone.desktop",
                     entry("Name=Gone\nExec=\"/opt/klarix nowhere/run\" --flag=\"a b\" %U\n"));
        // Exec would be found here, so only the TryExec line can make this entry broken, and the
        // issue names missing-tool.
        scratch.text("data/applications/tryexec.desktop",
                     entry("Name=Try\nTryExec=missing-tool\nExec=present-tool\n"));
        // The file is there in bin but lacks the execute bit, which counts as a missing program.
        scratch.text("data/applications/plain-file.desktop",
                     entry("Name=Plain\nExec=not-executable\n"));
        // The program is missing, yet Hidden=true means the entry is treated as deleted, so there
        // is nothing to report.
        scratch.text("data/applications/hidden.desktop",
                     entry("Name=Hidden\nHidden=true\nExec=/klarix/nowhere\n"));
        // Written without the helper because that would make it an Application. A link has no
        // program that could be missing.
        scratch.text("data/applications/link.desktop",
                     "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org\n");
        // The opening quote is never closed, so no program can be read from the line. The scan
        // leaves such an entry out instead of reporting a guess.
        scratch.text("data/applications/unbalanced.desktop", entry("Name=U\nExec=\"/opt/x\n"));
        // The text would be a broken entry under another name: only the .txt ending keeps it out.
        scratch.text("data/applications/notes.txt", entry("Name=Notes\nExec=/klarix/nowhere\n"));
        scratch.text("data/applications/not-an-entry.desktop", "just text\n");

        // For autostart the issue shows the whole command, ghost-tool --daemon, where an
        // application entry shows just the program.
        scratch.text("config/autostart/orphan.desktop",
                     entry("Name=Orphan\nExec=ghost-tool --daemon\n"));
        // The same pair of keys is reported for tryexec.desktop among the applications. In
        // autostart a missing TryExec program only means that the entry does not start, so it is
        // no issue.
        scratch.text("config/autostart/fine.desktop",
                     entry("Name=Fine\nTryExec=missing-tool\nExec=present-tool --tray\n"));
        scratch.text("config/autostart/off.desktop",
                     entry("Name=Off\nHidden=true\nExec=ghost-tool\n"));
    }
};

// Compares the whole list, so order counts too: applications before autostart, and by file name
// within each. The first field is the key that the fix accepts, made of the group, a backslash and
// the file name.
TEST(DesktopReferences, ReportsEntriesWhoseProgramIsMissing) {
    DesktopFixture fixture;
    std::vector<RegistryIssue> expected = {
        {"App Paths\\gone.desktop", "gone.desktop", "Broken Application Entry",
         "Target binary missing: /opt/klarix nowhere/run",
         (fixture.folders.applications / "gone.desktop").string()},
        {"App Paths\\plain-file.desktop", "plain-file.desktop", "Broken Application Entry",
         "Target binary missing: not-executable",
         (fixture.folders.applications / "plain-file.desktop").string()},
        {"App Paths\\tryexec.desktop", "tryexec.desktop", "Broken Application Entry",
         "Target binary missing: missing-tool",
         (fixture.folders.applications / "tryexec.desktop").string()},
        {"Run\\orphan.desktop", "orphan.desktop", "Broken Autostart Entry",
         "Orphaned reference: ghost-tool --daemon",
         (fixture.folders.autostart / "orphan.desktop").string()},
    };
    EXPECT_EQ(scan_desktop_references(fixture.folders), expected);
}

// Folders that do not exist and paths that are empty both count as nothing to scan, not as an
// error.
TEST(DesktopReferences, MissingFoldersGiveNoIssues) {
    Scratch scratch;
    EXPECT_TRUE(scan_desktop_references({scratch / "none", scratch / "none2", ""}).empty());
    EXPECT_TRUE(scan_desktop_references({"", "", ""}).empty());
}

// The entries go to the user's Trash (here one in the scratch), never deleted for good.
TEST(DesktopReferences, FixMovesOnlyTheNamedEntryFileToTheTrash) {
    DesktopFixture fixture;
    Scratch& s = fixture.scratch;
    test::EnvironmentGuard env;
    // Set before the remover is made, so that the Trash in use is data/Trash inside the scratch
    // and not the one of the person running the tests.
    env.set("XDG_DATA_HOME", (s / "data").string());
    auto remover = platform::system_remover();
    auto fix = [&](std::string_view key) { return fix_desktop_reference(key, fixture.folders, *remover); };
    // Lies one level above the autostart folder, just where the key Run\../escape.desktop would
    // lead if the name were joined to the folder unchecked.
    fs::path escape = s.text("config/escape.desktop", entry("Name=E\nExec=x\n"));
    fs::path outside = s.text("outside.desktop", entry("Name=O\nExec=x\n"));
    // Has the right ending but is a folder, so the name alone must not be enough for a removal.
    s.folder("config/autostart/folder.desktop");
    s.text("config/autostart/readme.txt", "keep");
    fs::create_symlink(outside, s / "config/autostart/pointer.desktop");

    // Keys that must touch nothing: steps to a parent, empty names, subfolders, absolute paths, a
    // prefix in the wrong case or unknown, wrong kinds of file, and names that exist only in the
    // other folder. The two with a U+0000 need their length given, as a plain literal would stop
    // at it: Run\orphan.desktop is 18 characters, so 20 takes in the zero and the x, and App
    // Paths\gone.desktop is 22, so 23 takes in the zero.
    for (std::string key : std::vector<std::string>{
             "Run\\../escape.desktop", "Run\\..", "Run\\", "App Paths\\", "Run\\sub/fine.desktop",
             "run\\fine.desktop", "RUN\\fine.desktop", "app paths\\good.desktop",
             "Other\\fine.desktop", "fine.desktop", "Run\\folder.desktop", "Run\\readme.txt",
             "App Paths\\fine.desktop", "Run\\good.desktop", "Run\\absent.desktop",
             "App Paths\\..\\..\\outside.desktop", "Run\\" + (s / "outside.desktop").string(),
             // A U+0000 would end the name early for the system.
             std::string("Run\\orphan.desktop\0x", 20), std::string("App Paths\\gone.desktop\0", 23)}) {
        // A refused key gives a wholly empty result, without even an error text. It looks the same
        // as a key whose file is already gone.
        auto removal = fix(key);
        EXPECT_TRUE(removal.location.empty() && removal.error.empty() && !removal.trashed) << key;
    }
    // These two are the files that the keys with a U+0000 would have hit had the name been cut at
    // the zero.
    EXPECT_TRUE(fs::exists(s / "config/autostart/orphan.desktop"));
    EXPECT_TRUE(fs::exists(s / "data/applications/gone.desktop"));
    for (const char* kept : {"config/escape.desktop", "outside.desktop",
                             "config/autostart/folder.desktop", "config/autostart/readme.txt",
                             "config/autostart/fine.desktop", "data/applications/good.desktop"})
        EXPECT_TRUE(fs::exists(s / kept)) << kept;

    // The four fixes run before any check, so the second call for orphan meets a folder from which
    // the file has already gone.
    auto gone = fix("App Paths\\gone.desktop");
    auto orphan = fix("Run\\orphan.desktop");
    auto again = fix("Run\\orphan.desktop");  // again: nothing left to do
    auto pointer = fix("Run\\pointer.desktop");
    EXPECT_EQ(gone.location, (s / "data/applications/gone.desktop").string());
    EXPECT_EQ(orphan.location, (s / "config/autostart/orphan.desktop").string());
    EXPECT_TRUE(again.location.empty() && again.error.empty() && !again.trashed);
    // A link is removed itself, with nothing to put back.
    EXPECT_EQ(pointer.error, "");
    // The location is the link's own path in the autostart folder, not the path of the file it
    // points at.
    EXPECT_EQ(pointer.location, (s / "config/autostart/pointer.desktop").string());
    EXPECT_FALSE(pointer.trashed);
    for (const auto* removal : {&gone, &orphan}) {
        EXPECT_EQ(removal->error, "");
        ASSERT_TRUE(removal->trashed) << removal->location;
        // The Trash record holds the Trash folder and the name given there. The checks below use
        // that name, since a Trash may store a file under a different name than it had.
        EXPECT_EQ(removal->trashed->trash, s / "data/Trash");
        EXPECT_TRUE(fs::exists(fs::symlink_status(s / "data/Trash/files" / removal->trashed->name)))
            << removal->location;
        // The Trash layout pairs each item in files with a .trashinfo of the same name in info,
        // which records where it came from. Without it the item could not be put back.
        EXPECT_TRUE(fs::exists(s / "data/Trash/info" / (removal->trashed->name + ".trashinfo")));
    }
    EXPECT_FALSE(fs::exists(s / "data/applications/gone.desktop"));
    EXPECT_FALSE(fs::exists(s / "config/autostart/orphan.desktop"));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(s / "config/autostart/pointer.desktop")));
    EXPECT_TRUE(fs::exists(outside)) << "the link goes, not what it points at";

    // Of the four issues two were fixed, and the two others must remain untouched and in order.
    // The trashed files do not turn up again, as data/Trash is outside the scanned folders.
    std::vector<RegistryIssue> rest = scan_desktop_references(fixture.folders);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].name, "plain-file.desktop");
    EXPECT_EQ(rest[1].name, "tryexec.desktop");
}

// Undo puts back the very file that went, and never over one that took its name meanwhile.
TEST(DesktopReferences, RestorePutsTheEntryBackUnlessItsNameWasTaken) {
    DesktopFixture fixture;
    Scratch& s = fixture.scratch;
    test::EnvironmentGuard env;
    env.set("XDG_DATA_HOME", (s / "data").string());
    auto remover = platform::system_remover();
    auto restore = platform::system_trash_restore();
    fs::path orphan = s / "config/autostart/orphan.desktop";
    fs::path gone = s / "data/applications/gone.desktop";
    std::string orphan_text = contents(orphan);

    auto moved = fix_desktop_reference("Run\\orphan.desktop", fixture.folders, *remover);
    ASSERT_TRUE(moved.trashed);
    EXPECT_FALSE(fs::exists(orphan));
    // An empty string means success, and any text is the reason for a failure.
    EXPECT_EQ(restore_desktop_reference(*moved.trashed, *restore), "");
    EXPECT_EQ(contents(orphan), orphan_text);
    // Autostart issues come last and orphan is the only one there, so the restored entry must be
    // the last in the list again.
    EXPECT_EQ(scan_desktop_references(fixture.folders).back().name, "orphan.desktop");
    // Once back, it is no longer in the Trash to be put back a second time.
    EXPECT_NE(restore_desktop_reference(*moved.trashed, *restore), "");
    EXPECT_EQ(contents(orphan), orphan_text);

    auto second = fix_desktop_reference("App Paths\\gone.desktop", fixture.folders, *remover);
    ASSERT_TRUE(second.trashed);
    // A new entry takes the name while the old one is in the Trash. The restore has to fail, keep
    // the new text and leave the old file where it can still be rescued.
    s.text("data/applications/gone.desktop", entry("Name=New\nExec=present-tool\n"));
    EXPECT_NE(restore_desktop_reference(*second.trashed, *restore), "");
    EXPECT_EQ(contents(gone), entry("Name=New\nExec=present-tool\n"));
    EXPECT_TRUE(fs::exists(s / "data/Trash/files" / second.trashed->name)) << "left in the Trash";
}

// As at sign-in, the user's entry of a file name stands for the system's entry of that name;
// a Hidden one is listed switched off.
TEST(Autostart, ListsUserEntriesFirstAndTheUsersEntryStandsForItsName) {
    Scratch s;
    s.text("user/autostart/same.desktop", entry("Name=Same\nExec=a\n"));
    s.text("user/autostart/c.desktop", entry("Name=Cee\nExec=\"/opt/x y/run\" %u\n"));
    s.text("user/autostart/b-off.desktop", entry("Name=Off\nHidden=true\nExec=b\n"));
    // With no Name key the list falls back to the file name without its ending.
    s.text("user/autostart/nameless.desktop", entry("Exec=n\n"));
    s.text("user/autostart/skip.txt", entry("Name=Txt\nExec=t\n"));
    s.text("system/autostart/same.desktop", entry("Name=Same\nName[de]=Gleich\nExec=b\n"));
    // The command is listed as written: the quotes stay and $HOME is not expanded.
    s.text("system/autostart/env.desktop", entry("Name=Env\nExec=sh -c \"$HOME/run\"\n"));

    // The order of the folders is their precedence, so same.desktop is listed once, with the
    // command a of the first folder and not the b of the last. A missing folder in between must
    // not end the reading.
    std::vector<AutostartFolder> folders = {{s / "user/autostart", "Current user"},
                                            {s / "missing/autostart", "All users"},
                                            {s / "system/autostart", "All users"}};
    // Within a folder the order follows the file names, not the shown names: Off comes before Cee
    // because b-off.desktop sorts before c.desktop.
    std::vector<StartupItem> expected = {
        {"Off", "b", "Current user", "b-off.desktop", false},
        {"Cee", "\"/opt/x y/run\" %u", "Current user", "c.desktop", true},
        {"nameless", "n", "Current user", "nameless.desktop", true},
        {"Same", "a", "Current user", "same.desktop", true},
        {"Env", "sh -c \"$HOME/run\"", "All users", "env.desktop", true},
    };
    EXPECT_EQ(read_autostart(folders), expected);
    EXPECT_TRUE(read_autostart(std::vector<AutostartFolder>{{s / "missing", "All users"}}).empty());
}

// Switching off and on again, from the user's folder only: a system entry gets a marked copy
// that goes again; the user's own entry keeps every line but its Hidden line.
TEST(Autostart, SwitchOffAndOnAgainLeavesTheFoldersAsTheyWere) {
    // The second group has a Hidden line of its own. Only the one in [Desktop Entry] concerns
    // autostart, so this one must come through unchanged.
    const std::string system_text = entry("Name=Sys\nExec=sys-tool\n# note\n[Desktop Action x]\nHidden=false\n");
    // Has a comment above the group, spaces around the equals signs and a Hidden key in another
    // group, to show that the file is edited line by line and not written anew from parsed values.
    const std::string own_text = "# mine\n" + entry("Name = Own\nHidden = false\nExec=own\n") +
                                 "[Other]\nHidden=keep\n";
    struct Case {
        const char* file;
        std::string user_before;  // "" = no file of the user's
        std::string off_expected;
        std::string on_expected;  // "" = no file of the user's
        const char* scope;
    };
    // For sys.desktop, switching off writes a copy with Hidden=true and the mark right below the
    // header, and switching on removes that copy. For own.desktop, the line Hidden = false gives
    // way to Hidden=true below the header, and switching on drops it. The old line does not
    // return, but an entry without Hidden counts as not hidden, so the meaning is the same.
    const std::vector<Case> cases = {
        {"sys.desktop", "",
         "[Desktop Entry]\nHidden=true\nX-Klarix-Switched-Off=true\nType=Application\nName=Sys\n"
         "Exec=sys-tool\n# note\n[Desktop Action x]\nHidden=false\n",
         "", "All users"},
        {"own.desktop", own_text,
         "# mine\n[Desktop Entry]\nHidden=true\nType=Application\nName = Own\nExec=own\n"
         "[Other]\nHidden=keep\n",
         "# mine\n[Desktop Entry]\nType=Application\nName = Own\nExec=own\n[Other]\nHidden=keep\n",
         "Current user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Scratch s;
        s.text("system/autostart/sys.desktop", system_text);
        // In the sys.desktop case no user folder is made at all, so switching off has to create it
        // as well.
        if (!c.user_before.empty()) s.text(fs::path("user/autostart") / c.file, c.user_before);
        std::vector<AutostartFolder> folders = {{s / "user/autostart", "Current user"},
                                                {s / "system/autostart", "All users"}};
        fs::path user_file = s / "user/autostart" / c.file;
        // Reads the folders anew at each call, so it shows what is on disk at that moment. No
        // value means that the file name is not listed.
        auto state = [&] {
            for (const auto& item : read_autostart(folders))
                if (item.id == c.file) return std::optional<StartupItem>(item);
            return std::optional<StartupItem>();
        };

        EXPECT_EQ(set_autostart_enabled(folders, c.file, false), "");
        EXPECT_EQ(contents(user_file), c.off_expected);
        ASSERT_TRUE(state());
        EXPECT_FALSE(state()->enabled);
        // After switching off, the listed sys.desktop comes from the user's folder, yet its scope
        // must still be All users. The mark in the copy is what tells it from an entry of the
        // user's own.
        EXPECT_EQ(state()->scope, c.scope);
        // Switching off twice changes nothing more.
        EXPECT_EQ(set_autostart_enabled(folders, c.file, false), "");
        EXPECT_EQ(contents(user_file), c.off_expected);

        EXPECT_EQ(set_autostart_enabled(folders, c.file, true), "");
        if (c.on_expected.empty())
            EXPECT_FALSE(fs::exists(user_file));
        else
            EXPECT_EQ(contents(user_file), c.on_expected);
        ASSERT_TRUE(state());
        EXPECT_TRUE(state()->enabled);
        // Switching must never write to the system folder, whichever entry was switched.
        EXPECT_EQ(contents(s / "system/autostart/sys.desktop"), system_text);
        EXPECT_EQ(set_autostart_enabled(folders, c.file, true), "");
    }
}

// GNOME's own switch, X-GNOME-Autostart-enabled=false, keeps an entry from starting: it is
// listed off, and switching it on leaves a user's entry that starts.
TEST(Autostart, AnEntrySwitchedOffTheGnomeWayIsListedOffAndSwitchingOnMakesItStart) {
    Scratch s;
    const std::string system_text = entry("Name=Sys\nX-GNOME-Autostart-enabled=false\nExec=sys\n");
    s.text("system/autostart/sys.desktop", system_text);
    s.text("user/autostart/own.desktop",
           entry("Name=Own\nX-GNOME-Autostart-enabled = false\nExec=own\n"));
    std::vector<AutostartFolder> folders = {{s / "user/autostart", "Current user"},
                                            {s / "system/autostart", "All users"}};
    EXPECT_EQ(read_autostart(folders),
              (std::vector<StartupItem>{{"Own", "own", "Current user", "own.desktop", false},
                                        {"Sys", "sys", "All users", "sys.desktop", false}}));
    // A system entry that is itself off cannot be switched on by deleting the user's copy. The
    // copy therefore stays, keeps the mark so that the scope remains All users, and lacks the
    // GNOME line. The user's own entry just loses that line.
    struct Case {
        const char* file;
        std::string on_text;  // the user's file once switched on
        const char* scope;
    } cases[] = {
        {"sys.desktop",
         "[Desktop Entry]\nX-Klarix-Switched-Off=true\nType=Application\nName=Sys\nExec=sys\n",
         "All users"},
        {"own.desktop", entry("Name=Own\nExec=own\n"), "Current user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::path user_file = s / "user/autostart" / c.file;
        // On, off and on again: each time on, the session starts the user's entry.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(set_autostart_enabled(folders, c.file, true), "");
            EXPECT_EQ(contents(user_file), c.on_text);
            // Reads the file directly as well as through the list, since an entry starts only when
            // it is not hidden and the GNOME switch does not hold it back.
            auto started = platform::read_desktop_entry(user_file);
            ASSERT_TRUE(started);
            EXPECT_TRUE(!started->hidden && started->autostart_enabled);
            // Without this flag the loop would pass even if the entry were missing from the list.
            bool listed = false;
            for (const auto& item : read_autostart(folders)) {
                if (item.id != c.file) continue;
                listed = true;
                EXPECT_TRUE(item.enabled);
                EXPECT_EQ(item.scope, c.scope);
            }
            EXPECT_TRUE(listed);
            EXPECT_EQ(set_autostart_enabled(folders, c.file, false), "");
            // Switching off goes through Hidden and keeps the file, so the next round starts from
            // a hidden entry instead of the GNOME switch.
            EXPECT_TRUE(platform::read_desktop_entry(user_file)->hidden);
        }
    }
    EXPECT_EQ(contents(s / "system/autostart/sys.desktop"), system_text);
}

TEST(Autostart, SwitchRefusesWhatItShouldNotTouch) {
    Scratch s;
    s.text("outside/target.desktop", entry("Name=T\nExec=t\n"));
    s.folder("user/autostart");
    // Writing through this link would change a file outside the autostart folders, so the switch
    // has to refuse it.
    fs::create_symlink(s / "outside/target.desktop", s / "user/autostart/link.desktop");
    s.text("system/autostart/ok.desktop", entry("Name=Ok\nExec=ok\n"));
    // Has no [Desktop Entry] header, so there is no group in which a Hidden line would count.
    s.text("user/autostart/nogroup.desktop", "Name=x\n");
    std::vector<AutostartFolder> folders = {{s / "user/autostart", "Current user"},
                                            {s / "system/autostart", "All users"}};
    // The first id leads to a file that exists, but an id must be a bare file name. The next two
    // lack the ending or have nothing before it, and absent.desktop is in neither folder.
    for (const char* id : {"../system/autostart/ok.desktop", "ok", ".desktop", "absent.desktop",
                           "link.desktop", "nogroup.desktop"}) {
        SCOPED_TRACE(id);
        EXPECT_NE(set_autostart_enabled(folders, id, false), "");
    }
    EXPECT_EQ(contents(s / "outside/target.desktop"), entry("Name=T\nExec=t\n"));
    EXPECT_EQ(contents(s / "user/autostart/nogroup.desktop"), "Name=x\n");
    // Neither ok nor the path to ok.desktop may leave a switched-off copy behind, and the same
    // goes for the absent entry.
    EXPECT_FALSE(fs::exists(s / "user/autostart/ok.desktop"));
    EXPECT_FALSE(fs::exists(s / "user/autostart/absent.desktop"));
}

// Sets environment variables for one test and puts the old values back after it.
class Environment {
  public:
    // A null value unsets the variable. The old value is saved only at the first call for a name:
    // XDG_CONFIG_HOME is first unset and later set to /cfg, and the second call must not save the
    // unset state over the original.
    void set(const char* name, const char* value) {
        if (!m_saved.contains(name)) {
            // The result is copied into a string before the variable changes, because a later
            // setenv or unsetenv may invalidate the pointer.
            const char* old = std::getenv(name);
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Runs also when an ASSERT leaves the test early, so later tests in the process see the
    // original environment.
    ~Environment() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

  private:
    // An empty optional records that the variable was not set, which differs from being set to an
    // empty string: the first is unset again, the second is set to "".
    std::map<std::string, std::optional<std::string>> m_saved;
};

TEST(Autostart, FoldersComeFromTheEnvironmentAtEachCall) {
    Environment env;
    env.set("HOME", "/home/someone");
    // With both variables unset the XDG defaults apply: .config below HOME for the user and
    // /etc/xdg for the system.
    env.set("XDG_CONFIG_HOME", nullptr);
    env.set("XDG_CONFIG_DIRS", nullptr);
    auto folders = autostart_folders_from_environment();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].folder, "/home/someone/.config/autostart");
    EXPECT_EQ(folders[0].scope, "Current user");
    EXPECT_EQ(folders[1].folder, "/etc/xdg/autostart");
    EXPECT_EQ(folders[1].scope, "All users");

    env.set("XDG_CONFIG_HOME", "/cfg");
    // Of the four parts, relative/b and the empty one are dropped, as the XDG rules accept
    // absolute paths only. That leaves /a and /c in their order, so with the user's folder there
    // are three.
    env.set("XDG_CONFIG_DIRS", "/a:relative/b::/c");
    folders = autostart_folders_from_environment();
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0].folder, "/cfg/autostart");
    EXPECT_EQ(folders[1].folder, "/a/autostart");
    EXPECT_EQ(folders[2].folder, "/c/autostart");

    // A relative value counts as unset, so the applications folder falls back to the default below
    // HOME, while autostart still follows the /cfg set above.
    env.set("XDG_DATA_HOME", "relative/data");
    auto refs = desktop_reference_folders_from_environment();
    EXPECT_EQ(refs.applications, "/home/someone/.local/share/applications");
    EXPECT_EQ(refs.autostart, "/cfg/autostart");
}

// The readers take the install date from file times, so the tests fix these. The file clock may
// have another epoch than the system clock, hence the conversion.
void set_mtime_utc(const fs::path& file, std::chrono::sys_seconds when) {
    fs::last_write_time(file, std::chrono::file_clock::from_sys(when));
}

TEST(PackageApps, DebianPackagesWithADesktopApplication) {
    Scratch s;
    using namespace std::chrono;
    const sys_seconds march_15 = sys_days{2024y / March / 15} + 12h;
    // Writes one of dpkg's lists of installed paths and dates it, since the list's time is the
    // package's install date: 15 March gives 20240315.
    auto list = [&](const std::string& file, const std::string& lines) {
        set_mtime_utc(s.text("info/" + file, lines), march_15);
    };
    list("textpad.list",
         "/.\n/usr\n/usr/share/applications\n/usr/bin/textpad\n"
         "/usr/share/applications/org.example.TextPad.desktop\n");
    // Installs no desktop entry, so it is a library and not an application to list.
    list("libquiet1:amd64.list", "/usr/lib/libquiet.so.1\n");
    // The first path lies in a subfolder and must be passed over for the second. Were it used, the
    // row would read Aaa Ignored. The :amd64 in the file name is not part of the id, which is
    // viewer.
    list("viewer:amd64.list",
         "/usr/share/applications/sub/ignored.desktop\n"
         "/usr/share/applications/viewer.desktop\n");
    list("gone-app.list", "/usr/share/applications/gone.desktop\n");
    // Its entry has NoDisplay=true: it opens links or files but is not shown as an application, so
    // the package gets no row.
    list("handler-only.list", "/usr/share/applications/handler.desktop\n");
    list("twin-a.list", "/usr/share/applications/twin-a.desktop\n");
    list("twin-b.list", "/usr/share/applications/twin-b.desktop\n");
    list("no-size.list", "/usr/share/applications/no-size.desktop\n");
    // The package name goes into the uninstall command, where a semicolon would end one shell
    // command and begin another. Such a name gets no row.
    list("Bad;Name.list", "/usr/share/applications/bad.desktop\n");
    s.text("apps/org.example.TextPad.desktop", entry("Name=TextPad\nExec=textpad %F\n"));
    s.text("apps/viewer.desktop", entry("Name=Viewer\nExec=viewer\n"));
    s.text("apps/sub/ignored.desktop", entry("Name=Aaa Ignored\nExec=x\n"));
    s.text("apps/gone.desktop", entry("Name=Gone\nExec=gone\n"));
    s.text("apps/handler.desktop", entry("Name=Handler\nNoDisplay=true\nExec=h %u\n"));
    s.text("apps/twin-a.desktop", entry("Name=Twin\nExec=a\n"));
    s.text("apps/twin-b.desktop", entry("Name=Twin\nExec=b\n"));
    s.text("apps/no-size.desktop", entry("Name=sizeless tool\nExec=n\n"));
    s.text("apps/bad.desktop", entry("Name=Bad\nExec=b\n"));

    fs::path flat = s / "flatpak/app/org.example.Flat/current/active";
    s.text(
        "flatpak/app/org.example.Flat/current/active/export/share/applications/"
        "org.example.Flat.desktop",
        entry("Name=Flat Viewer\nExec=/usr/bin/flatpak run org.example.Flat\n"));
    // Its size is what its files take, as dpkg's is.
    s.file("flatpak/app/org.example.Flat/current/active/files/bin/flat", 5000);
    // The link's target lies outside the deployment, so its size must not be added.
    fs::create_symlink("/usr/bin/flatpak", flat / "files/bin/link");
    // Worked out from the file so that it follows the entry's text: 5000 bytes for the program and
    // 93 for the desktop entry make 5093, with nothing for the link.
    const auto flat_bytes = std::to_string(
        5000 + fs::file_size(flat / "export/share/applications/org.example.Flat.desktop"));
    // A deployment that exports no desktop entry is not listed.
    s.text("flatpak/app/no.entry/current/active/files/x", "");
    // Ids that begin with "-" would reach the uninstaller as options ("--all" removes every
    // application): they are no applications.
    for (std::string id : {"--all", "-y.x"})
        s.text("flatpak/app/" + id + "/current/active/export/share/applications/" + id + ".desktop",
               entry("Name=Injected\nExec=/usr/bin/flatpak run x\n"));
    // Comes after the contents are made, because adding to a folder changes its time. At 23:00 UTC
    // a zone east of UTC is already in the next year, so the expected 20231231 holds there only if
    // the date is taken in UTC.
    set_mtime_utc(flat, sys_days{2023y / December / 31} + 23h);

    PackageSources sources{fs::path(KLARIX_TEST_FIXTURES) / "registry/dpkg/status",
                           s / "info",
                           s / "apps",
                           {s / "flatpak", s / "no-flatpak"}};
    std::vector<InstalledApp> apps = read_package_apps(sources);
    std::vector<std::string> rows;
    // Comparing the dumped text checks the order of the fields along with their values.
    for (const auto& app : apps) rows.push_back(Json(app).dump());
    // Rows are ordered by name with capitals before small letters, which puts sizeless tool after
    // Viewer. Sizes are in bytes, while dpkg counts in KiB: 2097152 is 2048 KiB. The -- in the
    // Flatpak command ends the options, so the id after it cannot be read as one.
    EXPECT_EQ(
        rows,
        (std::vector<std::string>{
            R"({"id":"org.example.Flat","name":"Flat Viewer","publisher":"","version":"","install_date":"20231231","estimated_size":)" +
                flat_bytes + R"(,"uninstall_string":"flatpak uninstall -y -- org.example.Flat"})",
            R"({"id":"textpad","name":"TextPad","publisher":"Debian Editors Team","version":"1:3.2-1","install_date":"20240315","estimated_size":2097152,"uninstall_string":"pkexec apt-get remove -y textpad"})",
            R"({"id":"twin-a","name":"Twin","publisher":"Twin Makers","version":"1","install_date":"20240315","estimated_size":1024,"uninstall_string":"pkexec apt-get remove -y twin-a"})",
            R"({"id":"viewer","name":"Viewer","publisher":"Jane Doe","version":"2.0","install_date":"20240315","estimated_size":10240,"uninstall_string":"pkexec apt-get remove -y viewer"})",
            R"({"id":"no-size","name":"sizeless tool","publisher":"Sizeless","version":"3","install_date":"20240315","estimated_size":0,"uninstall_string":"pkexec apt-get remove -y no-size"})",
        }));
}

// On a system without dpkg or Flatpak none of these paths exist, and that must give an empty list
// instead of an error.
TEST(PackageApps, MissingDatabaseGivesAnEmptyList) {
    Scratch s;
    EXPECT_TRUE(read_package_apps({s / "status", s / "info", s / "apps", {s / "fp"}}).empty());
}

// A Flatpak deployment as flatpak lays it out: app/ID/ARCH/BRANCH/active with its metadata,
// and app/ID/current pointing at the one in use.
void flatpak_app(const Scratch& s, const std::string& installation, const std::string& id,
                 const std::string& branch, const std::string& runtime) {
    fs::path app = s / installation / "app" / id;
    s.text(app / "x86_64" / branch / "active/metadata",
           "[Application]\nname=" + id + "\nruntime=" + runtime + "\nsdk=org.x.Sdk/x86_64/1\n");
    s.text(app / "x86_64" / branch / "active/export/share/applications" / (id + ".desktop"),
           entry("Name=" + id + "\nExec=/usr/bin/flatpak run " + id + "\n"));
    // A second branch of the same application finds the current link already there. The error is
    // taken here and ignored, so the first branch written stays current, where the throwing
    // overload would end the test.
    std::error_code exists;
    // The target is relative to the folder that holds the link, so it leads to x86_64/BRANCH
    // beside it.
    fs::create_directory_symlink("x86_64/" + branch, app / "current", exists);
}

TEST(FlatpakRuntimes, ThoseNoOtherApplicationUsesAreNamed) {
    Scratch s;
    flatpak_app(s, "sys", "org.a.Viewer", "stable", "org.gnome.Platform/x86_64/45");
    // Another branch of the same application needs a runtime of its own.
    flatpak_app(s, "sys", "org.a.Viewer", "beta", "org.kde.Platform/x86_64/6.6");
    flatpak_app(s, "user", "org.b.Editor", "stable", "org.gnome.Platform/x86_64/45");
    flatpak_app(s, "sys", "org.c.Solo", "stable", "org.freedesktop.Platform/x86_64/23.08");
    // No folder is made for this runtime, so it is not installed and cannot be left over.
    flatpak_app(s, "sys", "org.d.Gone", "stable", "org.missing.Platform/x86_64/1");
    // The runtime value comes from a metadata file and is used as a path below the runtime folder,
    // so one that climbs out of it must not be named.
    flatpak_app(s, "sys", "org.e.Odd", "stable", "../../../etc/x");
    // An active folder below runtime/NAME/ARCH/BRANCH marks a runtime as installed. The one for
    // Solo is in the user installation while the application is in sys, so the search has to cover
    // them all.
    for (const char* runtime : {"sys/runtime/org.gnome.Platform/x86_64/45/active",
                                "sys/runtime/org.kde.Platform/x86_64/6.6/active",
                                "user/runtime/org.freedesktop.Platform/x86_64/23.08/active"})
        s.folder(runtime);
    // The last one does not exist and must be skipped without harm to the results of the others.
    const std::vector<fs::path> installations{s / "sys", s / "user", s / "absent"};
    struct Case {
        const char* id;
        std::vector<std::string> unused;
    } cases[] = {
        // Its GNOME runtime stays in use by the editor of the other installation.
        {"org.a.Viewer", {"org.kde.Platform/x86_64/6.6"}},
        {"org.b.Editor", {}},
        // Installed in the other installation.
        {"org.c.Solo", {"org.freedesktop.Platform/x86_64/23.08"}},
        // Not installed at all, or not a runtime name.
        {"org.d.Gone", {}},
        {"org.e.Odd", {}},
        {"org.z.Absent", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(runtimes_left_unused(installations, c.id), c.unused) << c.id;
}

TEST(FlatpakRuntimes, ThePreviewOfAListedApplicationNamesThem) {
    Scratch s;
    test::EnvironmentGuard env;
    // The user's Flatpak installation is the flatpak folder below XDG_DATA_HOME, so the command
    // finds the application made here without being given a folder.
    env.set("XDG_DATA_HOME", (s / "data").string());
    flatpak_app(s, "data/flatpak", "org.c.Solo", "stable", "org.freedesktop.Platform/x86_64/23.08");
    s.folder("data/flatpak/runtime/org.freedesktop.Platform/x86_64/23.08/active");
    // Goes through the command as the interface would call it, with the uninstall string in the
    // same form as the application list gives it.
    auto reply = test::call_command(
        "uninstall_preview",
        Json{{"uninstallString", "flatpak uninstall -y -- org.c.Solo"}, {"id", "org.c.Solo"}});
    ASSERT_TRUE(reply.ok) << reply.value;
    // Removing a Flatpak application takes no Debian packages with it, so that list is empty but
    // still present.
    EXPECT_EQ(reply.value, (Json{{"packages", Json::array()},
                                 {"unused_runtimes", Json::array({"org.freedesktop.Platform/x86_64/23.08"})}}));
    // Collects the keys in the order they are stored, to fix the order of the fields in the reply
    // as well.
    std::vector<std::string> keys;
    for (auto it = reply.value.begin(); it != reply.value.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"packages", "unused_runtimes"}));
}

}  // namespace
}  // namespace klarix::registry
