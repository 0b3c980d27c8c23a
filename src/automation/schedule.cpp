/*
 * Brings the system's scheduler in line with the settings and reports what is in place. Changes
 * enter through apply_schedule: on Windows it registers or deletes one task built by task_xml;
 * elsewhere it calls linux_off or linux_on, which manage unit files or an autostart entry and
 * drive systemctl. schedule_status only looks. On the Linux side the files are the record: each
 * starts with written_mark, and an existing file without it is left alone. The scheduler is
 * reached through the functions in ScheduleHost, which system_schedule_host fills with the real
 * ones.
 */
#include "automation/schedule.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/app_files.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace klarix::automation {
namespace {

// The words serve twice: as systemd's OnCalendar values and in the sentence describe builds. A
// change of wording for people would therefore change the timers.
const char* calendar_of(Schedule schedule) {
    switch (schedule) {
        case Schedule::Daily:
            return "daily";
        case Schedule::Weekly:
            return "weekly";
        case Schedule::Monthly:
            return "monthly";
        case Schedule::None:
            break;
    }
    return "";
}

// Works character by character into a new string, so the ampersand of an inserted entity is not
// escaped again: "R&D" becomes "R&amp;D".
std::string xml_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Every unit systemd_units can produce. Cleaning up walks this list, so a unit added there and not
// here would stay behind when the feature is turned off.
std::vector<std::string> unit_names() {
    return {timer_name, service_name, space_timer_name, space_service_name};
}

Path units_folder(const Path& config_home) { return config_home / "systemd" / "user"; }
Path autostart_folder(const Path& config_home) { return config_home / "autostart"; }

enum class Found { Missing, Ours, Foreign };

// Whether a file of that name is there, and whether Klarix wrote it.
Found look_at(const Path& file) {
    auto read = platform::read_whole_file(file);
    if (read.status == platform::ReadStatus::Missing) return Found::Missing;
    if (read.status == platform::ReadStatus::Read && read.bytes.starts_with(written_mark))
        return Found::Ours;
    // A file that is there but could not be read counts as foreign too, so that doubt never leads
    // to overwriting or deleting it.
    return Found::Foreign;
}

void remove_if_ours(const Path& file) {
    if (look_at(file) == Found::Ours) platform::delete_file(file);
}

// Folders left empty once Klarix's files are gone (systemd/user, systemd, autostart) go too, so
// that turning off leaves the folder as it was; anything still holding something stays.
void remove_if_empty(const Path& folder) {
    // symlink_status does not follow links, so a folder the user has replaced by a link stays even
    // when its target is empty.
    std::error_code ignored;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(folder, ignored)) &&
        std::filesystem::is_empty(folder, ignored))
        std::filesystem::remove(folder, ignored);
}

// The inner folder goes first: systemd can only be empty once systemd/user is gone.
void remove_empty_folders(const Path& config_home) {
    remove_if_empty(units_folder(config_home));
    remove_if_empty(config_home / "systemd");
    remove_if_empty(autostart_folder(config_home));
}

// Returns an empty string on success and otherwise the sentence to show; callers test for that.
// Makes the parent folders when they are missing.
std::string write_file(const Path& file, const std::string& text) {
    if (auto made = platform::make_folders(file.parent_path()); !made)
        return "The folder " + platform::path_text(file.parent_path()) +
               " could not be made: " + platform::system_error_text(made.error().code);
    auto written = platform::replace_whole_file(file, text);
    if (!written)
        return "The file " + platform::path_text(file) +
               " could not be written: " + platform::system_error_text(written.error().code);
    return {};
}

// Weekly with the low space check gives "Runs weekly, and when free space is low (checked every
// hour, at most once a day)."; with the check alone the sentence starts "Runs when free space is
// low".
std::string describe(const AutoSettings& settings) {
    std::string text;
    if (settings.schedule != Schedule::None)
        text = std::string("Runs ") + calendar_of(settings.schedule);
    if (settings.low_space) {
        text += text.empty() ? "Runs" : ", and";
        text += " when free space is low (checked every hour, at most once a day)";
    }
    return text + ".";
}

// Without a function in the host nothing is run and a default ProgramRun comes back.
platform::ProgramRun systemctl(const ScheduleHost& host, std::vector<std::string> args) {
    if (!host.systemctl) return {};
    return host.systemctl(args);
}

