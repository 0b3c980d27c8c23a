#pragma once

#include <string>
#include <string_view>

namespace klarix::platform::win32 {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view text);

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::wstring to_wide(std::string_view text);

// A full drive or share path in the extended form ("\\?\C:\..." or "\\?\UNC\server\...")
// when it reaches the classic 260-character limit, where the system wants that form; shorter
// paths, relative ones and those already in a prefixed form come back as they are. The
// extended form takes the text literally, so '/' is turned into '\' for it.
std::wstring extended_path(std::wstring text);

}  // namespace klarix::platform::win32
