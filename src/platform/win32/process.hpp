#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace klarix::platform::win32 {

// One argument quoted so that the C runtime's reading of a command line gives it back as it is.
std::wstring quoted_argument(std::wstring_view arg);

// The arguments (UTF-8) as one command-line text, each quoted as needed, separated by spaces.
std::wstring argument_line(const std::vector<std::string>& args);

}  // namespace klarix::platform::win32
