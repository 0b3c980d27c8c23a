// Turning automatic cleaning on and off writes and removes exactly its units (or its task), with
// a stand-in user manager that records what it was asked.
#include "automation/schedule.hpp"

#include <gtest/gtest.h>

#include <set>

#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using namespace klarix::test;
using automation::AutoSettings;
using automation::Schedule;

// Paths come back relative to the folder and with forward slashes, so they compare equal to
// literals such as "systemd/user/klarix-auto.timer" on either system. Folders themselves are not
// listed: an empty systemd/user left behind does not show up as a difference.
std::set<std::string> files_below(const fs::path& folder) {
    std::set<std::string> names;
    // The recursive iterator throws on a folder that does not exist, and a test that expects
    // nothing to be written may never have created one. A missing folder therefore counts as an
    // empty one.
    if (!fs::exists(folder)) return names;
    for (auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) names.insert(fs::relative(e.path(), folder).generic_string());
    return names;
}

// A scratch folder plus a fake systemctl. Hosts made from one StandIn share its folder and its
// call record, so a test can apply settings several times and look at the combined result.
struct StandIn {
    Scratch s;
    std::vector<std::string> calls;
    bool manager_answers = true;

    // The lambda keeps a pointer to this object, so the StandIn must outlive the hosts it hands
    // out. It reads manager_answers at the time of the call, not when the host is made.
    automation::ScheduleHost host() {
        automation::ScheduleHost h;
        h.layout = platform::FolderLayout::Freedesktop;
        h.config_home = s / "config";
        h.cli = s / "bin/klarix-cli";
        h.systemctl = [this](const std::vector<std::string>& args) {
            std::string call;
            // Joins the arguments with single spaces, so {"enable", "--now", "klarix-auto.timer"}
            // is recorded as "enable --now klarix-auto.timer".
            for (const auto& a : args) call += (call.empty() ? "" : " ") + a;
            calls.push_back(call);
            platform::ProgramRun run;
            // Started stays true even when the manager does not answer: that case is a systemctl
            // that ran and failed with exit code 1 and a message, not a program that could not be
            // launched.
            run.started = true;
            run.exit_code = manager_answers ? 0 : 1;
            if (!manager_answers) run.output = "Failed to connect to bus: No medium found\n";
            return run;
        };
        return h;
    }
};

AutoSettings on(Schedule schedule, bool low_space) {
    AutoSettings s;
    s.enabled = true;
    s.schedule = schedule;
    s.low_space = low_space;
    return s;
}

TEST(Schedule, OnWritesTheUnitsItNeedsAndOffRemovesExactlyThem) {
    StandIn t;
    // Someone's own unit and autostart entry beside ours stay untouched.
    t.s.text("config/systemd/user/backup.timer", "[Timer]\nOnCalendar=daily\n");
    t.s.text("config/autostart/other.desktop", "[Desktop Entry]\n");
    // Taken after the two foreign files are in place, so each later comparison with this set also
    // proves that they are still there.
    const auto before = files_below(t.s / "config");

    struct Case {
        Schedule schedule;
        bool low_space;
        std::set<std::string> units;
        std::string enable;
    };
    // The cases share one folder and run in this order, so each is also a change from the one
    // before: Weekly with the space check leaves four units, Daily without it must drop the space
    // pair, and None with it must drop the main pair and bring the space pair back.
    const Case cases[] = {
        {Schedule::Weekly,
         true,
         {"klarix-auto.timer", "klarix-auto.service", "klarix-auto-space.timer",
          "klarix-auto-space.service"},
         "enable --now klarix-auto.timer klarix-auto-space.timer"},
        {Schedule::Daily,
         false,
         {"klarix-auto.timer", "klarix-auto.service"},
         "enable --now klarix-auto.timer"},
        {Schedule::None,
         true,
         {"klarix-auto-space.timer", "klarix-auto-space.service"},
         "enable --now klarix-auto-space.timer"},
    };
    for (const auto& c : cases) {
        // Without this, the reload looked for below could be one recorded by an earlier case.
        t.calls.clear();
        auto status = automation::apply_schedule(on(c.schedule, c.low_space), t.host());
        EXPECT_TRUE(status.active) << status.message;
        EXPECT_EQ(status.scheduler, "systemd");
        std::set<std::string> expected = before;
        for (const auto& unit : c.units) expected.insert("systemd/user/" + unit);
        // Whole sets are compared, so a unit left over from the previous case fails here just as a
        // missing one does.
        EXPECT_EQ(files_below(t.s / "config"), expected);
        ASSERT_FALSE(t.calls.empty());
        // The enable call has to be the last one. Together with the next check this also means
        // that the reload came before it, which systemd needs to see freshly written units.
        EXPECT_EQ(t.calls.back(), c.enable);
        EXPECT_NE(std::find(t.calls.begin(), t.calls.end(), "daemon-reload"), t.calls.end());
        // The status read afterwards agrees.
        auto seen = automation::schedule_status(on(c.schedule, c.low_space), t.host());
        EXPECT_EQ(seen.scheduler, "systemd");
        EXPECT_EQ(seen.written.size(), c.units.size());
    }
    // The timer the last setting dropped was turned off before its file went.
    t.calls.clear();
    // These settings name both timers, but the last case left only the space timer on disk. The
    // expected disable call names that one alone, so turning off has to go by what is there and
    // not by the settings passed in.
    AutoSettings off = on(Schedule::Weekly, true);
    off.enabled = false;
    auto status = automation::apply_schedule(off, t.host());
    EXPECT_FALSE(status.active);
    EXPECT_EQ(files_below(t.s / "config"), before);
    ASSERT_FALSE(t.calls.empty());
    EXPECT_EQ(t.calls.front(), "disable --now klarix-auto-space.timer");
    EXPECT_EQ(automation::schedule_status(off, t.host()).scheduler, "none");
}

