#pragma once

#include <string>
#include <string_view>

namespace klarix::platform::win32 {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view text);

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::wstring to_wide(std::string_view text);

}  // namespace klarix::platform::win32
