#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "automation/auto_settings.hpp"
#include "platform/folders.hpp"
#include "platform/scheduler.hpp"

// Where the unattended run is scheduled: systemd user timers on Linux (or a check at each login
// where no user manager runs), a Task Scheduler task on Windows. Turning automatic cleaning
// off removes exactly what turning it on wrote.
namespace klarix::automation {

using Path = std::filesystem::path;

// Every file Klarix writes starts with this line; only such files are ever removed again.
constexpr const char* written_mark = "# Written by Klarix for automatic cleaning.";

constexpr const char* service_name = "klarix-auto.service";
constexpr const char* timer_name = "klarix-auto.timer";
constexpr const char* space_service_name = "klarix-auto-space.service";
constexpr const char* space_timer_name = "klarix-auto-space.timer";
constexpr const char* autostart_name = "klarix-auto.desktop";

struct NamedText {
    std::string name;
    std::string text;
};

// The systemd user units for these settings: the schedule's timer (Persistent=true) and its
// service, and the hourly free-space timer and its service, as the settings ask for them.
std::vector<NamedText> systemd_units(const AutoSettings& settings, const Path& cli);
// The autostart entry that checks at each login whichever run is due.
std::string autostart_entry(const Path& cli);
// The Task Scheduler 1.2 definition: the schedule's calendar trigger and an hourly trigger for
// the free-space check, "run as soon as possible after a missed start", the user's own rights.
// `start` is the local date the triggers count from ("2026-01-01").
std::string task_xml(const AutoSettings& settings, const Path& cli, const std::string& start);

// The command line text of a program with arguments as systemd's ExecStart= and a desktop
// entry's Exec= read them.
std::string unit_command(const Path& program, const std::string& arguments);
std::string desktop_command(const Path& program, const std::string& arguments);

// What scheduling touches, so tests can give a scratch folder and a stand-in systemctl.
struct ScheduleHost {
    platform::FolderLayout layout = platform::FolderLayout::Freedesktop;
    // $XDG_CONFIG_HOME (Linux): systemd/user/ and autostart/ are below it.
    std::optional<Path> config_home;
    // The klarix-cli the schedule runs.
    std::optional<Path> cli;
    // `systemctl --user ARGS...`.
    std::function<platform::ProgramRun(const std::vector<std::string>& args)> systemctl;
    // Windows: the Task Scheduler (see platform/scheduler.hpp).
    std::function<std::string(const std::string& name, const std::string& xml)> register_task;
    std::function<std::string(const std::string& name)> delete_task;
    std::function<bool(const std::string& name)> task_exists;
    // The local date of today, for the task's start ("2026-12-15").
    std::function<std::string()> today;
};

// The host of the running user, with the klarix-cli beside the running program.
ScheduleHost system_schedule_host();

// How the schedule stands.
struct ScheduleStatus {
    // "systemd", "autostart", "task_scheduler", or "none" when nothing is scheduled.
    std::string scheduler = "none";
    // Whether what the settings ask for is in place.
    bool active = false;
    // Linux: no systemd user manager answered; an autostart entry can stand in (login_check).
    bool login_check_offered = false;
    // For the person: what is scheduled, or why not.
    std::string message;
    // The files written (Linux) or the task's name (Windows).
    std::vector<std::string> written;
};
void to_json(Json& j, const ScheduleStatus& s);

// Puts in place what the settings ask for (when `enabled`), or removes everything Klarix
// wrote (when not). A failure leaves nothing half written.
ScheduleStatus apply_schedule(const AutoSettings& settings, const ScheduleHost& host);
// What is in place now, without changing anything.
ScheduleStatus schedule_status(const AutoSettings& settings, const ScheduleHost& host);

// The task's name for the current user.
std::string task_name();

}  // namespace klarix::automation
