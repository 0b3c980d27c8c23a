#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.hpp"

namespace klarix::registry {

// UTF-16 (little-endian bytes, as the registry stores it) to UTF-8: an unpaired surrogate
// becomes U+FFFD, and a lone last byte is ignored.
std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes);

// UTF-8 to UTF-16 little-endian bytes, without a terminating NUL; a byte that starts no valid
// sequence becomes U+FFFD.
std::vector<std::uint8_t> utf8_to_utf16le(std::string_view text);

// The value as text: REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ only, trailing NULs removed, the
// strings of REG_MULTI_SZ joined by line feeds, environment references left as written.
// Nothing for any other type.
std::optional<std::string> value_text(const platform::registry::Value& value);

// The value as a number: REG_DWORD (little-endian) or REG_DWORD_BIG_ENDIAN of exactly 4 bytes.
// Nothing for any other type or size.
std::optional<std::uint32_t> value_number(const platform::registry::Value& value);

// A Run value as command text, the one rendering that the startup list and the registry scan
// share: text types as text, REG_DWORD and REG_QWORD in decimal, anything else as the list of
// its bytes ("[1, 2, 3]"). A REG_DWORD or REG_QWORD whose size is wrong for its type has no
// number to show, so it is shown by its bytes too.
std::string render_run_value(const platform::registry::Value& value);

}  // namespace klarix::registry
