/*
 * Turns an argument list into either a subcommand run or one command sent through a Handler, and
 * maps the outcome to an exit status. The reply comes through the respond callback, on whatever
 * thread calls it, so run() sleeps on a condition variable until one is stored. Events go to the
 * error stream meanwhile, which leaves the output stream to the reply alone.
 */
#include "cli/cli.hpp"

#include <condition_variable>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>

#include "commands/handler.hpp"

namespace klarix::cli {
namespace {

constexpr const char* usage =
    "usage: klarix-cli COMMAND [JSON-ARGS]\n"
    "  Runs one Klarix command and prints its reply as JSON.\n"
    "  JSON-ARGS is one JSON object (default {}); '-' reads it from standard input.\n"
    "  klarix-cli --help lists the subcommands (scan, clean, list, undo, history, auto).\n";

// Writes each event as one JSON line on the error stream, in the order of emission.
class LineEmitter final : public Emitter {
public:
    explicit LineEmitter(std::ostream& err) : m_err(err) {}
    void emit(const std::string& name, const Json& payload) override {
        Json line = Json::object();
        line["event"] = name;
        line["payload"] = payload;
        // Held across the write, so that lines emitted by two threads cannot mix.
        std::lock_guard lock(m_lock);
        m_err << to_compact(line) << '\n' << std::flush;
    }

private:
    std::mutex m_lock;
    std::ostream& m_err;
};

}  // namespace

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, const Terminal& terminal) {
    if (!args.empty() && is_subcommand(args[0]))
        return run_subcommand(args, in, out, err, terminal);
    if (args.empty() || args.size() > 2 || args[0].empty()) {
        err << usage;
        return 2;
    }
    std::string args_text = args.size() == 2 ? args[1] : "{}";
    if (args_text == "-") args_text.assign(std::istreambuf_iterator<char>(in), {});
    auto read = parse_args(args_text);
    if (auto* problem = std::get_if<std::string>(&read)) {
        err << "klarix-cli: " << *problem << '\n' << usage;
        return 2;
    }
    Json parsed = std::move(std::get<Json>(read));

    Handler handler(command_table());
    std::mutex lock;
    std::condition_variable done;
    std::optional<Reply> reply;
    auto emitter = std::make_shared<LineEmitter>(err);
    auto respond = [&](Reply r) {
        std::lock_guard guard(lock);
        reply = std::move(r);
        done.notify_all();
    };
    if (!handler.handle(args[0], std::move(parsed), emitter, respond))
        respond(Reply::text_error(Handler::not_found_text(args[0])));

    // Taken only now: respond() locks the same mutex and may run inside handle() or just above,
    // and a reply stored that early is seen by the predicate without any waiting.
    std::unique_lock guard(lock);
    done.wait(guard, [&] { return reply.has_value(); });
    out << to_compact(reply->value) << '\n' << std::flush;
    // Moves the reply into an object that is never freed, which skips tearing down a large tree
    // just before the process ends. Only the value is moved, so ok can still be read.
    if (terminal.ends_after) static_cast<void>(new Json(std::move(reply->value)));
    return reply->ok ? 0 : 1;
}

}  // namespace klarix::cli
