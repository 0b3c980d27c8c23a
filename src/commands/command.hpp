#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace klarix {

// An argument that holds sets of paths: an array of arrays of strings, or nothing when it is not.
inline std::optional<std::vector<std::vector<std::string>>> string_sets(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::vector<std::string>> sets;
    sets.reserve(value.size());
    for (const auto& set : value) {
        if (!set.is_array()) return std::nullopt;
        std::vector<std::string> paths;
        for (const auto& path : set) {
            if (!path.is_string()) return std::nullopt;
            paths.push_back(path.get<std::string>());
        }
        sets.push_back(std::move(paths));
    }
    return sets;
}

// The error record of asynchronous commands: {"kind":"not_found"|"other","message":...}.
struct AppError {
    std::string kind;
    std::string message;

    static AppError not_found(const std::string& name) { return {"not_found", "Not found: " + name}; }
    static AppError other(const std::string& what) {
        return {"other", "background task failed: " + what};
    }
};

inline void to_json(Json& j, const AppError& e) {
    j = Json::object();
    j["kind"] = e.kind;
    j["message"] = e.message;
}

// Exactly one reply per call: a success value, or an error value in one of its three forms
// (an AppError record, a command's text error, a bridge text).
struct Reply {
    bool ok = true;
    Json value;

    static Reply success(Json v) { return {true, std::move(v)}; }
    static Reply failure(Json v) { return {false, std::move(v)}; }
    static Reply error(const AppError& e) { return {false, Json(e)}; }
    static Reply text_error(const std::string& text) { return {false, Json(text)}; }
};

// Broadcasts events to every listener of the page. Commands running on worker threads emit
// through it too, so implementations must be callable from any thread. A command that reports
// after it has replied (a watched process that ends later) keeps a weak reference
// (weak_from_this) and says nothing once the emitter is gone.
class Emitter : public std::enable_shared_from_this<Emitter> {
public:
    virtual ~Emitter() = default;
    virtual void emit(const std::string& name, const Json& payload) = 0;
};

// An emitter that drops everything, for callers with nobody listening.
class NullEmitter final : public Emitter {
public:
    void emit(const std::string&, const Json&) override {}
};

enum class ArgType {
    String,
    Boolean,
    StringList,
    // A JSON integer from 0 up (counts, offsets, limits).
    Count,
    // A JSON object, taken whole (validated by the command itself).
    Object,
};

enum class Presence { Required, Optional };

struct ArgSpec {
    std::string key;  // camelCase, exactly as the page sends it
    ArgType type;
    // Arguments added to a command after its first release are optional, so that callers
    // written before them keep working; one that is sent is checked all the same.
    Presence presence = Presence::Required;
};

enum class Runs {
    // On the thread that delivered the call, before the reply.
    Inline,
    // On the blocking pool; a worker that throws is answered with AppError "other".
    Async,
    // On the blocking pool, but with the reply forms of an inline command (value or text
    // error), so that a long search or shred never freezes the window.
    OffThread,
};

// The arguments of one call, already checked against the command's declared keys and types.
class Args {
public:
    explicit Args(const Json& object, std::shared_ptr<void> accepted = {})
        : m_object(object), m_accepted(std::move(accepted)) {}
    // What the command's on_accept made when the call arrived; empty without one.
    const std::shared_ptr<void>& accepted() const { return m_accepted; }
    std::string string(const std::string& key) const { return m_object.at(key).get<std::string>(); }
    bool boolean(const std::string& key) const { return m_object.at(key).get<bool>(); }
    std::vector<std::string> string_list(const std::string& key) const {
        return m_object.at(key).get<std::vector<std::string>>();
    }
    // An optional list: empty when it was not sent.
    std::vector<std::string> string_list_or_empty(const std::string& key) const {
        auto it = m_object.find(key);
        if (it == m_object.end()) return {};
        return it->get<std::vector<std::string>>();
    }
    std::uint64_t count(const std::string& key) const {
        return m_object.at(key).get<std::uint64_t>();
    }
    const Json& object(const std::string& key) const { return m_object.at(key); }
    // For keys a command reads beyond its declared ones, which a call may leave out.
    bool has(const std::string& key) const { return m_object.contains(key); }

private:
    const Json& m_object;
    std::shared_ptr<void> m_accepted;
};

struct Command {
    std::string name;
    Runs runs;
    std::vector<ArgSpec> args;
    std::function<Reply(const Args&, Emitter&)> body;
    // Runs on the receiving thread the moment the call arrives, before the body is queued: a
    // stop request sent right after a start must find the start already registered.
    std::function<std::shared_ptr<void>()> on_accept = {};
};

using CommandTable = std::vector<Command>;

}  // namespace klarix
