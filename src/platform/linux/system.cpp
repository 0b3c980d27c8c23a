#include <cerrno>
#include <cstring>

#include "platform/system.hpp"

namespace klarix::platform {

const char* platform_name() { return "linux"; }

std::string system_error_text(int code) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::string last_error_text() { return system_error_text(errno); }

}  // namespace klarix::platform
