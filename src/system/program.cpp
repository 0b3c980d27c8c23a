/*
 * Turns command arguments into a checked request and answers it with a JSON array, one item at a
 * time. The whole request is validated before the first item is touched, so one bad id stops a
 * clean entirely. The line layout of the output is a contract with the launcher, which reads it
 * while the program runs.
 */
#include "system/program.hpp"

#include <algorithm>
#include <ostream>
#include <set>

#include "platform/system.hpp"

namespace klarix::system {
namespace {

// An argument as it may appear in a refusal: printable ASCII only, and not too long to read.
std::string shown(std::string_view arg) {
    // Bytes outside printable ASCII become "?" whether char is signed or not: as signed they are
    // negative and fail the first test, as unsigned they fail the second. A 70-byte argument shows
    // 64 characters, then "...".
    std::string text;
    for (char c : arg.substr(0, 64)) text += (c >= 0x20 && c < 0x7f) ? c : '?';
    if (arg.size() > 64) text += "...";
    return "\"" + text + "\"";
}

}  // namespace

std::variant<Request, std::string> parse_request(const std::vector<std::string>& args,
                                                 platform::FolderLayout layout) {
    const auto& table = items(layout);
    // Counted before any argument is read: no request can name more than every item once.
    if (args.size() > table.size() + 1) return std::string("Too many arguments.");
    if (args.empty()) return std::string("Say scan or clean.");
    Request request;
    if (args[0] == "scan") {
        if (args.size() != 1) return std::string("scan takes no arguments.");
        request.action = Action::Scan;
        return request;
    }
    if (args[0] != "clean") return "Unknown request " + shown(args[0]) + ".";
    request.action = Action::Clean;
    if (args.size() == 1) return std::string("Name at least one item to clean.");
    // The views point into args, which outlives the set.
    std::set<std::string_view> seen;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& id = args[i];
        if (find_item(layout, id) == nullptr) return "Unknown item " + shown(id) + ".";
        if (!seen.insert(id).second) return "Item " + shown(id) + " named twice.";
        request.ids.push_back(id);
    }
    return request;
}

// A scan follows table order, a clean the order of the ids given. Returns 0, or 1 when the output
// stream failed; an item's own trouble does not change the code.
int answer_request(const Request& request, const Context& context, std::ostream& out) {
    std::vector<const Item*> chosen;
    if (request.action == Action::Scan) {
        for (const Item& item : items(context.places.layout)) chosen.push_back(&item);
    } else {
        for (const auto& id : request.ids)
            if (const Item* item = find_item(context.places.layout, id)) chosen.push_back(item);
    }
    out << "[\n" << std::flush;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        Json record = request.action == Action::Scan ? Json(scan_item(*chosen[i], context))
                                                     : Json(clean_item(*chosen[i], context));
        // Each record is flushed once its item is done, so the reader can follow progress. Two
        // items give "[", a record with a comma, a record without, and "]".
        out << to_compact(record) << (i + 1 < chosen.size() ? ",\n" : "\n") << std::flush;
    }
    out << "]\n" << std::flush;
    return out.good() ? 0 : 1;
}

// Returns 2 for a refused request, with the reason on err and nothing on out; otherwise the code
// of answer_request.
int run_system_program(const std::vector<std::string>& args, const std::optional<Path>& prefix,
                       std::ostream& out, std::ostream& err) {
    const auto layout = platform::folder_layout();
    // Parsed before places, tools or a remover are set up.
    auto parsed = parse_request(args, layout);
    if (auto* refusal = std::get_if<std::string>(&parsed)) {
        err << "klarix-system: " << *refusal << '\n' << system_usage << '\n';
        return 2;
    }
    SystemPlaces places = system_places(layout, platform::system_folders(), prefix);
    auto files = platform::system_file_system();
    Context context{places, *files, program_runner(places),
                    [] { return platform::system_remover_for(platform::Owners::Anyone); }};
    return answer_request(std::get<Request>(parsed), context, out);
}

}  // namespace klarix::system
