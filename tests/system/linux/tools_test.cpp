#include <gtest/gtest.h>

#include "system/system_support.hpp"

namespace klarix {
namespace {

using test::SystemFixture;
using Calls = std::vector<std::vector<std::string>>;
namespace fs = std::filesystem;

// Dereferences the lookup unchecked, so the id must be in the Freedesktop table. The layout is
// fixed here rather than taken from the running system.
const system::Item& item_of(const std::string& id) {
    return *system::find_item(platform::FolderLayout::Freedesktop, id);
}

Json answer(const std::string& out, int rc = 0) { return Json{{"out", out}, {"rc", rc}}; }

// Two rows qualify for removal: core20 revision 2015 and app revision x3, both disabled. Revision
// 2105 is not marked disabled. The last two rows are disabled as well, but "-evil" as a name and
// "--all" as a revision would be read as options if they were passed on to snap.
const std::string snap_list =
    "Name    Version   Rev    Tracking       Publisher   Notes\n"
    "core20  20230801  2015   latest/stable  canonical*  base,disabled\n"
    "core20  20230901  2105   latest/stable  canonical*  base\n"
    "app     1.0       x3     -              -           disabled\n"
    "-evil   1.0       7      -              -           disabled\n"
    "bad     1.0       --all  -              -           disabled\n";

// Each key is the full argument list joined by single spaces, and has to match exactly. Calls
// without a key, such as "remove --revision=2015 core20", print nothing and exit with 0, so the
// snap removals count as successful.
void fake_tools(const SystemFixture& f) {
    f.fake_tool("apt-get", {{"--version", answer("apt 2.6.1 (amd64)\nSupported modules:\n")},
                            {"clean", answer("")}});
    f.fake_tool("journalctl",
                {{"--version", answer("systemd 252 (252.22-1~deb12u1)\n+PAM +AUDIT\n")},
                 {"--disk-usage",
                  answer("Archived and active journals take up 8.0M in the file system.\n")},
                 {"--vacuum-time=2weeks", answer("")}});
    f.fake_tool("snap", {{"list --all", answer(snap_list)}});
    f.fake_tool("flatpak", {{"--version", answer("Flatpak 1.14.4\n")},
                            {"uninstall --system --unused -y --noninteractive",
                             answer("Nothing unused to uninstall\n")}});
}

// Each tool item runs its tool with exactly its fixed arguments, and nothing the tool's own
// output says becomes an argument unless it is a plain snap name and revision.
TEST(SystemTools, ToolItemsRunTheirToolWithTheFixedArguments) {
    // The expected calls start with the tool's name and are listed in the order they must be made.
    struct Case {
        std::string id;
        Calls calls;
    };
    const Case cases[] = {
        {"apt_cache", {{"apt-get", "--version"}, {"apt-get", "clean"}}},
        {"journal",
         {{"journalctl", "--version"},
          {"journalctl", "--disk-usage"},
          {"journalctl", "--vacuum-time=2weeks"},
          {"journalctl", "--disk-usage"}}},
        {"snap_revisions",
         {{"snap", "list", "--all"},
          {"snap", "remove", "--revision=2015", "core20"},
          {"snap", "remove", "--revision=x3", "app"}}},
        {"flatpak_unused",
         {{"flatpak", "--version"},
          {"flatpak", "uninstall", "--system", "--unused", "-y", "--noninteractive"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // A fixture for each case keeps the calls of one item out of the log of the next.
        SystemFixture f;
        fake_tools(f);
        auto clean = system::clean_item(item_of(c.id), f.context());
        EXPECT_TRUE(clean.available);
        // The message is evaluated only when the check fails, so front() is not reached on an
        // empty list.
        EXPECT_TRUE(clean.errors.empty()) << clean.errors.front();
        // Compares the whole log, so an extra, missing or reordered call fails as surely as a
        // wrong argument.
        EXPECT_EQ(f.calls(), c.calls);
    }
}

// apt's downloads are measured where apt keeps them; the lock and other files are not counted.
TEST(SystemTools, AptCacheIsMeasuredAndCleanedByApt) {
    SystemFixture f;
    fake_tools(f);
    fs::path archives = f.root() / "var/cache/apt/archives";
    // Scratch::file takes a path relative to the scratch folder, so the absolute path is converted
    // back first.
    f.scratch.file(fs::relative(archives / "a_1.0_amd64.deb", f.scratch.path()), 100);
    f.scratch.file(fs::relative(archives / "partial/b_2.0_amd64.deb", f.scratch.path()), 20);
    f.scratch.file(fs::relative(archives / "lock", f.scratch.path()), 0);
    // Lies beside the archives folder, not in it. Counting its 7 bytes would break the expected
    // 120, which is 100 for the package plus 20 for the partial one.
    f.scratch.file(fs::relative(f.root() / "var/cache/apt/pkgcache.bin", f.scratch.path()), 7);
    auto scan = system::scan_item(item_of("apt_cache"), f.context());
    EXPECT_TRUE(scan.available);
    EXPECT_EQ(scan.bytes, 120u);
    EXPECT_EQ(scan.files, 2u);
    // The stand-in removes nothing: what apt itself did is what is reported.
    auto clean = system::clean_item(item_of("apt_cache"), f.context());
    EXPECT_EQ(clean.bytes_freed, 0u);
    EXPECT_TRUE(fs::exists(archives / "a_1.0_amd64.deb"));
    EXPECT_TRUE(fs::exists(archives / "lock"));
}

// Only archived journal files past the kept two weeks are counted; the active one never.
TEST(SystemTools, JournalScanCountsArchivedFilesOlderThanTwoWeeks) {
    SystemFixture f;
    fake_tools(f);
    fs::path machine = f.root() / "var/log/journal/0123abcd";
    // The age is set after the write, because writing the file would reset its time to now.
    auto plant = [&](const char* name, std::uintmax_t size, std::chrono::hours age) {
        auto path = f.scratch.file(fs::relative(machine / name, f.scratch.path()), size);
        test::set_age(path, age);
    };
    // The limit is 14 days: the files of 20 and 15 days count, giving 1000 + 300 = 1300 bytes, and
    // the one of 2 days does not. system.journal is the oldest at 30 days, so only its being the
    // active journal can keep its 4000 bytes out.
    plant("system@0001-0002.journal", 1000, std::chrono::hours(20 * 24));
    plant("user-1000@0003-0004.journal", 300, std::chrono::hours(15 * 24));
    plant("system@0005-0006.journal", 50, std::chrono::hours(2 * 24));
    plant("system.journal", 4000, std::chrono::hours(30 * 24));
    auto scan = system::scan_item(item_of("journal"), f.context());
    EXPECT_TRUE(scan.available);
    EXPECT_EQ(scan.bytes, 1300u);
    EXPECT_EQ(scan.files, 2u);
}

TEST(SystemTools, SnapScanSumsTheDisabledRevisionsPackages) {
    SystemFixture f;
    fake_tools(f);
    fs::path snaps = f.root() / "var/lib/snapd/snaps";
    // Package files are named NAME_REVISION.snap. The disabled revisions 2015 and x3 give 400 + 60
    // = 460 bytes; the 500 bytes of revision 2105 stay out because it is not disabled.
    f.scratch.file(fs::relative(snaps / "core20_2015.snap", f.scratch.path()), 400);
    f.scratch.file(fs::relative(snaps / "core20_2105.snap", f.scratch.path()), 500);
    f.scratch.file(fs::relative(snaps / "app_x3.snap", f.scratch.path()), 60);
    auto scan = system::scan_item(item_of("snap_revisions"), f.context());
    EXPECT_TRUE(scan.available);
    EXPECT_EQ(scan.bytes, 460u);
    EXPECT_EQ(scan.files, 2u);
}

// A tool that is missing, prints nothing, or prints something else is not the tool: its item is
// not available, and nothing but the question of what it is was asked of it.
TEST(SystemTools, AToolThatDoesNotAnswerAsItselfIsNotAvailable) {
    struct Case {
        std::string id;
        std::string tool;
        Json answers;
    };
    const Case cases[] = {
        {"apt_cache", "apt-get", Json::object()},
        {"apt_cache", "apt-get", {{"--version", answer("apt 2.6.1", 1)}}},
        {"journal", "journalctl", Json::object()},
        {"journal", "journalctl", {{"--version", answer("journalctl 1.0\n")}}},
        {"snap_revisions", "snap", Json::object()},
        {"snap_revisions", "snap", {{"list --all", answer("Something else entirely\nx y\n")}}},
        {"flatpak_unused", "flatpak", Json::object()},
        {"flatpak_unused", "flatpak", {{"--version", answer("Flatpak 1.14.4\n", 1)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " " + c.answers.dump());
        SystemFixture f;
        f.fake_tool(c.tool, c.answers);
        EXPECT_FALSE(system::scan_item(item_of(c.id), f.context()).available);
        auto clean = system::clean_item(item_of(c.id), f.context());
        EXPECT_FALSE(clean.available);
        for (const auto& call : f.calls()) {
            // Element 0 is the tool's name and element 1 its first argument. The assertion stops
            // the test before a call without arguments is indexed out of range.
            ASSERT_GE(call.size(), 2u);
            EXPECT_TRUE(call[1] == "--version" || call[1] == "--disk-usage" || call[1] == "list")
                << call[1];
        }
    }
    // And where there is no tool at all.
    SystemFixture f;
    for (const char* id : {"apt_cache", "journal", "snap_revisions", "flatpak_unused"}) {
        EXPECT_FALSE(system::scan_item(item_of(id), f.context()).available) << id;
        EXPECT_FALSE(system::clean_item(item_of(id), f.context()).available) << id;
    }
}

// A tool that fails says so in the item's errors.
TEST(SystemTools, AFailingToolIsReported) {
    SystemFixture f;
    // The version answer has to succeed, or the item would count as unavailable and the failing
    // "clean" would not be reached.
    f.fake_tool("apt-get", {{"--version", answer("apt 2.6.1 (amd64)\n")},
                            {"clean", {{"out", ""}, {"rc", 100}}}});
    auto clean = system::clean_item(item_of("apt_cache"), f.context());
    // Asserted, not just expected, because the next line reads the first error.
    ASSERT_EQ(clean.errors.size(), 1u);
    // Looks for the exit status alone, which leaves the wording of the message free to change.
    EXPECT_NE(clean.errors.front().find("100"), std::string::npos);
}

}  // namespace
}  // namespace klarix
