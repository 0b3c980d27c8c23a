#pragma once

#include <string>

namespace klarix::platform {

// "windows" or "linux": the platform this build runs on, as the page is told.
const char* platform_name();

// The operating system's description of an error code followed by " (os error N)".
std::string system_error_text(int code);

// system_error_text() for the calling thread's last error (errno / GetLastError()).
std::string last_error_text();

}  // namespace klarix::platform
