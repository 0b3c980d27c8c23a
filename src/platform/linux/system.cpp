#include <glib.h>

#include <cerrno>
#include <memory>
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

std::string path_text(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
    std::unique_ptr<gchar, decltype(&g_free)> valid(
        g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())), &g_free);
    return valid.get();
}

}  // namespace klarix::platform
