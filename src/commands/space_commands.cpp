#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "commands/areas.hpp"
#include "commands/home_path.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "commands/settings.hpp"
#include "core/identity.hpp"
#include "platform/system.hpp"
#include "platform/app_files.hpp"
#include "space/growth.hpp"
#include "space/ncdu.hpp"
#include "space/tree.hpp"

namespace klarix {
namespace {

constexpr const char* space_progress_event = "space://progress";

struct SpaceRun {
    Cancellation::Flag cancel;
    std::uint64_t generation = 0;
};

// The one tree held between calls: a new measurement drops the old one first, so two trees
// never take memory at once.
struct SpaceState {
    std::mutex lock;
    std::shared_ptr<space::Tree> tree;
    Cancellation runs;
    // The measurement started last; only its tree is kept when several run at once.
    std::uint64_t latest = 0;
    // Nodes moved into a Trash inside the measured folder: the folder each came from (listed in
    // the Trash folder the tree holds), or the folder that counts it unlisted (a Trash folder
    // made after the measurement), so that an undo puts them back. Belongs to `tree`.
    struct Moved {
        space::NodeIndex from = space::no_node;
        space::NodeIndex holder = space::no_node;
    };
    std::map<space::NodeIndex, Moved> moved;
    // The tree compared with the last map of its folder. Belongs to `tree`.
    space::Growth growth;
    // Held while the summaries of earlier maps are read and replaced.
    std::mutex history;

    // A new measurement: the older ones are stopped, their trees will not be kept. Called with
    // the lock held.
    std::shared_ptr<SpaceRun> begin() {
        runs.cancel_all();
        return std::make_shared<SpaceRun>(SpaceRun{runs.start(), ++latest});
    }

