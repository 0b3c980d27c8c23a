/*
 * Makes the bridge key as printable text and compares a received key with it. Sixteen random bytes
 * form four groups, hence 20 characters.
 */
#include "host/bridge_key.hpp"

#include <array>
#include <stdexcept>

#include "platform/crypto.hpp"

namespace klarix::host {

std::string z85_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char alphabet[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
    if (bytes.size() % 4 != 0) throw std::invalid_argument("Z85 needs a multiple of 4 bytes");
    std::string out;
    out.reserve(bytes.size() / 4 * 5);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                              (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
        char group[5];
        // Base-85 digits come out lowest first, so the group is filled from its end: bytes 0, 0,
        // 0, 85 give digits 0, 0, 0, 1, 0 and the text "00010".
        for (int k = 4; k >= 0; --k) {
            group[k] = alphabet[value % 85];
            value /= 85;
        }
        out.append(group, 5);
    }
    return out;
}

std::string new_bridge_key() {
    std::array<std::uint8_t, 16> bytes{};
    platform::random_bytes(bytes);
    return z85_encode(bytes);
}

bool same_key(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences are gathered without an early exit; only a length mismatch returns sooner.
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace klarix::host
