#pragma once

#include <filesystem>
#include <string>

namespace klarix::platform {

// "windows" or "linux": the platform this build runs on, as the page is told.
const char* platform_name();

// The operating system's description of an error code followed by " (os error N)".
std::string system_error_text(int code);

// What kind of failure an OS error code is, as a short key for counts shown to the user:
// "gone" (vanished meanwhile: not a failure of the walk), "denied", "too_many_open",
// "no_space", "io" (the device failed to read or write), "name_too_long" or "other".
const char* error_reason(int code);

// system_error_text() for the calling thread's last error (errno / GetLastError()).
std::string last_error_text();

// A path as text for the page: UTF-8, with every invalid sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace klarix::platform
