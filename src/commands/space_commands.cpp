#include <map>
#include <memory>
#include <mutex>

#include "commands/areas.hpp"
#include "commands/home_path.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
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
             std::lock_guard guard(state->lock);
             // A newer measurement started meanwhile: its folder is the one the page shows, so
             // this tree must not take its place, even when this one ends last.
             if (run->generation != state->latest)
                 return Reply::text_error("A newer measurement replaced this one.");
             state->tree = std::move(tree);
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
             return Reply::success(Json(state->tree->children(*index)));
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