    std::shared_ptr<space::Tree> current() {
        std::lock_guard guard(lock);
        return tree;
    }
};

Reply no_node_reply() { return Reply::text_error("This item is no longer in the measured folder"); }

Reply imported_reply() {
    return Reply::text_error("This map was opened from a file: its items are shown, not touched.");
}

constexpr std::size_t largest_limit = 50;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The summaries of earlier maps, in the application's own folder.
std::optional<space::SnapshotStore> snapshot_store() {
    auto folder = settings::system_app_folder();
    if (!folder) return std::nullopt;
    return space::SnapshotStore(*folder / "space-history.json");
}

// A path the page sent for a file to read or write: absolute, in the system's own form.
std::optional<platform::Path> file_path(const std::string& text) {
    auto path = platform::path_from_text(text);
    if (!path || !platform::is_absolute_path(*path)) return std::nullopt;
    return path;
}

}  // namespace

CommandTable space_commands() {
    auto state = std::make_shared<SpaceState>();
    return {
        {"space_scan_start",
         Runs::OffThread,
         {{"path", ArgType::String}},
         [state](const Args& args, Emitter& emitter) {
             std::string typed = args.string("path");
             auto folder = expand_home(typed, platform::user_folders().profile);
             if (!folder || !folder->is_absolute())
                 return Reply::text_error("Not a full folder path: " + typed);
             auto status = platform::item_status(*folder);
             if (!status || status->kind != platform::ItemKind::Folder)
                 return Reply::text_error("No such folder: " + typed);
             auto run = std::static_pointer_cast<SpaceRun>(args.accepted());
             {
                 std::lock_guard guard(state->lock);
                 if (!run) run = state->begin();
                 state->tree.reset();
             }
             const auto& cancel = run->cancel;
             space::MeasureOptions options;
             options.cancel = cancel.get();
             options.progress = [&emitter](const space::Progress& progress) {
                 emitter.emit(space_progress_event, Json(progress));
             };
             auto files = platform::system_file_system();
             std::shared_ptr<space::Tree> tree = space::measure(*files, *folder, options);
             if (!tree) return Reply::text_error("No such folder: " + typed);
             Json summary(tree->summary());
             // Compared with the last map of this folder, then kept in its place; a map stopped
             // before its end is compared but not kept, as it lacks what it did not reach. One
             // measurement at a time reads and replaces the file, so none loses another's.
             space::Growth growth;
             if (auto store = snapshot_store()) {
                 std::lock_guard saving(state->history);
                 if (auto before = store->load(tree->summary().path))
                     growth = space::Growth(*tree, std::move(*before));
                 if (!tree->summary().cancelled)
                     store->save(space::summarise(*tree, now_ms()));
             }
             std::lock_guard guard(state->lock);
             // A newer measurement started meanwhile: its folder is the one the page shows, so
             // this tree must not take its place, even when this one ends last.
             if (run->generation != state->latest)
                 return Reply::text_error("A newer measurement replaced this one.");
             state->tree = std::move(tree);
             state->growth = std::move(growth);
             state->moved.clear();
             return Reply::success(std::move(summary));
         },
         [state] {
             std::lock_guard guard(state->lock);
             return std::static_pointer_cast<void>(state->begin());
         }},
        {"space_cancel",
         Runs::Inline,
         {},
         [state](const Args&, Emitter&) {
             state->runs.cancel_all();
             return Reply::success(Json(nullptr));
         }},
        // Sorting a folder of many children the first time it is opened may take a moment: off
        // the window's thread.
        {"space_children",
         Runs::OffThread,
         {{"node", ArgType::Count}},
         [state](const Args& args, Emitter&) {
             std::lock_guard guard(state->lock);
             if (!state->tree) return no_node_reply();
             auto index = state->tree->index_of(args.count("node"));
             if (!index) return no_node_reply();
             space::Listing listing = state->tree->children(*index);
             state->growth.annotate(*state->tree, *index, listing);
             return Reply::success(Json(listing));
         }},
        // The largest files anywhere below a folder of the map.
        {"space_largest",
         Runs::OffThread,
         {{"node", ArgType::Count}},
         [state](const Args& args, Emitter&) {
             std::lock_guard guard(state->lock);
             if (!state->tree) return no_node_reply();
             auto index = state->tree->index_of(args.count("node"));
             if (!index) return no_node_reply();
             return Reply::success(Json(state->tree->largest_files(*index, largest_limit)));
         }},
        // The map as an ncdu export, written whole to the file the user chose.
        {"space_export",
         Runs::OffThread,
         {{"path", ArgType::String}},
         [state](const Args& args, Emitter&) {
             const std::string typed = args.string("path");
             auto path = file_path(typed);
             if (!path) return Reply::text_error("Not a full file path: " + typed);
             if (auto status = platform::item_status(*path);
                 status && status->kind == platform::ItemKind::Folder)
                 return Reply::text_error("A folder has that name: " + typed);
             std::shared_ptr<space::Tree> tree = state->current();
             if (!tree) return Reply::text_error("Measure a folder before exporting its map.");
             const std::string text = space::ncdu_export(
                 *tree, {"klarix", identity::version,
                         std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count()});
             if (auto written = platform::replace_whole_file(*path, text); !written)
                 return Reply::text_error("The map could not be written to " + typed + ": " +
                                          platform::system_error_text(written.error().code));
             Json answer = Json::object();
             answer["path"] = platform::path_text(*path);
             answer["bytes"] = text.size();
             return Reply::success(std::move(answer));
         }},
        // An ncdu export read as the map, its names shown and never acted on.
        {"space_import",
         Runs::OffThread,
         {{"path", ArgType::String}},
         [state](const Args& args, Emitter&) {
             const std::string typed = args.string("path");
             auto path = file_path(typed);
             if (!path) return Reply::text_error("Not a full file path: " + typed);
             auto status = platform::item_status(*path);
             if (!status || status->kind != platform::ItemKind::File)
                 return Reply::text_error("No such file: " + typed);
             const space::ImportLimits limits;
             if (status->size > limits.max_bytes)
                 return Reply::text_error("The file is larger than " +
                                          std::to_string(limits.max_bytes >> 20) +
                                          " MiB, more than a disk map is read from.");
             std::shared_ptr<void> run;
             {
                 // Opening a file is the newest map: a measurement still running gives way.
                 std::lock_guard guard(state->lock);
                 run = state->begin();
             }
             platform::WholeFile read = platform::read_whole_file(*path);
             if (read.status != platform::ReadStatus::Read)
                 return Reply::text_error("The file could not be read: " +
                                          platform::system_error_text(read.error.code));
             space::Imported imported = space::ncdu_import(read.bytes, limits);
             if (auto* error = std::get_if<std::string>(&imported)) return Reply::text_error(*error);
             std::shared_ptr<space::Tree> tree =
                 std::move(std::get<std::unique_ptr<space::Tree>>(imported));
             Json summary(tree->summary());
             std::lock_guard guard(state->lock);
             if (std::static_pointer_cast<SpaceRun>(run)->generation != state->latest)
                 return Reply::text_error("A newer measurement replaced this one.");
             state->tree = std::move(tree);
             state->growth = {};
             state->moved.clear();
             return Reply::success(std::move(summary));
         }},
        // After the page moved a node away (to the Trash): the tree forgets it and answers the
        // new totals, without measuring again. `to` is where the move put it, when the system
        // tells: a Trash inside the measured folder keeps it there, and so its bytes.
        {"space_remove",
         Runs::Inline,
         {{"node", ArgType::Count}, {"to", ArgType::String, Presence::Optional}},
         [state](const Args& args, Emitter&) {
             std::lock_guard guard(state->lock);
             if (!state->tree) return no_node_reply();
             auto& tree = *state->tree;
             if (tree.imported()) return imported_reply();
             auto index = tree.index_of(args.count("node"));
             if (!index) return no_node_reply();
             std::optional<platform::Path> to;
             if (args.has("to")) to = platform::path_from_text(args.string("to"));
             const space::NodeIndex from = tree.node(*index).parent;
             std::optional<space::NodeIndex> trash, holder;
             if (to && !to->empty()) {
                 trash = tree.find(to->parent_path());
                 holder = tree.nearest(to->parent_path());
             }
             if (trash && tree.move(*index, *trash))
                 state->moved[*index] = {from, space::no_node};
             else if (holder && tree.hand_over(*index, *holder))
                 state->moved[*index] = {space::no_node, *holder};
             else if (!tree.remove(*index))
                 return no_node_reply();
             return Reply::success(Json(tree.summary()));
         }},
        // After an undo put a node's files back where they were: the tree counts it there again.
        {"space_put_back",
         Runs::Inline,
         {{"node", ArgType::Count}},
         [state](const Args& args, Emitter&) {
             std::lock_guard guard(state->lock);
             if (!state->tree) return no_node_reply();
             auto& tree = *state->tree;
             if (tree.imported()) return imported_reply();
             const std::uint64_t id = args.count("node");
             const auto index = static_cast<space::NodeIndex>(id & 0xFFFFFFFFu);
             if ((id >> 32) != (tree.id_of(0) >> 32)) return no_node_reply();
             bool back = false;
             if (auto moved = state->moved.find(index); moved != state->moved.end()) {
                 back = moved->second.holder != space::no_node
                            ? tree.take_back(index, moved->second.holder)
                            : tree.move(index, moved->second.from);
                 state->moved.erase(moved);
             } else {
                 back = tree.put_back(index);
             }
             if (!back) return no_node_reply();
             return Reply::success(Json(tree.summary()));
         }},
    };
}

}  // namespace klarix