// Drops the line ends at the end of the output, so that it can stand inside a sentence.
std::string run_text(const platform::ProgramRun& run) {
    std::string out = run.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Takes down timers, units and the autostart entry, but only those Klarix wrote. When none of its
// unit files are there, systemctl is not called at all, so this also works on a system without
// systemd.
ScheduleStatus linux_off(const ScheduleHost& host) {
    ScheduleStatus status;
    status.message = "Automatic cleaning is off.";
    if (!host.config_home) return status;
    const Path units = units_folder(*host.config_home);
    std::vector<std::string> timers;
    for (const char* timer : {timer_name, space_timer_name})
        if (look_at(units / timer) == Found::Ours) timers.push_back(timer);
    // The timers are stopped and disabled while their files still exist, because systemctl finds a
    // unit to disable by its file.
    if (!timers.empty()) {
        std::vector<std::string> args{"disable", "--now"};
        args.insert(args.end(), timers.begin(), timers.end());
        systemctl(host, args);
    }
    bool had_units = false;
    for (const auto& name : unit_names()) {
        // Has to look before the next line deletes the file. One own unit is enough to make the
        // reload below necessary, which lets systemd forget the deleted units.
        had_units = had_units || look_at(units / name) == Found::Ours;
        remove_if_ours(units / name);
    }
    if (had_units) systemctl(host, {"daemon-reload"});
    remove_if_ours(autostart_folder(*host.config_home) / autostart_name);
    remove_empty_folders(*host.config_home);
    return status;
}

// Sets up either the login check or the systemd timers, and takes down the other. Each early
// return leaves the status inactive, with a message saying what stood in the way.
ScheduleStatus linux_on(const AutoSettings& settings, const ScheduleHost& host) {
    ScheduleStatus status;
    if (!host.config_home) {
        status.message =
            "This system names no folder for the user's settings, so nothing can be "
            "scheduled.";
        return status;
    }
    if (!host.cli) {
        status.message = "klarix-cli, which the schedule runs, was not found beside Klarix.";
        return status;
    }
    // A line break in the program's path would end the unit's line and start another
    // directive of the path's choosing.
    const std::string cli_text = platform::path_text(*host.cli);
    if (cli_text.find_first_of("\r\n") != std::string::npos) {
        status.message = "klarix-cli lies in a folder whose name holds a line break, which no "
                         "unit file can name safely: " + cli_text;
        return status;
    }
    const Path units = units_folder(*host.config_home);
    const Path autostart = autostart_folder(*host.config_home) / autostart_name;

    if (settings.login_check) {
        // The timers give way to the login check.
        linux_off(host);
        if (look_at(autostart) == Found::Foreign) {
            status.message =
                "A file Klarix did not write is in the way: " + platform::path_text(autostart);
            return status;
        }
        // linux_off may just have removed an empty autostart folder; write_file makes it again.
        if (auto error = write_file(autostart, autostart_entry(*host.cli)); !error.empty()) {
            status.message = error;
            return status;
        }
        status.scheduler = "autostart";
        status.active = true;
        status.written = {platform::path_text(autostart)};
        status.message = describe(settings) +
                         " Without a systemd user manager, Klarix checks "
                         "what is due each time you log in.";
        return status;
    }

    const auto wanted = systemd_units(settings, *host.cli);
    // All wanted names are checked before anything is disabled, deleted or written, so a foreign
    // file in the way leaves the earlier schedule as it was.
    for (const auto& unit : wanted)
        if (look_at(units / unit.name) == Found::Foreign) {
            status.message = "A file Klarix did not write is in the way: " +
                             platform::path_text(units / unit.name);
            return status;
        }
    // What an earlier setting wrote and this one does not want goes first.
    for (const char* timer : {timer_name, space_timer_name}) {
        // When the settings go from weekly with the low space check to the check alone, `wanted`
        // holds only the space timer and its service. The schedule timer is then disabled here,
        // and its two files go in the next loop.
        bool kept = std::any_of(wanted.begin(), wanted.end(),
                                [&](const NamedText& u) { return u.name == timer; });
        if (!kept && look_at(units / timer) == Found::Ours)
            systemctl(host, {"disable", "--now", timer});
    }
    // Comes after the disabling above, which needs the timer's file. The daemon-reload further
    // down makes systemd drop what is deleted here.
    for (const auto& name : unit_names()) {
        bool kept = std::any_of(wanted.begin(), wanted.end(),
                                [&](const NamedText& u) { return u.name == name; });
        if (!kept) remove_if_ours(units / name);
    }
    // The login check must not stay beside the timers, or both would start runs.
    remove_if_ours(autostart);

    // Removes the wanted units again and starts from a fresh status, so nothing set so far is
    // reported as done. `offer` tells the caller to propose the login check: true when systemd is
    // the obstacle, false when a file could not be written, which the login check would not cure.
    auto undo = [&](std::string message, bool offer) {
        for (const auto& unit : wanted) remove_if_ours(units / unit.name);
        remove_empty_folders(*host.config_home);
        status = {};
        status.message = std::move(message);
        status.login_check_offered = offer;
        return status;
    };
    for (const auto& unit : wanted)
        if (auto error = write_file(units / unit.name, unit.text); !error.empty())
            return undo(error, false);

    // systemd does not see new or changed unit files until it reloads, so this must come before
    // enabling. It also serves as the test of whether a user manager answers at all.
    auto reload = systemctl(host, {"daemon-reload"});
    if (!reload.started || reload.exit_code != 0) {
        std::string detail = reload.started ? run_text(reload) : "systemctl could not be started";
        return undo("No systemd user manager answers here (" + detail +
                        "), so no timer can run the clean. Klarix can check what is due each "
                        "time you log in instead.",
                    true);
    }
    // Only the timers are enabled. The services have no [Install] section and are started by their
    // timers.
    std::vector<std::string> enable{"enable", "--now"};
    for (const auto& unit : wanted)
        if (unit.name.ends_with(".timer")) enable.push_back(unit.name);
    auto enabled = systemctl(host, enable);
    if (!enabled.started || enabled.exit_code != 0) {
        systemctl(host, {"daemon-reload"});
        return undo("The timers could not be turned on: " + run_text(enabled), true);
    }
    status.scheduler = "systemd";
    status.active = true;
    for (const auto& unit : wanted)
        status.written.push_back(platform::path_text(units / unit.name));
    status.message = describe(settings);
    return status;
}

}  // namespace

