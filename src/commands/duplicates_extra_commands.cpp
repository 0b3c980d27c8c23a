// The Duplicates screen's commands beyond the search itself: the other finds of a folder tree,
// and replacing copies by clones of (or hard links to) the file that stays.
#include "commands/areas.hpp"
#include "commands/home_path.hpp"
#include "duplicates/clone.hpp"
#include "duplicates/finder.hpp"
#include "duplicates/other_finds.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "rules/selection.hpp"

namespace klarix {
namespace {

std::string bad_args(const std::string& command, const std::string& key, const std::string& what) {
    return "invalid args `" + key + "` for command `" + command + "`: " + what;
}

// As the handler words a missing key: `sets` is an array, which ArgType::Object does not take.
std::string missing(const std::string& command, const std::string& key) {
    return bad_args(command, key, "command " + command + " missing required key " + key);
}

// [["path", ...], ...]
std::variant<std::vector<std::vector<std::string>>, std::string> path_sets(const Json& value) {
    if (auto sets = string_sets(value)) return std::move(*sets);
    return bad_args("clone_offers", "sets", "type must be an array of arrays of strings");
}

// [{"kept": path, "copies": [{"path": path, "size": n, "modified": ms}, ...]}, ...]
std::variant<std::vector<duplicates::SharingSet>, std::string> sharing_sets(const Json& value) {
    auto bad = bad_args("replace_copies", "sets",
                        "type must be an array of {kept, copies: [{path, size, modified, id}]}");
    if (!value.is_array()) return bad;
    std::vector<duplicates::SharingSet> sets;
    for (const auto& item : value) {
        if (!item.is_object() || !item.contains("kept") || !item["kept"].is_string() ||
            !item.contains("copies") || !item["copies"].is_array())
            return bad;
        duplicates::SharingSet set;
        set.kept = item["kept"].get<std::string>();
        for (const auto& copy : item["copies"]) {
            if (!copy.is_object() || !copy.contains("path") || !copy["path"].is_string() ||
                !copy.contains("size") || !copy["size"].is_number_unsigned() ||
                !copy.contains("modified") || !copy["modified"].is_number_integer() ||
                !copy.contains("id") || !copy["id"].is_string())
                return bad;
            set.copies.push_back(
                {copy["path"].get<std::string>(), copy["size"].get<std::uint64_t>(),
                 copy["modified"].get<std::int64_t>(), copy["id"].get<std::string>()});
        }
        sets.push_back(std::move(set));
    }
    return sets;
}

}  // namespace

CommandTable duplicates_extra_commands(const std::shared_ptr<Session>& session) {
    return {
        // Empty folders, empty files and broken links under a folder: a walk as long as the
        // duplicate search's, off the window's thread, stopped by duplicates_cancel.
        {"find_other",
         Runs::OffThread,
         {{"dir", ArgType::String}, {"includeCaches", ArgType::Boolean, Presence::Optional}},
         [session](const Args& args, Emitter&) {
             std::string typed = args.string("dir");
             auto folders = platform::user_folders();
             auto dir = expand_home(typed, folders.profile);
             auto status = dir ? platform::item_status(*dir)
                               : platform::OsResult<platform::ItemStatus>(platform::OsError{});
             if (!dir || !platform::is_absolute_path(*dir) || !status ||
                 (status->kind != platform::ItemKind::Folder &&
                  status->kind != platform::ItemKind::Link))
                 return Reply::text_error("No such folder: " + typed);
             auto cancel = session->duplicate_searches.accepted(args.accepted());
             duplicates::OtherFindServices services;
             services.cancel = cancel.get();
             if (!(args.has("includeCaches") && args.boolean("includeCaches")))
                 services.left_out =
                     duplicates::caches_and_trash(folders, platform::folder_layout());
             auto finds = duplicates::find_other(*dir, services);
             if (cancel->load()) return Reply::text_error(duplicates::stopped_text);
             // An empty Music or Pictures folder is the desktop's, not clutter: what the Trash
             // would refuse to take is not offered.
             std::erase_if(finds.empty_folders, [&](const std::string& text) {
                 auto path = platform::path_from_text(text);
                 return !path || rules::move_refusal(*path, folders).has_value();
             });
             return Reply::success(Json(finds));
         },
         [session] { return std::static_pointer_cast<void>(session->duplicate_searches.start()); }},
        // Whether each set's copies can become clones of one another, for the page to offer it.
        {"clone_offers",
         Runs::OffThread,
         {},
         [](const Args& args, Emitter&) {
             if (!args.has("sets")) return Reply::text_error(missing("clone_offers", "sets"));
             auto sets = path_sets(args.object("sets"));
             if (auto* error = std::get_if<std::string>(&sets)) return Reply::text_error(*error);
             return Reply::success(Json(duplicates::clone_offers(std::get<0>(sets))));
         }},
        // Each copy becomes a clone of its set's kept file ("clone"), or a second name of it
        // ("hard_link", which the page offers only after saying that editing one then changes
        // all). Nothing goes to the Trash: every path stays, with the same bytes.
        {"replace_copies",
         Runs::OffThread,
         {{"how", ArgType::String}},
         [](const Args& args, Emitter&) {
             if (!args.has("sets")) return Reply::text_error(missing("replace_copies", "sets"));
             std::string how = args.string("how");
             if (how != "clone" && how != "hard_link")
                 return Reply::text_error(
                     bad_args("replace_copies", "how", "must be \"clone\" or \"hard_link\""));
             auto sets = sharing_sets(args.object("sets"));
             if (auto* error = std::get_if<std::string>(&sets)) return Reply::text_error(*error);
             auto outcome = duplicates::replace_copies(
                 std::get<0>(sets),
                 how == "clone" ? platform::Sharing::Clone : platform::Sharing::HardLink);
             if (auto* error = std::get_if<std::string>(&outcome)) return Reply::text_error(*error);
             return Reply::success(Json(std::get<duplicates::ReplaceResult>(outcome)));
         }},
    };
}

}  // namespace klarix
