#pragma once

#include <string>

namespace klarix::host {

// The initialisation script of every page load: the bridge object the page calls
// (window.__KLARIX_BRIDGE__: invoke, listen), the event entry point the host calls
// (window.__klarixEmit) and the link opener. `post` is the JavaScript expression of the function
// that carries a message to the host and returns a promise of its reply.
std::string bridge_script(const std::string& key, const std::string& post);

}  // namespace klarix::host
