// What removing a package takes with it, from apt's own simulation: a stand-in apt-get first on
// the search path prints a recorded simulation and notes how it was run.
#include "registry/package_removal.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "cleaner/linux/environment_guard.hpp"
#include "commands/handler.hpp"
#include "registry/uninstall.hpp"
#include "support/command_call.hpp"
#include "support/scratch.hpp"

namespace klarix::registry {
namespace {
namespace fs = std::filesystem;
using test::Scratch;

// Recorded from `apt-get -s remove chromium` on Debian 12.
constexpr const char* chromium_simulation =
    "NOTE: This is only a simulation!\n"
    "      apt-get needs root privileges for real execution.\n"
    "Reading package lists...\n"
    "Building dependency tree...\n"
    "Reading state information...\n"
    "The following packages will be REMOVED:\n"
    "  chromium chromium-driver\n"
    "0 upgraded, 0 newly installed, 2 to remove and 0 not upgraded.\n"
    "Remv chromium-driver [120.0.6099.224-1~deb12u1]\n"
    "Remv chromium [120.0.6099.224-1~deb12u1]\n";

// The names come from the "Remv" lines in their own order, not from the indented list under "will
// be REMOVED": that list has chromium first, the expected result has chromium-driver first. The
// version in brackets is dropped, an architecture suffix such as ":amd64" stays, and a last line
// without a line break still counts. When no line qualifies the result is nullopt, not an empty
// list, so a caller can tell "no answer" from a set.
TEST(PackageRemoval, EveryRemovedPackageOfTheSimulationIsRead) {
    struct Case {
        std::string output;
        std::optional<std::vector<std::string>> packages;
    } cases[] = {
        {chromium_simulation, std::vector<std::string>{"chromium-driver", "chromium"}},
        {"Remv vim [2:9.0.1378-2]\n", std::vector<std::string>{"vim"}},
        {"Remv libfoo1:amd64 [1.0]\nRemv foo [1.0]", std::vector<std::string>{"libfoo1:amd64", "foo"}},
        // Nothing to remove, or an answer of another kind.
        {"0 upgraded, 0 newly installed, 0 to remove\n", std::nullopt},
        {"E: Unable to locate package nothere\n", std::nullopt},
        {"", std::nullopt},
        // A line that is not apt's own form names nothing.
        {"Remv ; rm -rf / [1]\n  Remv vim [1]\n", std::nullopt},
    };
    // The comparison is between optionals, so nullopt and an empty vector would not pass for each
    // other.
    for (const auto& c : cases) EXPECT_EQ(removed_packages(c.output), c.packages) << c.output;
}

// The whole command must have the list's form, from pkexec to one package name at the end. The
// refused strings each break one part of it: another tool, an empty name, text after the name, a
// capital letter, a name that starts with a dash and would be read as an option, and a missing
// pkexec.
TEST(PackageRemoval, OnlyTheListsOwnPackageCommandNamesAPackage) {
    EXPECT_EQ(apt_package_of("pkexec apt-get remove -y chromium"), "chromium");
    EXPECT_EQ(apt_package_of("pkexec apt-get remove -y g++-12"), "g++-12");
    for (const char* other : {"flatpak uninstall -y -- org.gnome.Maps", "pkexec apt-get remove -y ",
                              "pkexec apt-get remove -y vim; reboot", "pkexec apt-get remove -y Vim",
                              "pkexec apt-get remove -y -a", "apt-get remove -y vim",
                              "\"C:\\\\x\\\\u.exe\" /S"})
        EXPECT_FALSE(apt_package_of(other)) << other;
}

// Puts a shell script named apt-get in a scratch directory and that directory first on PATH, so
// code that looks the program up by name starts the script. The script replays a fixed text
// whatever it is asked, and logs its arguments for ran() to read.
struct FakeApt {
    Scratch scratch;
    test::EnvironmentGuard env;
    // Built from scratch, which therefore has to be declared above it. The file does not exist
    // until the script first runs.
    fs::path calls = scratch / "calls";

