#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/handler.hpp"

namespace klarix::test {

// Dispatches one call through `handler` and waits for its one reply, however it is delivered
// (inline, pooled, off the UI thread).
inline Reply dispatch_and_wait(Handler& handler, const std::string& name, const std::string& args,
                               std::shared_ptr<Emitter> emitter = std::make_shared<NullEmitter>()) {
    std::mutex lock;
    std::condition_variable done;
    std::optional<Reply> reply;
    handler.dispatch(name, args, std::move(emitter), [&](Reply r) {
        std::lock_guard guard(lock);
        reply = std::move(r);
        done.notify_all();
    });
    std::unique_lock guard(lock);
    done.wait(guard, [&] { return reply.has_value(); });
    return std::move(*reply);
}

inline Reply dispatch_and_wait(Handler& handler, const std::string& name, const Json& args) {
    return dispatch_and_wait(handler, name, args.dump());
}

// Runs one command of the application's table through a handler of its own, as a freshly
// started window would.
inline Reply call_command(const std::string& name, const Json& args) {
    Handler handler(command_table());
    return dispatch_and_wait(handler, name, args);
}

// The member names of a JSON object, in order.
inline std::vector<std::string> member_names(const Json& object) {
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
    return names;
}

}  // namespace klarix::test