// Quotes the program for ExecStart. systemd replaces % specifiers, so a literal percent sign is
// doubled: /opt/100%/klarix-cli is written as "/opt/100%%/klarix-cli". The arguments are appended
// as they are and must need no quoting. A line break is not handled here; linux_on refuses such a
// path beforehand.
std::string unit_command(const Path& program, const std::string& arguments) {
    std::string quoted = "\"";
    for (char c : platform::path_text(program)) {
        if (c == '\\' || c == '"')
            quoted += {'\\', c};
        else if (c == '%')
            quoted += "%%";
        else if (c == '$')
            quoted += "$$";
        else
            quoted.push_back(c);
    }
    return quoted + "\" " + arguments;
}

std::string desktop_command(const Path& program, const std::string& arguments) {
    // Quoted for the Exec key (backslash before " ` $ \), then escaped as a string value, which
    // doubles every backslash.
    std::string quoted = "\"";
    // A dollar sign is written as two backslashes and the sign: reading the string value leaves
    // one backslash, and reading the quotes leaves the bare sign. A backslash in the path becomes
    // four in the same way. Percent signs are doubled because Exec has field codes that start with
    // one.
    for (char c : platform::path_text(program)) {
        if (c == '"' || c == '`' || c == '$')
            quoted += std::string("\\\\") + c;
        else if (c == '\\')
            quoted += "\\\\\\\\";
        else if (c == '%')
            quoted += "%%";
        else
            quoted.push_back(c);
    }
    return quoted + "\" " + arguments;
}

// Gives a timer and a service for each trigger that is set: none, two or four units. The timers
// have no Unit= line, so systemd starts the service of the same name; the names of a pair may
// differ only in their ending. `enabled` is not looked at here, the callers decide on it.
std::vector<NamedText> systemd_units(const AutoSettings& settings, const Path& cli) {
    std::vector<NamedText> units;
    // The mark has to be the very first text, since look_at compares the start of the file. If it
    // changed, files written earlier would count as foreign.
    const std::string head = std::string(written_mark) + " Turning it off in Klarix removes it.\n";
    auto service = [&](const char* what, const std::string& arguments) {
        return head + "[Unit]\nDescription=Klarix automatic cleaning (" + what +
               ")\n\n[Service]\nType=oneshot\nExecStart=" + unit_command(cli, arguments) +
               "\n# Exit status 3: nothing to do.\nSuccessExitStatus=3\nNice=10\n"
               "IOSchedulingClass=idle\n";
    };
    // Persistent=true makes up for a run missed while the computer was off. The hourly check does
    // without it, as the next one is soon due anyway.
    if (settings.schedule != Schedule::None) {
        units.push_back(
            {timer_name, head + "[Unit]\nDescription=Klarix automatic cleaning, " +
                             calendar_of(settings.schedule) +
                             "\n\n[Timer]\nOnCalendar=" + calendar_of(settings.schedule) +
                             "\nPersistent=true\nRandomizedDelaySec=30min\n\n"
                             "[Install]\nWantedBy=timers.target\n"});
        units.push_back({service_name, service("schedule", "auto run --scheduled")});
    }
    if (settings.low_space) {
        units.push_back(
            {space_timer_name, head + "[Unit]\nDescription=Klarix free space check, hourly\n\n"
                                      "[Timer]\nOnCalendar=hourly\nRandomizedDelaySec=5min\n\n"
                                      "[Install]\nWantedBy=timers.target\n"});
        units.push_back({space_service_name, service("low space", "auto run --if-low-space")});
    }
    return units;
}

