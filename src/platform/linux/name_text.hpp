#pragma once

#include <string>
#include <string_view>

namespace klarix::platform {

// Names on Linux are bytes, and not every name is valid UTF-8. path_text() shows each byte that
// is not part of valid UTF-8 as one code point of U+10FF80..U+10FFFF (and the bytes of a name
// that really holds such a code point the same way), so the text names exactly one file:
// this turns such a text back into the name's bytes.
std::string name_bytes_from_text(std::string_view text);

}  // namespace klarix::platform
