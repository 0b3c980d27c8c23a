/*
 * Checks how a Handler turns a command name and JSON argument text into a Reply, using a small
 * table of made-up commands whose bodies echo arguments, emit events or throw. Most tests go
 * through call(), which dispatches one command and blocks until the reply callback has run, so
 * inline, async and off-thread commands are all tested the same way. The cases pin the exact error
 * texts, the handling of malformed input, the two error forms for exceptions, and that events come
 * before the reply. The last two tests run commands from the application's own command_table()
 * instead.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "commands/handler.hpp"
#include "platform/scheduler.hpp"
#include "platform/system.hpp"

namespace klarix {
namespace {

// Commands with every kind of declared argument, so argument decoding is tested on its own.
CommandTable test_table() {
    // Ignores its arguments, so a reply of "ran" shows only that decoding let the call through to
    // the body.
    auto echo = [](const Args&, Emitter&) { return Reply::success("ran"); };
    return {
        {"uninstall_app", Runs::Inline, {{"uninstallString", ArgType::String}}, echo},
        {"clean_categories", Runs::Async,
         {{"ids", ArgType::StringList},
          {"useTrash", ArgType::Boolean},
          {"exclude", ArgType::StringList, Presence::Optional}},
         [](const Args& args, Emitter&) {
             // Sends the optional list back, so a test can see what the body was given: the paths
             // that were sent, or [] when the key was left out.
             return Reply::success(Json(args.string_list_or_empty("exclude")));
         }},
        {"throws_async", Runs::Async, {},
         [](const Args&, Emitter&) -> Reply { throw std::runtime_error("disk on fire"); }},
        {"throws_off_thread", Runs::OffThread, {},
         [](const Args&, Emitter&) -> Reply { throw std::runtime_error("disk on fire"); }},
        {"category_files", Runs::OffThread,
         {{"id", ArgType::String}, {"offset", ArgType::Count}, {"limit", ArgType::Count}},
         [](const Args& args, Emitter&) {
             // The braces build a two-element array, so offset 0 and limit 10 come back as [0,10].
             return Reply::success(Json{args.count("offset"), args.count("limit")});
         }},
        {"settings_set", Runs::OffThread, {{"settings", ArgType::Object}},
         [](const Args& args, Emitter&) { return Reply::success(args.object("settings")); }},
        {"emits", Runs::Async, {},
         [](const Args&, Emitter& emitter) {
             // The double braces matter: they build the object {"done":1}, while a single pair
             // would build the array ["done",1]. Numbering the events 1 to 3 makes a lost or
             // swapped one show up.
             for (int i = 1; i <= 3; ++i) emitter.emit("scan://progress", Json{{"done", i}});
             return Reply::success(nullptr);
         }},
    };
}

// Keeps the events in the order they arrive. emit() locks because a command may call it from a
// worker thread, but events is a public member read without the lock, so a test must look at it
// only after the reply has come.
class RecordingEmitter final : public Emitter {
public:
    void emit(const std::string& name, const Json& payload) override {
        std::lock_guard lock(m_lock);
        // The member order, event before payload, is part of what the event test compares as text.
        events.push_back({{"event", name}, {"payload", payload}});
    }
    std::vector<Json> events;

private:
    std::mutex m_lock;
};

// Dispatches one call and waits for its reply, however it is delivered.
Reply call(Handler& handler, const std::string& name, const std::string& args,
           std::shared_ptr<Emitter> emitter = std::make_shared<NullEmitter>()) {
    // The reply callback captures these locals by reference, so this function must not return
    // before the callback has run; the wait below ensures that.
    std::mutex lock;
    std::condition_variable cv;
    std::optional<Reply> reply;
    int replies = 0;
    // The lock is not held during this call, because an inline command answers on this same thread
    // before dispatch() returns, and its callback would then try to take a mutex its own thread
    // already holds.
    handler.dispatch(name, args, emitter, [&](Reply r) {
        std::lock_guard guard(lock);
        reply = std::move(r);
        ++replies;
        // Notifying while the lock is still held keeps the waiting thread from waking, returning
        // and destroying cv while this call is using it.
        cv.notify_all();
    });
    std::unique_lock guard(lock);
    // The predicate covers a reply that arrived before the wait began, as inline ones do, and it
    // ignores spurious wake-ups. There is no time limit, so a command that never replies makes the
    // test hang instead of fail.
    cv.wait(guard, [&] { return reply.has_value(); });
    EXPECT_EQ(replies, 1);
    return *reply;
}

// Compares whole messages, so a change of wording in the decoder has to be made here too. A key
// that is absent or misspelt (`uninstall_string`) is reported as missing, while one sent as null
// is a type error. For a list, a bad element is reported with the element's type: ["a",1] gives
// "must be string, but is number".
TEST(Handler, ArgumentErrorsAreTheBridgeTexts) {
    Handler handler(test_table());
    struct Case {
        const char* name;
        const char* args;
        const char* error;
    } cases[] = {
        {"uninstall_app", "{}",
         "invalid args `uninstallString` for command `uninstall_app`: command uninstall_app "
         "missing required key uninstallString"},
        {"uninstall_app", R"({"uninstall_string":"x"})",
         "invalid args `uninstallString` for command `uninstall_app`: command uninstall_app "
         "missing required key uninstallString"},
        {"uninstall_app", R"({"uninstallString":null})",
         "invalid args `uninstallString` for command `uninstall_app`: type must be string, but "
         "is null"},
        {"clean_categories", R"({"ids":["temp"],"useTrash":"true"})",
         "invalid args `useTrash` for command `clean_categories`: type must be boolean, but is "
         "string"},
        {"clean_categories", R"({"ids":5,"useTrash":true})",
         "invalid args `ids` for command `clean_categories`: type must be array, but is number"},
        {"clean_categories", R"({"ids":["a",1],"useTrash":true})",
         "invalid args `ids` for command `clean_categories`: type must be string, but is "
         "number"},
        {"category_files", R"({"id":"temp","offset":"0","limit":10})",
         "invalid args `offset` for command `category_files`: type must be number, but is "
         "string"},
        {"category_files", R"({"id":"temp","offset":null,"limit":10})",
         "invalid args `offset` for command `category_files`: type must be number, but is null"},
        {"category_files", R"({"id":"temp","offset":-1,"limit":10})",
         "invalid args `offset` for command `category_files`: type must be a whole number from "
         "0 up, but is -1"},
        {"category_files", R"({"id":"temp","offset":0,"limit":2.5})",
         "invalid args `limit` for command `category_files`: type must be a whole number from "
         "0 up, but is 2.5"},
        {"category_files", R"({"id":"temp","offset":0})",
         "invalid args `limit` for command `category_files`: command category_files missing "
         "required key limit"},
        {"settings_set", R"({"settings":[1]})",
         "invalid args `settings` for command `settings_set`: type must be object, but is array"},
        {"settings_set", R"({"settings":"{}"})",
         "invalid args `settings` for command `settings_set`: type must be object, but is string"},
        {"clean_categories", R"({"ids":["a"],"useTrash":true,"exclude":"/home/jo/a"})",
         "invalid args `exclude` for command `clean_categories`: type must be array, but is "
         "string"},
        {"clean_categories", R"({"ids":["a"],"useTrash":true,"exclude":[null]})",
         "invalid args `exclude` for command `clean_categories`: type must be string, but is "
         "null"},
        // Keys are checked in declared order: the first failure is the one reported.
        {"clean_categories", R"({"useTrash":1})",
         "invalid args `ids` for command `clean_categories`: command clean_categories missing "
         "required key ids"},
    };
    for (const auto& c : cases) {
        Reply reply = call(handler, c.name, c.args);
        EXPECT_FALSE(reply.ok) << c.args;
        // Wrapping the text in Json also checks the form of the error: it must be a plain JSON
        // string, not an object with kind and message.
        EXPECT_EQ(reply.value, Json(c.error)) << c.args;
    }
}

// Leaving `exclude` out and sending an empty list look the same to the body, as both give [].
// Optional covers absence only: the error cases above show that a value of the wrong type is still
// refused.
TEST(Handler, OptionalArgumentMayBeLeftOutButReachesTheBodyWhenSent) {
    Handler handler(test_table());
    struct Case {
        const char* args;
        const char* result;
    } cases[] = {
        {R"({"ids":["a"],"useTrash":true})", "[]"},
        {R"({"ids":["a"],"useTrash":true,"exclude":[]})", "[]"},
        {R"({"ids":["a"],"useTrash":false,"exclude":["/home/jo/x","/home/jo/y z"]})",
         R"(["/home/jo/x","/home/jo/y z"])"},
    };
    for (const auto& c : cases) {
        Reply reply = call(handler, "clean_categories", c.args);
        ASSERT_TRUE(reply.ok) << c.args << " " << reply.value;
        EXPECT_EQ(to_compact(reply.value), c.result) << c.args;
    }
}

// The limit is 2^64 - 1, the largest unsigned 64-bit number. Passing it through a double would
// round it up to 18446744073709551616, so the exact digits show that it stays an integer all the
// way. The object has b before a to show that members keep the order they were sent in and are not
// sorted.
TEST(Handler, NumbersAndObjectsReachTheBody) {
    Handler handler(test_table());
    Reply counts = call(handler, "category_files",
                        R"({"id":"temp","offset":0,"limit":18446744073709551615})");
    ASSERT_TRUE(counts.ok) << counts.value;
    EXPECT_EQ(to_compact(counts.value), "[0,18446744073709551615]");
    Reply object = call(handler, "settings_set", R"({"settings":{"b":1,"a":[2]}})");
    ASSERT_TRUE(object.ok) << object.value;
    EXPECT_EQ(to_compact(object.value), R"({"b":1,"a":[2]})");
}

TEST(Handler, NamesMatchExactlyAndExtraKeysAreIgnored) {
    Handler handler(test_table());
    Reply unknown = call(handler, "Uninstall_app", R"({"uninstallString":"x"})");
    EXPECT_FALSE(unknown.ok);
    // to_compact() gives JSON text, so the quotation marks around the message are part of the
    // expected string.
    EXPECT_EQ(to_compact(unknown.value), R"("Command Uninstall_app not found")");

    Reply extra = call(handler, "uninstall_app", R"({"uninstallString":"x","x":1})");
    EXPECT_TRUE(extra.ok);
    EXPECT_EQ(extra.value, Json("ran"));
}

// A body that throws is reported differently depending on how it runs. For an Async command the
// exception text is prefixed and put in an object with kind and message; for an OffThread command
// the bare text is the error.
TEST(Handler, WorkerFailuresBecomeTheirCommandsErrorForm) {
    Handler handler(test_table());
    Reply async = call(handler, "throws_async", "{}");
    EXPECT_FALSE(async.ok);
    EXPECT_EQ(to_compact(async.value),
              R"({"kind":"other","message":"background task failed: disk on fire"})");

    Reply off_thread = call(handler, "throws_off_thread", "{}");
    EXPECT_FALSE(off_thread.ok);
    EXPECT_EQ(off_thread.value, Json("disk on fire"));
}

TEST(Handler, EventsReachTheEmitterBeforeTheReply) {
    Handler handler(test_table());
    auto emitter = std::make_shared<RecordingEmitter>();
    Reply reply = call(handler, "emits", "{}", emitter);
    EXPECT_TRUE(reply.ok);
    // This has to be an ASSERT: the loop below indexes three events and would read past the end of
    // a shorter list.
    ASSERT_EQ(emitter->events.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(to_compact(emitter->events[i]),
                  R"({"event":"scan://progress","payload":{"done":)" + std::to_string(i + 1) +
                      "}}");
}

// Each input must come back as a failed reply holding a string. An exception leaving dispatch()
// would fail the test, and one escaping on a worker thread would end the program.
TEST(Handler, BadInputNeverThrows) {
    Handler handler(test_table());
    // These brackets are never closed, so parsing must fail, and the depth is enough to strain the
    // stack of a parser that recurses once per level.
    const std::string deep(100000, '[');
    const std::string cases[] = {
        "", "{", "nul", "[1]", "\"text\"", "{\"uninstallString\":\"\xff\xfe\"}",
        deep, "{\"uninstallString\":" + deep + "}", std::string(1 << 20, ' '),
    };
    for (const auto& args : cases) {
        Reply reply = call(handler, "uninstall_app", args);
        EXPECT_FALSE(reply.ok);
        EXPECT_TRUE(reply.value.is_string());
    }
    // Deeply nested arguments that do parse are still checked, not copied or printed.
    std::string nested = "{\"uninstallString\":" + std::string(50000, '[') +
                         std::string(50000, ']') + "}";
    Reply reply = call(handler, "uninstall_app", nested);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, Json("invalid args `uninstallString` for command `uninstall_app`: type "
                                "must be string, but is array"));
}

// Checks the start of each message and a fragment inside it, which leaves the exact parse position
// open. 11e1111 has its own prefix without "UTF-8" because it is well-formed text whose value is
// too large for a double, which ends near 1.8e308.
TEST(Handler, ArgumentsThatAreNotOneObjectSayWhatIsWrong) {
    Handler handler(test_table());
    const std::string prefix = "invalid args for command `uninstall_app`: ";
    const std::string not_json = prefix + "the arguments are not valid UTF-8 JSON: parse error at ";
    struct Case {
        std::string args;
        std::string starts;
        std::string holds;
    } cases[] = {
        {"{\"uninstallString\":\"\xff\"}", not_json, "invalid string: ill-formed UTF-8 byte"},
        {"{\"uninstallString\":\"a\xc3\"}", not_json, "ill-formed UTF-8 byte"},
        {"{\"uninstallString\":", not_json, "unexpected end of input"},
        {"{\"uninstallString\":11e1111}", prefix + "the arguments are not valid JSON: ",
         "number overflow"},
        {"[1]", prefix + "the arguments must be one JSON object", ""},
        {"\"text\"", prefix + "the arguments must be one JSON object", ""},
        {"null", prefix + "the arguments must be one JSON object", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Reply reply = call(handler, "uninstall_app", c.args);
        ASSERT_FALSE(reply.ok);
        const std::string text = reply.value.get<std::string>();
        EXPECT_TRUE(text.starts_with(c.starts)) << text;
        EXPECT_NE(text.find(c.holds), std::string::npos) << text;
        // The offending bytes are not repeated back.
        EXPECT_EQ(text.find("last read"), std::string::npos) << text;
    }
    // The name is looked up before the arguments matter: the byte here is not valid JSON, yet the
    // error is about the unknown command.
    EXPECT_EQ(call(handler, "no_such", "\xff").value, Json("Command no_such not found"));
}

TEST(Handler, ArgumentsHandedOverAsAnyJsonValueMustBeAnObject) {
    // Transports that decode the arguments themselves hand over whatever came; the handler
    // refuses what is not an object instead of running the command without arguments.
    Handler handler(test_table());
    for (const Json& args : {Json::array(), Json(5), Json(nullptr), Json("x")}) {
        SCOPED_TRACE(args.dump());
        std::optional<Reply> reply;
        // The callback can store the reply without a lock because uninstall_app runs inline, on
        // this thread.
        ASSERT_TRUE(handler.handle("uninstall_app", args, std::make_shared<NullEmitter>(),
                                   [&](Reply r) { reply = std::move(r); }));
        ASSERT_TRUE(reply.has_value());  // inline: answered before handle() returns
        EXPECT_FALSE(reply->ok);
        EXPECT_EQ(reply->value, Json("invalid args for command `uninstall_app`: the arguments "
                                     "must be one JSON object"));
    }
    // For an unknown name handle() returns false and leaves the callback uncalled, so the caller
    // must answer. dispatch() differs here: it replies "Command no_such not found".
    EXPECT_FALSE(handler.handle("no_such", Json::array(), std::make_shared<NullEmitter>(),
                                [](Reply) { ADD_FAILURE() << "no reply for an unknown name"; }));
}

// total_bytes is added before a_name, so a JSON type that sorted its keys would print them the
// other way round. In the last check the stray byte FF becomes EF BF BD, the UTF-8 form of the
// replacement character U+FFFD.
TEST(Handler, ReplyValuesAreCompactWithMembersInDeclaredOrder) {
    Json record = Json::object();
    record["total_bytes"] = 1;
    record["a_name"] = "x";
    EXPECT_EQ(to_compact(record), R"({"total_bytes":1,"a_name":"x"})");
    // Text that is not valid UTF-8 (a file name, say) still makes a valid reply.
    EXPECT_EQ(to_compact(Json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
}

// The version is written out in the expected text, so raising the application's version means
// changing both branches below.
TEST(CommandTable, AppInfoIsVersionAndPlatform) {
    Handler handler(command_table());
    Reply reply = call(handler, "app_info", "{}");
    ASSERT_TRUE(reply.ok);
#ifdef _WIN32
    EXPECT_EQ(to_compact(reply.value), R"({"version":"0.1.0","platform":"windows"})");
#else
    EXPECT_EQ(to_compact(reply.value), R"({"version":"0.1.0","platform":"linux"})");
#endif
}

// The folder is the test program's own: the one the running program's file is in.
TEST(CommandTable, InstallInfoIsTheRunningProgramsFolder) {
    Handler handler(command_table());
    Reply reply = call(handler, "install_info", "{}");
    ASSERT_TRUE(reply.ok);
    auto program = platform::running_program();
    // Stops the test here if the path is unknown, since the next line dereferences it.
    ASSERT_TRUE(program);
    EXPECT_EQ(reply.value["folder"], platform::path_text(program->parent_path()));
    // A test program runs from the build folder, never from where the package installs.
    EXPECT_EQ(reply.value["packaged"], false);
}

}  // namespace
}  // namespace klarix
