// The unattended run on a fixture profile laid out as Windows' known folders: the safe
// categories' old files go, personal and unsafe ones stay, and it is recorded once.
#include "automation/unattended.hpp"

#include <gtest/gtest.h>

#include "cleaner/cleaner_support.hpp"
#include "commands/settings.hpp"
#include "history/history.hpp"

namespace klarix {
namespace {

using namespace klarix::test;
using std::chrono::hours;

TEST(UnattendedWindows, CleansTheSafeCategoriesOnly) {
    Scratch s;
    ScratchMachine m(s);
    struct Case {
        const char* path;
        int age_hours;
        bool goes;
    };
    // The two temp files differ only in age, so the 1-hour one shows the minimum age at work,
    // while the cache files go at age 0. The files that stay and are 30 or 90 days old are spared
    // for their category, not for being young.
    const Case cases[] = {
        {"temp/old.tmp", 48, true},
        {"temp/young.tmp", 1, false},
        {"local/Google/Chrome/User Data/Default/Cache/data_1", 0, true},
        {"local/Microsoft/Windows/INetCache/IE/x.dat", 0, true},
        {"local/Microsoft/Windows/Explorer/thumbcache_256.db", 0, true},
        {"local/Microsoft/Windows/Explorer/iconcache_256.db", 0, false},
        {"local/CrashDumps/app.dmp", 24 * 30, false},
        {"local/Packages/MSTeams_8wekyb3d8bbwe/LocalCache/x", 24 * 30, false},
        {"home/Downloads/setup.exe", 24 * 90, false},
        {"home/.m2/repository/x.jar", 24 * 90, false},
    };
    for (const auto& c : cases) {
        s.file(c.path, 100);
        // The age is set after the file is written, since writing would make it new again.
        set_age(s / c.path, hours(c.age_hours));
    }
    auto machine = m.machine();
    automation::RunServices services(machine, s / "app", settings::defaults());
    // The system's own remover is used, so the checks below look at files really gone from the
    // disk.
    services.make_remover = platform::system_remover;
    int told = 0;
    services.notify = [&](const automation::Notice&) { ++told; };
    auto outcome = automation::run_unattended(automation::Occasion::Requested, services);
    ASSERT_EQ(outcome.status, automation::RunStatus::Cleaned) << outcome.message;
    for (const auto& c : cases) EXPECT_EQ(fs::exists(s / c.path), !c.goes) << c.path;
    EXPECT_EQ(told, 1);
    auto contents = history::Journal(s / "app").read();
    ASSERT_EQ(contents.records.size(), 1u);
    // Four rows of the table are marked to go: old.tmp, data_1, x.dat and thumbcache_256.db. A row
    // added with true changes this number.
    EXPECT_EQ(contents.records[0].files(), 4u);
    // The files that stayed are not eligible, so a second run has nothing left to clean.
    EXPECT_EQ(automation::run_unattended(automation::Occasion::Requested, services).status,
              automation::RunStatus::NothingToDo);
}

}  // namespace
}  // namespace klarix
