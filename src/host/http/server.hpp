#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "commands/handler.hpp"

namespace klarix::host::http {

// When the host ends on its own: the page is its window, and the page's event stream is how the
// host knows the window is open.
struct Lifetime {
    // No page connected for this long after the last one left: the window was closed. Long
    // enough for a reload to reconnect.
    std::chrono::milliseconds after_last_page{5000};
    // No page ever connected: the browser did not start or did not reach us.
    std::chrono::milliseconds first_page{60000};
};

// A command the host answers itself, before the handler sees it (the file dialog, which belongs
// to the window): true when it took the call and will call `respond` once.
using HostCommand = std::function<bool(const std::string& name, const Json& args, Responder respond)>;

// The page, the command bridge and the event stream on 127.0.0.1, on a port the system assigns.
// Commands go through `handler`, the same one the Linux window and klarix-cli use.
class LoopbackHost {
public:
    // Listens at once. Throws std::runtime_error when no port can be opened.
    LoopbackHost(Handler& handler, std::string key, Lifetime lifetime,
                 HostCommand host_command = {});
    ~LoopbackHost();
    LoopbackHost(const LoopbackHost&) = delete;
    LoopbackHost& operator=(const LoopbackHost&) = delete;

    std::uint16_t port() const;

    // Serves on the calling thread until the lifetime rules end it.
    void run();

    // What the connections share; defined with them.
    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace klarix::host::http
