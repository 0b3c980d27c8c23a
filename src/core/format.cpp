#include "core/format.hpp"

namespace klarix {

std::string format_bytes(std::uint64_t bytes) {
    static constexpr const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    if (bytes == 0) return "0 B";
    using Wide = unsigned __int128;
    std::size_t k = 0;
    Wide scale = 1;
    while (k + 1 < std::size(units) && scale * 1024 <= bytes) {
        scale *= 1024;
        ++k;
    }
    // Rounded half up on the exact value, in whole units from 100 up and for bytes, else in
    // tenths; which of the two is decided before rounding (102,399 bytes read "100.0 KB").
    auto text = [](Wide n) { return std::to_string(static_cast<std::uint64_t>(n)); };
    if (k == 0 || bytes >= 100 * scale)
        return text((2 * Wide(bytes) + scale) / (2 * scale)) + " " + units[k];
    Wide tenths = (20 * Wide(bytes) + scale) / (2 * scale);
    return text(tenths / 10) + "." + text(tenths % 10) + " " + units[k];
}

std::string format_count(std::uint64_t count) {
    std::string digits = std::to_string(count);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

}  // namespace klarix