// Starts with the mark for look_at, as the units do. It runs `--if-due` where the units name one
// trigger each, because this single entry stands in for both timers.
std::string autostart_entry(const Path& cli) {
    return std::string(written_mark) +
           "\n[Desktop Entry]\nType=Application\nName=Klarix automatic cleaning\n"
           "Comment=Cleans caches when a clean is due\nExec=" +
           desktop_command(cli, "auto run --if-due") +
           "\nNoDisplay=true\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

// `start` is a date such as 2026-01-01 and goes into the XML unescaped. The boundary then reads
// 2026-01-01T03:00:00, which has no zone and so means local time: runs are at three in the
// morning, weekly ones on Sunday, monthly ones on the first. With no trigger set the list would be
// empty; apply_schedule rules that out.
std::string task_xml(const AutoSettings& settings, const Path& cli, const std::string& start) {
    std::string triggers;
    const std::string boundary = "<StartBoundary>" + start + "T03:00:00</StartBoundary>";
    switch (settings.schedule) {
        case Schedule::Daily:
            triggers += "<CalendarTrigger>" + boundary +
                        "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>"
                        "</CalendarTrigger>";
            break;
        case Schedule::Weekly:
            triggers += "<CalendarTrigger>" + boundary +
                        "<ScheduleByWeek><DaysOfWeek><Sunday/></DaysOfWeek>"
                        "<WeeksInterval>1</WeeksInterval></ScheduleByWeek></CalendarTrigger>";
            break;
        case Schedule::Monthly:
            triggers += "<CalendarTrigger>" + boundary +
                        "<ScheduleByMonth><DaysOfMonth><Day>1</Day></DaysOfMonth><Months>"
                        "<January/><February/><March/><April/><May/><June/><July/><August/>"
                        "<September/><October/><November/><December/></Months>"
                        "</ScheduleByMonth></CalendarTrigger>";
            break;
        case Schedule::None:
            break;
    }
    // The repetition has an interval but no duration, so it goes on without end. Starting at
    // midnight puts the checks on the full hour.
    if (settings.low_space)
        triggers += "<TimeTrigger><Repetition><Interval>PT1H</Interval></Repetition>" +
                    std::string("<StartBoundary>") + start +
                    "T00:00:00</StartBoundary></TimeTrigger>";
    // One action for both triggers: the run itself looks at which of the two is due.
    return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
           "<Task version=\"1.2\" "
           "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
           "<RegistrationInfo><Author>Klarix</Author><Description>Klarix automatic cleaning. "
           "Turning it off in Klarix removes this task.</Description></RegistrationInfo>\n"
           "<Triggers>" +
           triggers +
           "</Triggers>\n"
           "<Principals><Principal id=\"Author\"><LogonType>InteractiveToken</LogonType>"
           "<RunLevel>LeastPrivilege</RunLevel></Principal></Principals>\n"
           "<Settings><StartWhenAvailable>true</StartWhenAvailable>"
           "<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"
           "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"
           "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"
           "<ExecutionTimeLimit>PT2H</ExecutionTimeLimit><Priority>7</Priority>"
           "<Enabled>true</Enabled></Settings>\n"
           "<Actions Context=\"Author\"><Exec><Command>" +
           xml_escaped(platform::path_text(cli)) +
           "</Command><Arguments>auto run --if-due</Arguments></Exec></Actions>\n"
           "</Task>\n";
}

// The user name keeps the tasks of several accounts on one computer apart. Registering, deleting
// and looking up all depend on getting the same name here; without USERNAME it is the plain text.
std::string task_name() {
    const char* user = std::getenv("USERNAME");
    std::string name = "Klarix automatic cleaning";
    if (user != nullptr && *user != '\0') name += std::string(" (") + user + ")";
    return name;
}

void to_json(Json& j, const ScheduleStatus& s) {
    j = Json::object();
    j["scheduler"] = s.scheduler;
    j["active"] = s.active;
    j["login_check_offered"] = s.login_check_offered;
    j["message"] = s.message;
    j["written"] = s.written;
}

// Fills the host with the real system. Tests or other callers can pass a ScheduleHost of their own
// to the functions below, which check most of its members for being empty.
ScheduleHost system_schedule_host() {
    ScheduleHost host;
    host.layout = platform::folder_layout();
    host.config_home = platform::user_folders().roaming_app_data;
    if (auto program = platform::running_program()) {
        const char* name =
            host.layout == platform::FolderLayout::Windows ? "klarix-cli.exe" : "klarix-cli";
        Path cli = program->parent_path() / name;
        // Set only when the program is really there. Otherwise `cli` stays empty, and turning the
        // schedule on ends with a message instead of a task or unit that starts nothing.
        if (platform::item_status(cli)) host.cli = cli;
    }
    // `--user` addresses the user's own manager, which reads the units under the configuration
    // folder and needs no administrator rights.
    host.systemctl = [](const std::vector<std::string>& args) {
        std::vector<std::string> argv{"systemctl", "--user"};
        argv.insert(argv.end(), args.begin(), args.end());
        return platform::run_and_wait(argv);
    };
    host.register_task = platform::register_task;
    host.delete_task = platform::delete_task;
    host.task_exists = platform::task_exists;
    host.today = [] {
        std::time_t now = std::time(nullptr);
        // The preset date stands when the local time cannot be worked out, so task_xml still gets
        // a valid start. A date in this format takes 10 characters and the closing zero.
        char text[16] = "2026-01-01";
        if (const std::tm* local = std::localtime(&now))
            std::strftime(text, sizeof text, "%Y-%m-%d", local);
        return std::string(text);
    };
    return host;
}

// Being enabled without any trigger counts as off, and what was set up before is then removed. In
// the status, `active` becomes true only after every step has succeeded.
ScheduleStatus apply_schedule(const AutoSettings& settings, const ScheduleHost& host) {
    if (host.layout == platform::FolderLayout::Windows) {
        ScheduleStatus status;
        const std::string name = task_name();
        if (!settings.enabled || !settings.has_trigger()) {
            // delete_task returns an error text, and an empty one leaves room for the usual
            // message.
            if (host.delete_task) status.message = host.delete_task(name);
            if (status.message.empty()) status.message = "Automatic cleaning is off.";
            return status;
        }
        if (!host.cli) {
            status.message = "klarix-cli.exe, which the task runs, was not found beside Klarix.";
            return status;
        }
        const std::string start = host.today ? host.today() : "2026-01-01";
        // A host without register_task is treated like a failed registration, so both end in the
        // same return below.
        std::string error = host.register_task
                                ? host.register_task(name, task_xml(settings, *host.cli, start))
                                : "There is no Task Scheduler here.";
        if (!error.empty()) {
            status.message = error;
            return status;
        }
        status.scheduler = "task_scheduler";
        status.active = true;
        status.written = {name};
        status.message = describe(settings);
        return status;
    }
    if (!settings.enabled || !settings.has_trigger()) return linux_off(host);
    return linux_on(settings, host);
}

// Changes nothing and does not ask systemd: on Linux it goes by the files alone. `active`
// therefore means that files are in place and the settings are on, not that a timer was seen
// running.
ScheduleStatus schedule_status(const AutoSettings& settings, const ScheduleHost& host) {
    ScheduleStatus status;
    status.message = "Automatic cleaning is off.";
    if (host.layout == platform::FolderLayout::Windows) {
        const std::string name = task_name();
        if (host.task_exists && host.task_exists(name)) {
            status.scheduler = "task_scheduler";
            status.written = {name};
            status.active = settings.enabled;
            status.message = settings.enabled ? describe(settings)
                                              : "A task is still registered though automatic "
                                                "cleaning is off.";
        }
        return status;
    }
    if (!host.config_home) return status;
    const Path units = units_folder(*host.config_home);
    const Path autostart = autostart_folder(*host.config_home) / autostart_name;
    if (look_at(autostart) == Found::Ours) {
        status.scheduler = "autostart";
        status.written.push_back(platform::path_text(autostart));
    }
    // When unit files and an autostart entry are both found, the scheduler is reported as
    // "systemd", while `written` lists all of them.
    for (const auto& name : unit_names())
        if (look_at(units / name) == Found::Ours) {
            status.scheduler = "systemd";
            status.written.push_back(platform::path_text(units / name));
        }
    // "none" is what a fresh status holds, so neither an entry nor a unit of Klarix's was found.
    if (status.scheduler == "none") {
        if (settings.enabled)
            status.message = "Automatic cleaning is on, but nothing is scheduled.";
        return status;
    }
    status.active = settings.enabled;
    status.message = settings.enabled ? describe(settings)
                                      : "Files for automatic cleaning are still in place though "
                                        "it is off.";
    return status;
}

}  // namespace klarix::automation
