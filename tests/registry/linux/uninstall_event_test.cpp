// Applications of the test's own, installed as Flatpak applications of the user, whose
// uninstaller (a stand-in flatpak first on the search path) ends with the code its id names.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cleaner/linux/environment_guard.hpp"
#include "registry/uninstall_events.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {
namespace fs = std::filesystem;

TEST(UninstallFinished, SentWhenTheUninstallerEndsWithItsStringAndExitCode) {
    test::Scratch scratch;
    test::EnvironmentGuard env;
    for (const char* id : {"org.klarix.Exit0", "org.klarix.Exit7"})
        scratch.text(std::string("data/flatpak/app/") + id +
                         "/current/active/export/share/applications/" + id + ".desktop",
                     std::string("[Desktop Entry]\nType=Application\nName=") + id +
                         "\nExec=/usr/bin/flatpak run " + id + "\n");
    fs::path flatpak =
        scratch.text("bin/flatpak", "#!/bin/sh\ncase \"$4\" in *.Exit7) exit 7;; esac\nexit 0\n");
    fs::permissions(flatpak, fs::perms::owner_all, fs::perm_options::add);
    const char* path = std::getenv("PATH");
    env.set("PATH", (scratch / "bin").string() + ":" + (path ? path : ""));
    env.set("XDG_DATA_HOME", (scratch / "data").string());

    test::expect_uninstall_finished("org.klarix.Exit0", "flatpak uninstall -y -- org.klarix.Exit0",
                                    0);
    test::expect_uninstall_finished("org.klarix.Exit7", "flatpak uninstall -y -- org.klarix.Exit7",
                                    7);
}

}  // namespace
}  // namespace klarix