TEST(Schedule, UnitsRunTheCliWithTheirTriggers) {
    AutoSettings s = on(Schedule::Monthly, true);
    auto units = automation::systemd_units(s, fs::path("/opt/My Apps/100%/klarix-cli"));
    // The checks below go by position: main timer, main service, space timer, space service. The
    // size is asserted first because a shorter list would be indexed past its end.
    ASSERT_EQ(units.size(), 4u);
    EXPECT_EQ(units[0].name, "klarix-auto.timer");
    // Persistent=true makes systemd catch up on a run that fell due while the machine was off. The
    // line breaks at both ends of the searched text make it match whole lines only.
    EXPECT_NE(units[0].text.find("\nOnCalendar=monthly\nPersistent=true\n"), std::string::npos);
    EXPECT_NE(units[0].text.find("\nWantedBy=timers.target\n"), std::string::npos);
    EXPECT_TRUE(units[0].text.starts_with(automation::written_mark));
    // The path needs quotes for its space, and its percent sign is doubled because systemd reads a
    // single one as the start of a specifier: 100% becomes 100%%.
    EXPECT_NE(units[1].text.find("\nExecStart=\"/opt/My Apps/100%%/klarix-cli\" auto run "
                                 "--scheduled\n"),
              std::string::npos)
        << units[1].text;
    // Makes systemd count exit code 3 as success, so such a run does not leave the service marked
    // as failed.
    EXPECT_NE(units[1].text.find("\nSuccessExitStatus=3\n"), std::string::npos);
    EXPECT_NE(units[2].text.find("\nOnCalendar=hourly\n"), std::string::npos);
    EXPECT_NE(units[3].text.find("auto run --if-low-space\n"), std::string::npos);

    // Without the C++ escapes, the path a"b\c$d becomes a\"b\\c$$d inside quotes: the quote and
    // the backslash get a backslash, and the dollar is doubled so that systemd does not expand a
    // variable.
    EXPECT_EQ(automation::unit_command(fs::path("/a\"b\\c$d"), "x"), "\"/a\\\"b\\\\c$$d\" x");
    // A desktop entry escapes twice, once for the quoted argument and once for the string value,
    // so the dollar ends up behind two backslashes where a unit would double it.
    EXPECT_EQ(automation::desktop_command(fs::path("/a b/c$d"), "x"), "\"/a b/c\\\\$d\" x");
}

// Where no user manager answers, nothing is left written and the login check is offered; taken,
// it writes one autostart entry, which turning off removes again.
TEST(Schedule, WithoutAUserManagerTheLoginCheckStandsIn) {
    StandIn t;
    t.manager_answers = false;
    auto status = automation::apply_schedule(on(Schedule::Weekly, true), t.host());
    EXPECT_FALSE(status.active);
    EXPECT_TRUE(status.login_check_offered);
    EXPECT_NE(status.message.find("No systemd user manager answers here"), std::string::npos)
        << status.message;
    EXPECT_NE(status.message.find("Failed to connect to bus"), std::string::npos);
    // Whatever was written before the manager failed to answer has to be gone again, or units
    // would lie there that nothing has enabled.
    EXPECT_EQ(files_below(t.s / "config"), std::set<std::string>{});

    AutoSettings login = on(Schedule::Weekly, true);
    // The manager still does not answer. This one setting is what turns the refusal above into an
    // active schedule.
    login.login_check = true;
    status = automation::apply_schedule(login, t.host());
    EXPECT_TRUE(status.active) << status.message;
    EXPECT_EQ(status.scheduler, "autostart");
    EXPECT_EQ(files_below(t.s / "config"), std::set<std::string>{"autostart/klarix-auto.desktop"});
    const std::string entry = read_all(t.s / "config/autostart/klarix-auto.desktop");
    // The expected command is built with desktop_command because the scratch path differs from run
    // to run; its escaping is checked on fixed paths in the test above.
    EXPECT_NE(
        entry.find("\nExec=" +
                   automation::desktop_command(t.s / "bin/klarix-cli", "auto run --if-due") + "\n"),
        std::string::npos)
        << entry;

    // The login check stays chosen here, so the entry has to go because of enabled alone.
    login.enabled = false;
    automation::apply_schedule(login, t.host());
    EXPECT_EQ(files_below(t.s / "config"), std::set<std::string>{});
}

