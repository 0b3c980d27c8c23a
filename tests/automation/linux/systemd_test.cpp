// What turning automatic cleaning on writes is what systemd accepts: systemd-analyze verifies
// the units offline, as the user manager would load them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "automation/schedule.hpp"
#include "cleaner/linux/environment_guard.hpp"
#include "platform/scheduler.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using namespace klarix::test;

TEST(Systemd, WrittenUnitsPassSystemdAnalyzeVerify) {
    Scratch s;
    EnvironmentGuard env;
    // The offline manager needs a runtime folder of the user's own.
    fs::path runtime = s.folder("runtime");
    ::chmod(runtime.c_str(), 0700);
    env.set("XDG_RUNTIME_DIR", utf8(runtime));
    env.set("XDG_CONFIG_HOME", utf8(s / "config"));

    automation::ScheduleHost host;
    host.layout = platform::FolderLayout::Freedesktop;
    host.config_home = s / "config";
    host.cli = fs::path(KLARIX_CLI_PATH);
    host.systemctl = [](const std::vector<std::string>&) {
        platform::ProgramRun run;
        run.started = true;
        run.exit_code = 0;
        return run;
    };
    for (auto schedule : {automation::Schedule::Daily, automation::Schedule::Weekly,
                          automation::Schedule::Monthly}) {
        automation::AutoSettings settings;
        settings.enabled = true;
        settings.schedule = schedule;
        settings.low_space = true;
        auto status = automation::apply_schedule(settings, host);
        ASSERT_TRUE(status.active) << status.message;
        ASSERT_EQ(status.written.size(), 4u);
        std::vector<std::string> argv{"systemd-analyze", "verify", "--user"};
        argv.insert(argv.end(), status.written.begin(), status.written.end());
        auto verified = platform::run_and_wait(argv);
        ASSERT_TRUE(verified.started) << verified.output;
        EXPECT_EQ(verified.exit_code, 0) << verified.output;
        EXPECT_EQ(verified.output, "") << automation::schedule_text(schedule);
    }
    // And the calendar of each schedule is one systemd reads.
    for (const char* calendar : {"daily", "weekly", "monthly", "hourly"}) {
        auto parsed = platform::run_and_wait({"systemd-analyze", "calendar", calendar});
        EXPECT_EQ(parsed.exit_code, 0) << parsed.output;
    }
}

}  // namespace
}  // namespace klarix
