#include "commands/areas.hpp"
#include "platform/folders.hpp"
#include "system/launcher.hpp"

namespace klarix {
namespace {

constexpr const char* progress_event = "system://progress";

// Reports each item as the elevated program finishes it: the item's record and how many are
// done of how many.
system::ItemSink progress_to(Emitter& emitter, std::size_t total) {
    auto done = std::make_shared<std::size_t>(0);
    return [&emitter, total, done](const Json& record) {
        Json payload = Json::object();
        payload["done"] = ++*done;
        payload["total"] = total;
        payload["item"] = record;
        emitter.emit(progress_event, payload);
    };
}

}  // namespace

CommandTable system_commands() {
    return {
        // Measures the system's items; as the user (what is readable), or with `elevated` through
        // the administrator's step.
        {"system_scan",
         Runs::Async,
         {{"elevated", ArgType::Boolean, Presence::Optional}},
         [](const Args& args, Emitter& emitter) {
             if (!args.has("elevated") || !args.boolean("elevated"))
                 return Reply::success(Json(system::scan_unelevated()));
             system::Request request;
             auto total = system::items(platform::folder_layout()).size();
             return Reply::success(
                 Json(system::run_elevated_request(request, progress_to(emitter, total))));
         }},
        // Cleans the named items through the administrator's step. The ids are checked as the
        // elevated program checks them before anyone is asked.
        {"system_clean",
         Runs::Async,
         {{"ids", ArgType::StringList}},
         [](const Args& args, Emitter& emitter) {
             std::vector<std::string> words{"clean"};
             auto ids = args.string_list("ids");
             words.insert(words.end(), ids.begin(), ids.end());
             auto parsed = system::parse_request(words, platform::folder_layout());
             if (auto* refusal = std::get_if<std::string>(&parsed))
                 return Reply::error(AppError{"other", *refusal});
             return Reply::success(Json(system::run_elevated_request(
                 std::get<system::Request>(parsed), progress_to(emitter, ids.size()))));
         }},
    };
}

}  // namespace klarix
