/*
 * Gets the records of a system scan or clean, either by scanning in this process or by running the
 * elevated program and reading its output. The elevated path turns a Request into arguments,
 * passes on each record as its line arrives, then builds the final SystemAnswer from the complete
 * output. Failures come back as an outcome and a message in that answer.
 */
#include "system/launcher.hpp"

#include "platform/files.hpp"
#include "platform/system_folders.hpp"

namespace klarix::system {

void to_json(Json& j, const SystemAnswer& answer) {
    j = Json::object();
    j["outcome"] = answer.outcome;
    j["message"] = answer.message;
    j["items"] = answer.items;
}

// Uses the same scan_item as the elevated program, with the real system folders since no prefix is
// given. The outcome stays "done" whatever the single records say.
SystemAnswer scan_unelevated() {
    const auto layout = platform::folder_layout();
    SystemPlaces places = system_places(layout, platform::system_folders(), std::nullopt);
    auto files = platform::system_file_system();
    Context context{places, *files, program_runner(places),
                    [] { return platform::system_remover(); }};
    SystemAnswer answer;
    for (const Item& item : items(layout)) answer.items.push_back(Json(scan_item(item, context)));
    return answer;
}

// Must stay in step with parse_request, which reads these arguments back: ids journal and var_tmp
// become clean, journal, var_tmp. A clean without ids yields just "clean", which parse_request
// refuses.
std::vector<std::string> request_args(const Request& request) {
    if (request.action == Action::Scan) return {"scan"};
    std::vector<std::string> args{"clean"};
    args.insert(args.end(), request.ids.begin(), request.ids.end());
    return args;
}

SystemAnswer run_elevated_request(const Request& request, const Elevation& elevate,
                                  const ItemSink& each) {
    SystemAnswer answer;
    // The answer is a JSON array with one record per line: each line's record is handed on as
    // it arrives, and the whole is read again at the end.
    auto on_line = [&](std::string_view line) {
        // Skips the lines holding only the array's brackets.
        if (!line.starts_with('{')) return;
        // Every record but the last ends with the array's comma, which would make the line invalid
        // JSON on its own.
        if (line.ends_with(',')) line.remove_suffix(1);
        // With exceptions off, a bad line gives a discarded value and is passed over.
        Json record = Json::parse(line, nullptr, false);
        if (!record.is_discarded() && record.is_object() && each) each(record);
    };
    platform::ElevatedRun run = elevate(request_args(request), on_line);
    switch (run.outcome) {
        case platform::ElevatedOutcome::Cancelled:
            answer.outcome = "cancelled";
            answer.message = run.message;
            return answer;
        case platform::ElevatedOutcome::Refused:
            answer.outcome = "refused";
            answer.message = run.message;
            return answer;
        case platform::ElevatedOutcome::Failed:
            answer.outcome = "failed";
            answer.message = run.message;
            return answer;
        case platform::ElevatedOutcome::Finished:
            break;
    }
    // Output cut short before the closing bracket fails here, even if some records have already
    // gone to the sink.
    Json items = Json::parse(run.out, nullptr, false);
    if (items.is_discarded() || !items.is_array()) {
        answer.outcome = "failed";
        answer.message = run.message.empty() ? "The system files program gave no answer."
                                             : run.message;
        return answer;
    }
    // Stored before the exit code is looked at, so a failed run still returns the records it
    // reported.
    answer.items = std::move(items);
    if (run.exit_code != 0) {
        answer.outcome = "failed";
        answer.message = run.message;
    }
    return answer;
}

SystemAnswer run_elevated_request(const Request& request, const ItemSink& each) {
    auto program = platform::system_program_path();
    if (!program) {
        SystemAnswer answer;
        answer.outcome = "failed";
        answer.message = "The system files program is not installed.";
        return answer;
    }
    return run_elevated_request(
        request,
        [&](const std::vector<std::string>& args, const platform::LineSink& on_line) {
            return platform::run_elevated(*program, args, on_line);
        },
        each);
}

}  // namespace klarix::system
