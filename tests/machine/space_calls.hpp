#pragma once

// The disk map's commands through one handler, as the window holds it: the tree stays between
// calls.

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "commands/handler.hpp"
#include "support/scratch.hpp"

namespace klarix::test {

class Calls {
  public:
    Calls() : m_handler(command_table()) {
#ifndef _WIN32
        // Each map leaves its summary in the application's folder: a scratch one, never the
        // user's own.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) m_config = old;
        ::setenv("XDG_CONFIG_HOME", (m_scratch / "config").c_str(), 1);
#endif
    }
    ~Calls() {
#ifndef _WIN32
        if (m_config)
            ::setenv("XDG_CONFIG_HOME", m_config->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
#endif
    }
    Calls(const Calls&) = delete;
    Calls& operator=(const Calls&) = delete;
    const Scratch& scratch() const { return m_scratch; }
    Reply call(const std::string& name, const Json& args) {
        std::mutex lock;
        std::condition_variable done;
        std::optional<Reply> reply;
        m_handler.dispatch(name, args.dump(), std::make_shared<NullEmitter>(), [&](Reply r) {
            std::lock_guard guard(lock);
            reply = std::move(r);
            done.notify_all();
        });
        std::unique_lock guard(lock);
        done.wait(guard, [&] { return reply.has_value(); });
        return *reply;
    }

  private:
    Scratch m_scratch;
    std::optional<std::string> m_config;
    Handler m_handler;
};

}  // namespace klarix::test
