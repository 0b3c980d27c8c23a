#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commands/handler.hpp"

namespace klarix::test {

// Runs one command of the application's table through the handler the window uses, and waits
// for its one reply however it is delivered (inline, pooled, off the UI thread).
inline Reply call_command(const std::string& name, const Json& args) {
    Handler handler(command_table());
    std::mutex lock;
    std::condition_variable done;
    std::optional<Reply> reply;
    handler.dispatch(name, args.dump(), std::make_shared<NullEmitter>(), [&](Reply r) {
        std::lock_guard guard(lock);
        reply = std::move(r);
        done.notify_all();
    });
    std::unique_lock guard(lock);
    done.wait(guard, [&] { return reply.has_value(); });
    return *reply;
}

// The member names of a JSON object, in order.
inline std::vector<std::string> member_names(const Json& object) {
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
    return names;
}

}  // namespace klarix::test