    explicit FakeApt(const std::string& simulation, int exit_code = 0) {
        scratch.text("recorded", simulation);
        // Each run appends its arguments, joined by spaces, as one line, so a call with -s, remove
        // and chromium logs "-s remove chromium". It then prints the recorded text and ends with
        // the chosen exit code.
        fs::path apt = scratch.text(
            "bin/apt-get", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + calls.string() + "'\ncat '" +
                               (scratch / "recorded").string() + "'\nexit " +
                               std::to_string(exit_code) + "\n");
        // Without the execute permission a search of PATH would not start the script.
        fs::permissions(apt, fs::perms::owner_all, fs::perm_options::add);
        const char* path = std::getenv("PATH");
        // The former PATH stays behind the scratch directory because the script itself needs cat
        // from it.
        env.set("PATH", (scratch / "bin").string() + ":" + (path ? path : ""));
    }
    // If the script was never started there is no file to open, the stream yields nothing and the
    // result is "". An empty string thus means that apt-get was not run.
    std::string ran() const {
        std::ifstream in(calls);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Checks the answer and also the exact command line that produced it.
TEST(PackageRemoval, TheSimulationRunsWithFixedArgumentsOnly) {
    FakeApt apt(chromium_simulation);
    auto set = simulate_apt_removal("chromium");
    EXPECT_EQ(set.error, "");
    EXPECT_EQ(set.packages, (std::vector<std::string>{"chromium-driver", "chromium"}));
    EXPECT_EQ(apt.ran(), "-s remove chromium\n");
    // A name that is not a package name is never passed on.
    EXPECT_NE(simulate_apt_removal("-y").error, "");
    EXPECT_NE(simulate_apt_removal("vim; reboot").error, "");
    // The log still holds the one line from the first call. The script would have answered the two
    // bad names with a full chromium set and exit code 0, so their errors must arise before any
    // process starts.
    EXPECT_EQ(apt.ran(), "-s remove chromium\n");
}

// Two ways to get no set: apt-get ends with code 100, or it ends with 0 but prints no "Remv" line.
// Both must give an error, so that an empty set is not taken for a removal that takes nothing.
TEST(PackageRemoval, AFailedOrEmptySimulationIsAnError) {
    FakeApt failing("E: Unable to locate package chromium\n", 100);
    EXPECT_NE(simulate_apt_removal("chromium").error, "");
    // This one reads the PATH that the first one set and goes in front of it, so its script is now
    // the one found.
    FakeApt empty("0 upgraded, 0 newly installed, 0 to remove\n");
    EXPECT_NE(simulate_apt_removal("chromium").error, "");
}

// Follows one removal through both steps: preview_uninstall gives the set to show, and
// check_uninstall compares the set that was shown with what the removal would take now. An empty
// string from check_uninstall means that the removal may start.
TEST(PackageRemoval, TheUninstallShowsTheSetAndRefusesAnotherOne) {
    FakeApt apt(chromium_simulation);
    const std::vector<InstalledApp> apps{
        {"chromium", "Chromium", "", "", "", 0, "pkexec apt-get remove -y chromium"},
        {"org.x.Y", "Y", "", "", "", 0, "flatpak uninstall -y -- org.x.Y"},
    };
    const std::string chromium = "pkexec apt-get remove -y chromium";
    auto preview = preview_uninstall(apps, chromium, "chromium", {});
    EXPECT_EQ(preview.error, "");
    EXPECT_EQ(preview.packages, (std::vector<std::string>{"chromium-driver", "chromium"}));
    // A Flatpak command has no package set: the preview succeeds with an empty list, and the log
    // below shows that apt-get was not asked about it.
    auto other = preview_uninstall(apps, "flatpak uninstall -y -- org.x.Y", std::nullopt, {});
    EXPECT_EQ(other.error, "");
    EXPECT_EQ(other.packages, std::vector<std::string>{});
    EXPECT_EQ(apt.ran(), "-s remove chromium\n");

    // The set shown: the removal may start.
    EXPECT_EQ(check_uninstall(apps, chromium, "chromium",
                              std::vector<std::string>{"chromium-driver", "chromium"}),
              "");
    // Not shown, or shown a smaller set: nothing is started.
    const std::string changed =
        "What the removal would take has changed since it was shown; "
        "look at it again before removing.";
    // With no set passed at all, the refusal is the same as for a set that differs.
    EXPECT_EQ(check_uninstall(apps, chromium, std::nullopt, std::nullopt), changed);
    // The shown set lacks chromium-driver, which the simulation also removes, so the user has not
    // seen the full effect.
    EXPECT_EQ(check_uninstall(apps, chromium, "chromium", std::vector<std::string>{"chromium"}),
              changed);
    // A package command that no listed application carries is never asked about, nor run.
    const std::string before = apt.ran();
    // chromium-driver goes away together with chromium but has no entry of its own in apps, so its
    // command is refused too. The set passed to the check matches the simulation, which leaves the
    // missing entry as the reason for the refusal.
    for (const char* unlisted :
         {"pkexec apt-get remove -y chromium-driver", "pkexec apt-get remove -y vim"}) {
        EXPECT_EQ(preview_uninstall(apps, unlisted, std::nullopt, {}).error, unlisted_uninstall_error);
        EXPECT_EQ(check_uninstall(apps, unlisted, std::nullopt,
                                  std::vector<std::string>{"chromium-driver", "chromium"}),
                  unlisted_uninstall_error);
    }
    // Compared with the log as it stood before the loop, so the runs of the earlier checks do not
    // matter.
    EXPECT_EQ(apt.ran(), before);
}

// Goes through the command handler, where the list of applications comes from the machine and not
// from the test. The script answers any name with the chromium set, and the same set is passed as
// packages, so a match of sets cannot be what decides here.
TEST(PackageRemoval, TheCommandsTakeOnlyWhatThisMachineLists) {
    FakeApt apt(chromium_simulation);
    // Not a package of this machine's list (the test's apt knows it; dpkg does not).
    const char* unlisted = "pkexec apt-get remove -y klarix-test-not-installed";
    for (const char* command : {"uninstall_preview", "uninstall_app"}) {
        auto reply = test::call_command(
            command, Json{{"uninstallString", unlisted},
                          {"packages", Json::array({"chromium-driver", "chromium"})}});
        EXPECT_FALSE(reply.ok) << command;
        EXPECT_EQ(reply.value, Json(unlisted_uninstall_error)) << command;
    }
    // Neither command got as far as starting apt-get.
    EXPECT_EQ(apt.ran(), "");
}

}  // namespace
}  // namespace klarix::registry
