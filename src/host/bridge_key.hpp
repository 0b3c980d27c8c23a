#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace klarix::host {

// Z85 text of `bytes` (a multiple of 4 long): each group of 4 bytes, most significant first,
// becomes 5 characters.
std::string z85_encode(std::span<const std::uint8_t> bytes);

// A fresh per-launch bridge key: 16 bytes from the system's random source, as 20 Z85 characters.
std::string new_bridge_key();

// Compares two keys in time that does not depend on where they differ.
bool same_key(const std::string& a, const std::string& b);

}  // namespace klarix::host
