#include "commands/handler.hpp"

#include <exception>
#include <string_view>

namespace klarix {
namespace {

bool has_type(const Json& value, ArgType type) {
    switch (type) {
        case ArgType::String:
            return value.is_string();
        case ArgType::Boolean:
            return value.is_boolean();
        case ArgType::StringList:
            if (!value.is_array()) return false;
            for (const auto& item : value)
                if (!item.is_string()) return false;
            return true;
        case ArgType::Count:
            return value.is_number_unsigned();
        case ArgType::Object:
            return value.is_object();
    }
    return false;
}

// The decoder's own description of why a value does not fit, without nlohmann's
// "[json.exception.type_error.302] " prefix.
std::string mismatch_text(const Json& value, ArgType type) {
    try {
        switch (type) {
            case ArgType::String:
                (void)value.get<std::string>();
                break;
            case ArgType::Boolean:
                (void)value.get<bool>();
                break;
            case ArgType::StringList:
                (void)value.get<std::vector<std::string>>();
                break;
            case ArgType::Count:
                // The decoder converts any number; negative and fractional ones are worded
                // here in its manner.
                if (!value.is_number()) (void)value.get<std::uint64_t>();
                return "type must be a whole number from 0 up, but is " + value.dump();
            case ArgType::Object:
                // In the decoder's own words for a type that does not fit.
                return "type must be object, but is " + std::string(value.type_name());
        }
    } catch (const Json::exception& e) {
        std::string_view text = e.what();
        if (auto end = text.find("] "); text.starts_with("[json.exception") && end != text.npos)
            text.remove_prefix(end + 2);
        return std::string(text);
    }
    return "invalid type";
}

// The decoder's message without its "[json.exception...] " prefix and without the bytes it
// last read, which are the invalid text itself.
std::string parse_error_text(std::string_view text) {
    if (auto end = text.find("] "); text.starts_with("[json.exception") && end != text.npos)
        text.remove_prefix(end + 2);
    if (auto last = text.find("; last read: "); last != text.npos) text = text.substr(0, last);
    return std::string(text);
}

std::string failure_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "the task ended with an unknown exception";
    }
}

}  // namespace

std::string check_args(const Command& command, const Json& args) {
    auto arg_error = [&](const std::string& key, const std::string& detail) {
        return "invalid args `" + key + "` for command `" + command.name + "`: " + detail;
    };
    for (const auto& spec : command.args) {
        auto it = args.find(spec.key);
        if (it == args.end() && spec.presence == Presence::Optional) continue;
        if (it == args.end())
            return arg_error(spec.key,
                             "command " + command.name + " missing required key " + spec.key);
        if (!has_type(*it, spec.type)) return arg_error(spec.key, mismatch_text(*it, spec.type));
    }
    return {};
}

std::variant<Json, std::string> parse_args(std::string_view text) {
    Json args;
    try {
        args = Json::parse(text);
    } catch (const Json::parse_error& e) {
        return "the arguments are not valid UTF-8 JSON: " + parse_error_text(e.what());
    } catch (const Json::exception& e) {
        // A number too large for any type ("1e1111") is refused by the decoder with an
        // out-of-range error rather than a parse error; it is bad input all the same.
        return "the arguments are not valid JSON: " + parse_error_text(e.what());
    }
    if (!args.is_object()) return std::string(args_not_object_text);
    return args;
}

Handler::Handler(CommandTable table)
    : m_table(std::move(table)), m_pool(std::make_unique<BlockingPool>()) {}

bool Handler::handle(const std::string& name, Json args, std::shared_ptr<Emitter> emitter,
                     Responder respond) {
    const Command* command = nullptr;
    for (const auto& c : m_table)
        if (c.name == name) command = &c;
    if (command == nullptr) return false;
    // Every transport hands the arguments over as they came: anything but an object is refused
    // here, in one place, rather than read as "no arguments".
    if (!args.is_object()) {
        respond(Reply::text_error(bad_args_text(name, args_not_object_text)));
        return true;
    }

    // Shared, not copied: arguments can be large or deeply nested, and copying a JSON value
    // recurses once per level.
    auto shared_args = std::make_shared<const Json>(std::move(args));
    std::shared_ptr<void> accepted = command->on_accept ? command->on_accept() : nullptr;
    // Runs the body and turns every way it can end into exactly one reply.
    auto run = [command, shared_args, emitter, respond, accepted] {
        const Json& args = *shared_args;
        if (auto error = check_args(*command, args); !error.empty()) {
            respond(Reply::text_error(error));
            return;
        }
        Reply reply;
        try {
            reply = command->body(Args(args, accepted), *emitter);
        } catch (...) {
            auto what = failure_text(std::current_exception());
            reply = command->runs == Runs::Async ? Reply::error(AppError::other(what))
                                                 : Reply::text_error(what);
        }
        respond(std::move(reply));
    };

    if (command->runs == Runs::Inline) {
        run();
    } else {
        m_pool->submit(std::move(run));
    }
    return true;
}

void Handler::dispatch(const std::string& name, const std::string& args_json,
                       std::shared_ptr<Emitter> emitter, Responder respond) {
    auto parsed = parse_args(args_json);
    if (auto* problem = std::get_if<std::string>(&parsed)) {
        // Unknown names are reported first, as they would be for any arguments.
        for (const auto& c : m_table) {
            if (c.name == name) {
                respond(Reply::text_error(bad_args_text(name, *problem)));
                return;
            }
        }
        respond(Reply::text_error(not_found_text(name)));
        return;
    }
    if (!handle(name, std::move(std::get<Json>(parsed)), std::move(emitter), respond))
        respond(Reply::text_error(not_found_text(name)));
}

}  // namespace klarix
