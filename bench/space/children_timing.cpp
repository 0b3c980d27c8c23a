// Times the first space_children on the root straight after a measurement, in one process and
// through the same command handler the window uses: what the page waits for after the walk.
// With EXPORT_FILE, also the map written there as an ncdu export (space_export) and that file
// opened as the map again (space_import).
//
//   klarix-space-bench FOLDER [EXPORT_FILE]
//
// Prints one JSON line: the summary, the walk's wall-clock seconds and the listing's
// milliseconds (dispatch to reply), and the export's and import's seconds.
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>

#include "commands/handler.hpp"

namespace {

klarix::Reply call(klarix::Handler& handler, const std::string& name, const klarix::Json& args) {
    std::mutex lock;
    std::condition_variable done;
    std::optional<klarix::Reply> reply;
    handler.dispatch(name, args.dump(), std::make_shared<klarix::NullEmitter>(),
                     [&](klarix::Reply r) {
                         std::lock_guard guard(lock);
                         reply = std::move(r);
                         done.notify_all();
                     });
    std::unique_lock guard(lock);
    done.wait(guard, [&] { return reply.has_value(); });
    return *reply;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: klarix-space-bench FOLDER [EXPORT_FILE]\n";
        return 2;
    }
    using clock = std::chrono::steady_clock;
    klarix::Handler handler(klarix::command_table());
    const auto walk_start = clock::now();
    klarix::Reply summary = call(handler, "space_scan_start", {{"path", argv[1]}});
    const auto walk_end = clock::now();
    if (!summary.ok) {
        std::cerr << summary.value.dump() << '\n';
        return 1;
    }
    const auto list_start = clock::now();
    klarix::Reply listing = call(handler, "space_children", {{"node", summary.value["root"]}});
    const auto list_end = clock::now();
    if (!listing.ok) {
        std::cerr << listing.value.dump() << '\n';
        return 1;
    }
    klarix::Json out = klarix::Json::object();
    out["summary"] = summary.value;
    out["walk_s"] = std::chrono::duration<double>(walk_end - walk_start).count();
    out["children_ms"] = std::chrono::duration<double, std::milli>(list_end - list_start).count();
    out["children"] = listing.value["children"].size();
    if (argc == 3) {
        const auto export_start = clock::now();
        klarix::Reply exported = call(handler, "space_export", {{"path", argv[2]}});
        const auto export_end = clock::now();
        klarix::Reply imported = call(handler, "space_import", {{"path", argv[2]}});
        const auto import_end = clock::now();
        if (!exported.ok || !imported.ok) {
            std::cerr << exported.value.dump() << ' ' << imported.value.dump() << '\n';
            return 1;
        }
        out["export_s"] = std::chrono::duration<double>(export_end - export_start).count();
        out["export_bytes"] = exported.value["bytes"];
        out["import_s"] = std::chrono::duration<double>(import_end - export_end).count();
        out["imported_bytes"] = imported.value["bytes"];
    }
    std::cout << out.dump() << '\n';
    return 0;
}
