#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "commands/command.hpp"
#include "commands/pool.hpp"

namespace klarix {

using Responder = std::function<void(Reply)>;

// The one command handler behind every transport (the window's bridge, the loopback host and
// klarix-cli): name matching, argument checks, inline or pooled execution, one reply per call.
class Handler {
public:
    explicit Handler(CommandTable table);

    // Dispatches one call. Returns false when no command has that name; the caller then answers
    // with not_found_text(). Otherwise `respond` is called exactly once, possibly later and from
    // a pool thread.
    bool handle(const std::string& name, Json args, std::shared_ptr<Emitter> emitter,
                Responder respond);

    // Like handle(), but answers an unknown name itself and accepts the arguments as JSON text.
    // Anything that is not a JSON object is answered with a bridge error; nothing throws.
    void dispatch(const std::string& name, const std::string& args_json,
                  std::shared_ptr<Emitter> emitter, Responder respond);

    static std::string not_found_text(const std::string& name) {
        return "Command " + name + " not found";
    }
    // The bridge error for arguments that are not one JSON object; `detail` says what they are.
    static std::string bad_args_text(const std::string& name, const std::string& detail) {
        return "invalid args for command `" + name + "`: " + detail;
    }

private:
    CommandTable m_table;
    std::unique_ptr<BlockingPool> m_pool;
};

// Checks `args` against the declared keys in order; returns the bridge error text of the first
// failure, or an empty string when all are present with the right types.
std::string check_args(const Command& command, const Json& args);

// What is wrong with arguments that are not one JSON object.
inline constexpr const char* args_not_object_text = "the arguments must be one JSON object";

// Reads the arguments of a call from JSON text: the object, or what is wrong with the text
// ("the arguments are not valid UTF-8 JSON: " and the decoder's description, or
// args_not_object_text).
std::variant<Json, std::string> parse_args(std::string_view text);

// Every command of the application, in one table.
CommandTable command_table();

}  // namespace klarix
