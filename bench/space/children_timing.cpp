// Times the first space_children on the root straight after a measurement, in one process and
// through the same command handler the window uses: what the page waits for after the walk.
//
//   klarix-space-bench FOLDER
//
// Prints one JSON line: the summary, the walk's wall-clock seconds and the listing's
// milliseconds (dispatch to reply).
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
    if (argc != 2) {
        std::cerr << "usage: klarix-space-bench FOLDER\n";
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
    std::cout << out.dump() << '\n';
    return 0;
}