// A program path with a line break would add a directive of its own to the unit: refused.
TEST(Schedule, AProgramPathWithALineBreakIsRefused) {
    StandIn t;
    auto host = t.host();
    host.cli = t.s / "bin\nExecStartPre=/bin/rm -rf ~/klarix-cli";
    auto status = automation::apply_schedule(on(Schedule::Weekly, false), host);
    EXPECT_FALSE(status.active);
    EXPECT_NE(status.message.find("line break"), std::string::npos);
    EXPECT_EQ(files_below(t.s / "config"), std::set<std::string>{});
    // The path is refused before systemctl is asked anything, so no half-applied state is left to
    // undo.
    EXPECT_TRUE(t.calls.empty());
}

// A file of one of those names that Klarix did not write is never overwritten or removed.
TEST(Schedule, AFileKlarixDidNotWriteIsLeftAlone) {
    StandIn t;
    t.s.text("config/systemd/user/klarix-auto.timer", "[Timer]\nOnCalendar=yearly\n");
    auto status = automation::apply_schedule(on(Schedule::Weekly, false), t.host());
    EXPECT_FALSE(status.active);
    EXPECT_NE(status.message.find("A file Klarix did not write is in the way"), std::string::npos);
    // Default settings count as turned off, so this call takes the removal path, which must pass
    // over the foreign timer.
    AutoSettings off;
    automation::apply_schedule(off, t.host());
    EXPECT_EQ(read_all(t.s / "config/systemd/user/klarix-auto.timer"),
              "[Timer]\nOnCalendar=yearly\n");
    // Only the timer's name was taken, yet the service must not be written either: one file in the
    // way stops the whole set.
    EXPECT_FALSE(fs::exists(t.s / "config/systemd/user/klarix-auto.service"));
}

TEST(Schedule, TheTaskHasBothTriggersAndGoesWhenTurnedOff) {
    // Plays the Task Scheduler, from task name to its XML. The lambdas below hold it by reference,
    // and the empty string they return means success.
    std::map<std::string, std::string> store;
    automation::ScheduleHost host;
    host.layout = platform::FolderLayout::Windows;
    host.cli = fs::path("C:\\Program Files\\Klarix & Co\\klarix-cli.exe");
    host.register_task = [&](const std::string& name, const std::string& xml) {
        store[name] = xml;
        return std::string();
    };
    host.delete_task = [&](const std::string& name) {
        store.erase(name);
        return std::string();
    };
    host.task_exists = [&](const std::string& name) { return store.count(name) > 0; };
    // A fixed day makes the start boundary in the XML predictable.
    host.today = [] { return std::string("2026-12-15"); };

    auto status = automation::apply_schedule(on(Schedule::Weekly, true), host);
    EXPECT_TRUE(status.active) << status.message;
    // Windows gets one task with both triggers, the weekly one and the hourly repetition, where
    // systemd gets a pair of units for each.
    ASSERT_EQ(store.size(), 1u);
    // This refers into the store's entry, which turning off erases below, so it must not be used
    // after that.
    const std::string& xml = store.begin()->second;
    EXPECT_EQ(store.begin()->first, automation::task_name());
    EXPECT_NE(xml.find("<CalendarTrigger><StartBoundary>2026-12-15T03:00:00</StartBoundary>"
                       "<ScheduleByWeek>"),
              std::string::npos);
    EXPECT_NE(xml.find("<Repetition><Interval>PT1H</Interval></Repetition>"), std::string::npos);
    EXPECT_NE(xml.find("<StartWhenAvailable>true</StartWhenAvailable>"), std::string::npos);
    // The ampersand of the folder name has to arrive as &amp;, or the task's XML would not parse.
    EXPECT_NE(xml.find("<Command>C:\\Program Files\\Klarix &amp; Co\\klarix-cli.exe</Command>"
                       "<Arguments>auto run --if-due</Arguments>"),
              std::string::npos);
    EXPECT_EQ(automation::schedule_status(on(Schedule::Weekly, true), host).scheduler,
              "task_scheduler");

    AutoSettings off;
    automation::apply_schedule(off, host);
    EXPECT_TRUE(store.empty());
    EXPECT_EQ(automation::schedule_status(off, host).scheduler, "none");
}

}  // namespace
}  // namespace klarix
