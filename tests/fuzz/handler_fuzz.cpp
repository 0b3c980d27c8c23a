// Feeds arbitrary command names and argument text to the handler with every command's declared
// arguments. The bodies are replaced: the point is decoding, and a fuzzer must never shred or
// clean anything. Every input must end in exactly one reply of one of the error forms or a value.
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "commands/handler.hpp"

namespace {

klarix::CommandTable harmless_table() {
    auto table = klarix::command_table();
    for (auto& command : table)
        command.body = [](const klarix::Args&, klarix::Emitter&) {
            return klarix::Reply::success(nullptr);
        };
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static klarix::Handler handler(harmless_table());
    std::string input(reinterpret_cast<const char*>(data), size);
    auto newline = input.find('\n');
    std::string name = newline == std::string::npos ? input : input.substr(0, newline);
    std::string args = newline == std::string::npos ? "{}" : input.substr(newline + 1);

    std::mutex lock;
    std::condition_variable done;
    std::optional<klarix::Reply> reply;
    int replies = 0;
    handler.dispatch(name, args, std::make_shared<klarix::NullEmitter>(), [&](klarix::Reply r) {
        std::lock_guard guard(lock);
        reply = std::move(r);
        ++replies;
        done.notify_all();
    });
    std::unique_lock guard(lock);
    done.wait(guard, [&] { return reply.has_value(); });
    if (replies != 1) std::abort();
    // Errors are texts here (no body runs); a success is the body's null.
    if (reply->ok ? !reply->value.is_null() : !reply->value.is_string()) std::abort();
    (void)klarix::to_compact(reply->value);
    return 0;
}
