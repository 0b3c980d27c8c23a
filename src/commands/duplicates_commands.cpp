#include <chrono>
#include <optional>

#include "commands/areas.hpp"
#include "commands/home_path.hpp"
#include "commands/settings.hpp"
#include "duplicates/finder.hpp"
#include "duplicates/hash_cache.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/walk.hpp"
#include "rules/selection.hpp"

namespace klarix {
namespace {

// The settings member that remembers, per searched folder (as the search expanded it), the
// folders the person marked as holding the originals.
constexpr const char* originals_member = "duplicate_originals";

std::int64_t days_since_1970() {
    using namespace std::chrono;
    return duration_cast<days>(system_clock::now().time_since_epoch()).count();
}

// The folders remembered for `dir`: only texts of absolute paths count, whatever the file holds.
std::vector<std::string> remembered_originals(settings::Store& store, const std::string& dir) {
    std::vector<std::string> out;
    const Json all = store.load();
    auto member = all.find(originals_member);
    if (member == all.end() || !member->is_object()) return out;
    auto list = member->find(dir);
    if (list == member->end() || !list->is_array()) return out;
    for (const auto& item : *list) {
        if (!item.is_string()) continue;
        auto path = platform::path_from_text(item.get<std::string>());
        if (path && platform::is_absolute_path(*path)) out.push_back(item.get<std::string>());
    }
    return out;
}

void remember_originals(settings::Store& store, const std::string& dir,
                        const std::vector<std::string>& originals) {
    Json all = store.load();
    Json& member = all[originals_member];
    if (!member.is_object()) member = Json::object();
    if (originals.empty()) {
        if (!member.contains(dir)) return;
        member.erase(dir);
    } else {
        if (member.contains(dir) && member[dir] == Json(originals)) return;
        member[dir] = originals;
    }
    // The choice is a convenience: a settings file that cannot be written does not stop the
    // search.
    (void)store.save(all);
}

// The folders a search of the home leaves out unless asked for: the system's caches, the Trash,
// Klarix's own folder and the cleaning catalogue's caches.
std::vector<std::filesystem::path> left_out_folders(const platform::UserFolders& folders) {
    const auto layout = platform::folder_layout();
    auto out = duplicates::caches_and_trash(folders, layout);
    auto files = platform::system_file_system();
    const auto caches =
        duplicates::catalogue_caches(rules::build_categories({folders, *files, layout}));
    out.insert(out.end(), caches.begin(), caches.end());
    return out;
}

Reply find_duplicates(Session& session, const Args& args, Emitter& emitter) {
    // A text that names no folder finds no sets, as a folder that cannot be listed.
    std::string typed = args.string("dir");
    auto folders = platform::user_folders();
    auto dir = expand_home(typed, folders.profile);
    if (!dir) return Reply::success(Json::array());
    // A folder that is not there is said to be missing, not searched and found empty.
    // (A link is left to the finder, which follows the folder it was given.)
    auto status = platform::item_status(*dir);
    if (!status ||
        (status->kind != platform::ItemKind::Folder && status->kind != platform::ItemKind::Link))
        return Reply::text_error("No such folder: " + typed);
    duplicates::FinderServices services;
    if (args.has("originals")) {
        std::vector<std::string> kept;
        for (const auto& text : args.string_list("originals")) {
            auto original = expand_home(text, folders.profile);
            if (!original || !platform::is_absolute_path(*original))
                return Reply::text_error("Not an absolute path: " + text);
            services.originals.push_back(*original);
            kept.push_back(platform::path_text(*original));
        }
        remember_originals(session.settings, platform::path_text(*dir), kept);
    }
    auto cancel = session.duplicate_searches.accepted(args.accepted());
    services.cancel = cancel.get();
    services.paused = &session.duplicate_search_paused;
    // Copies in caches and the Trash are the programs' and the Trash's own business: the
    // person chooses between them only when asking for them.
    if (!(args.has("includeCaches") && args.boolean("includeCaches")))
        services.left_out = left_out_folders(folders);
    services.progress = [&emitter](const duplicates::SearchProgress& progress) {
        try {
            emitter.emit(duplicates::progress_event, Json(progress));
        } catch (...) {
            // A listener that cannot be told must not stop the search.
        }
    };
    // What earlier searches read is kept beside the settings; without that folder every file
    // is read, as it always could be.
    std::optional<duplicates::HashCache> cache;
    services.load_cache = [&cache, block = services.first_block] {
        auto app_folder = settings::system_app_folder();
        cache.emplace(app_folder
                          ? duplicates::HashCache::load(*app_folder, block, days_since_1970())
                          : duplicates::HashCache(block, days_since_1970()));
        return &*cache;
    };
    auto groups = duplicates::find_duplicates(*dir, services);
    // What a stopped search read is sound and kept; only its answer is partial.
    if (cache) (void)cache->save();
    // What a stopped search found is partial: a set may lack copies it never read.
    if (cancel->load()) return Reply::text_error(duplicates::stopped_text);
    return Reply::success(duplicates::answer_json(std::move(groups), services.workers));
}

// Holds or releases the search under way.
Command pause_command(const std::shared_ptr<Session>& session, const char* name, bool paused) {
    return {name, Runs::Inline, {}, [session, paused](const Args&, Emitter&) {
                session->duplicate_search_paused = paused;
                return Reply::success(nullptr);
            }};
}

}  // namespace

CommandTable duplicates_commands(const std::shared_ptr<Session>& session) {
    return {
        // A search of a large tree takes long: it runs off the window's thread, with the reply
        // forms of a synchronous command, reports how far it has come, can be held and stopped.
        {"find_duplicates",
         Runs::OffThread,
         {{"dir", ArgType::String},
          {"includeCaches", ArgType::Boolean, Presence::Optional},
          {"originals", ArgType::StringList, Presence::Optional}},
         [session](const Args& args, Emitter& emitter) {
             return find_duplicates(*session, args, emitter);
         },
         // Unheld from the moment it arrives: a pause sent right after the start holds it.
         [session] {
             session->duplicate_search_paused = false;
             return std::static_pointer_cast<void>(session->duplicate_searches.start());
         }},
        {"duplicates_cancel",
         Runs::Inline,
         {},
         [session](const Args&, Emitter&) {
             session->duplicate_searches.cancel_all();
             return Reply::success(nullptr);
         }},
        pause_command(session, "duplicates_pause", true),
        pause_command(session, "duplicates_resume", false),
        // The folders of originals last used in a search of `dir`.
        {"duplicates_originals",
         Runs::Inline,
         {{"dir", ArgType::String}},
         [session](const Args& args, Emitter&) {
             auto dir = expand_home(args.string("dir"), platform::user_folders().profile);
             if (!dir) return Reply::success(Json::array());
             return Reply::success(
                 Json(remembered_originals(session->settings, platform::path_text(*dir))));
         }},
    };
}

}  // namespace klarix
