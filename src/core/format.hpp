#pragma once

#include <cstdint>
#include <string>

// Sizes and counts in the words the window uses, for what is shown outside it: the command
// line and the notifications.
namespace klarix {

// Base 1024 with the units B, KB, MB, GB, TB: "0 B", "1023 B", "1.5 KB", "100 KB".
std::string format_bytes(std::uint64_t bytes);

// Digits grouped by thousands with commas: "1,234,567".
std::string format_count(std::uint64_t count);

}  // namespace klarix
