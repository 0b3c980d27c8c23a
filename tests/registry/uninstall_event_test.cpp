// The uninstall's reply comes when the uninstaller has started; "uninstall://finished" comes
// when it has ended, so the page can tell a finished uninstall from one that failed at once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "commands/handler.hpp"

namespace klarix {
namespace {

// Collects events under a lock, since they may be sent from a thread other than the one that waits
// for them.
class RecordingEmitter final : public Emitter {
  public:
    void emit(const std::string& name, const Json& payload) override {
        std::lock_guard guard(m_lock);
        m_events.push_back({{"event", name}, {"payload", payload}});
        m_changed.notify_all();
    }
    // Waits (bounded, so a missing event fails instead of hanging) for `count` events.
    std::vector<Json> wait_for(std::size_t count) {
        // The wait gives the lock back while it sleeps, so emit() can get in. On a timeout the
        // events so far are returned and the caller's size check fails.
        std::unique_lock guard(m_lock);
        m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_events.size() >= count; });
        // A copy, made while the lock is held, so the caller can read it without locking.
        return m_events;
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Json> m_events;
};

// The texts are interpreter commands that do nothing but end with a code, so no real uninstaller
// is needed. A non-zero code still has an ok reply, because the reply tells only that the process
// started.
TEST(UninstallFinished, SentWhenTheUninstallerEndsWithItsStringAndExitCode) {
    struct Case {
        std::string text;
        int exit_code;
    } cases[] = {{"exit 0", 0}, {"exit 7", 7}};
    for (const auto& c : cases) {
        Handler handler(command_table());
        auto emitter = std::make_shared<RecordingEmitter>();
        std::mutex lock;
        std::condition_variable replied;
        std::optional<Reply> reply;
        handler.dispatch("uninstall_app", Json{{"uninstallString", c.text}}.dump(), emitter,
                         [&](Reply r) {
                             // Notifying with the lock held keeps the waiter from returning, and
                             // destroying these locals, before notify_all is done.
                             std::lock_guard guard(lock);
                             reply = std::move(r);
                             replied.notify_all();
                         });
        {
            std::unique_lock guard(lock);
            // The predicate covers a reply that arrives before the wait begins.
            replied.wait(guard, [&] { return reply.has_value(); });
            ASSERT_TRUE(reply->ok) << reply->value;
            EXPECT_EQ(reply->value, nullptr);
        }
        auto events = emitter->wait_for(1);
        // Guards the index below: on a timeout the list is empty.
        ASSERT_EQ(events.size(), 1u) << c.text;
        EXPECT_EQ(events[0]["event"], "uninstall://finished");
        const Json& payload = events[0]["payload"];
        std::vector<std::string> names;
        // Gathers the keys in their own order, so the comparison checks order as well as names.
        for (auto it = payload.begin(); it != payload.end(); ++it) names.push_back(it.key());
        EXPECT_EQ(names, (std::vector<std::string>{"uninstall_string", "exit_code"}));
        EXPECT_EQ(payload["uninstall_string"], c.text);
        EXPECT_EQ(payload["exit_code"], c.exit_code);
    }
}

// wait_for(0) has its condition met at once, so it does not sleep but returns what was recorded up
// to the reply.
TEST(UninstallFinished, NotSentWhenNothingWasStarted) {
    Handler handler(command_table());
    auto emitter = std::make_shared<RecordingEmitter>();
    std::mutex lock;
    std::condition_variable replied;
    std::optional<Reply> reply;
    handler.dispatch("uninstall_app", Json{{"uninstallString", "   "}}.dump(), emitter, [&](Reply r) {
        std::lock_guard guard(lock);
        reply = std::move(r);
        replied.notify_all();
    });
    // Held to the end of the test, which does not block wait_for(), as the emitter has a mutex of
    // its own.
    std::unique_lock guard(lock);
    replied.wait(guard, [&] { return reply.has_value(); });
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->value, "Invalid uninstall string");
    // A blank string starts no process, so there is nothing to report later either.
    EXPECT_TRUE(emitter->wait_for(0).empty());
}

}  // namespace
}  // namespace klarix
