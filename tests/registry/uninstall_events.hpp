#pragma once

// The uninstall's reply comes when the uninstaller has started; "uninstall://finished" comes
// when it has ended, so the page can tell a finished uninstall from one that failed at once.
// Each system's tests list an application of their own whose uninstaller ends with a known code.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "commands/handler.hpp"
#include "support/command_call.hpp"

namespace klarix::test {

class RecordingEmitter final : public Emitter {
  public:
    void emit(const std::string& name, const Json& payload) override {
        std::lock_guard guard(m_lock);
        m_events.push_back({{"event", name}, {"payload", payload}});
        m_changed.notify_all();
    }
    // Waits (bounded, so a missing event fails instead of hanging) for `count` events.
    std::vector<Json> wait_for(std::size_t count) {
        std::unique_lock guard(m_lock);
        m_changed.wait_for(guard, std::chrono::seconds(60),
                           [&] { return m_events.size() >= count; });
        return m_events;
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Json> m_events;
};

// Uninstalls the listed application `id` by its uninstall string and expects the one event
// that says its uninstaller ended with `exit_code`.
inline void expect_uninstall_finished(const std::string& id, const std::string& uninstall_string,
                                      int exit_code) {
    SCOPED_TRACE(uninstall_string);
    Handler handler(command_table());
    auto emitter = std::make_shared<RecordingEmitter>();
    Reply reply =
        dispatch_and_wait(handler, "uninstall_app",
                          Json{{"uninstallString", uninstall_string}, {"id", id}}.dump(), emitter);
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, nullptr);
    auto events = emitter->wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "uninstall://finished");
    const Json& payload = events[0]["payload"];
    std::vector<std::string> names;
    for (auto it = payload.begin(); it != payload.end(); ++it) names.push_back(it.key());
    EXPECT_EQ(names, (std::vector<std::string>{"uninstall_string", "exit_code"}));
    EXPECT_EQ(payload["uninstall_string"], uninstall_string);
    EXPECT_EQ(payload["exit_code"], exit_code);
}

}  // namespace klarix::test
