#include "automation/auto_settings.hpp"
#include "automation/schedule.hpp"
#include "automation/unattended.hpp"
#include "commands/areas.hpp"
#include "commands/settings.hpp"
#include "history/history.hpp"

namespace klarix {
namespace {

// What the settings page shows of automatic cleaning: the section, whether the schedule is in
// place, and when it last ran.
Json automatic_reply(const automation::AutoSettings& settings,
                     const automation::ScheduleStatus& schedule) {
    auto folder = settings::system_app_folder();
    auto state = folder ? automation::read_state(*folder) : automation::RunState{};
    auto time = [](std::int64_t t) { return t > 0 ? Json(history::utc_text(t)) : Json(nullptr); };
    Json j = Json::object();
    j["settings"] = settings;
    j["schedule"] = schedule;
    j["last_scheduled"] = time(state.last_scheduled);
    j["last_low_space"] = time(state.last_low_space);
    return j;
}

}  // namespace

CommandTable automation_commands(const std::shared_ptr<Session>& session) {
    return {
        // The History view: the latest runs, newest first, and the space freed per month.
        {"clean_history",
         Runs::OffThread,
         {{"limit", ArgType::Count, Presence::Optional}},
         [](const Args& args, Emitter&) {
             const std::size_t limit = args.has("limit") ? args.count("limit") : 200;
             auto folder = settings::system_app_folder();
             history::Contents contents;
             if (folder) contents = history::Journal(*folder).read();
             return Reply::success(Json(history::overview(contents, limit)));
         }},
        {"automatic_get",
         Runs::OffThread,
         {},
         [session](const Args&, Emitter&) {
             auto settings = automation::read_settings(session->settings.load());
             auto schedule =
                 automation::schedule_status(settings, automation::system_schedule_host());
             return Reply::success(automatic_reply(settings, schedule));
         }},
        // Saves the section and puts the schedule in place (or removes it). A schedule the
        // system cannot keep is no error of the call: the reply says why, and what can stand in.
        {"automatic_set",
         Runs::OffThread,
         {{"automatic", ArgType::Object}},
         [session](const Args& args, Emitter&) {
             const Json& section = args.object("automatic");
             if (auto problem = automation::section_problem(section); !problem.empty())
                 return Reply::text_error(problem);
             Json whole = session->settings.load();
             whole[automation::settings_member] = section;
             auto settings = automation::read_settings(whole);
             if (settings.enabled && !settings.has_trigger())
                 return Reply::text_error(
                     "Automatic cleaning needs a schedule or a free-space threshold.");
             whole[automation::settings_member] = settings;
             auto schedule =
                 automation::apply_schedule(settings, automation::system_schedule_host());
             if (auto error = session->settings.save(whole); !error.empty())
                 return Reply::text_error(error);
             return Reply::success(automatic_reply(settings, schedule));
         }},
    };
}

}  // namespace klarix
