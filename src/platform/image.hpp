#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace klarix::platform {

// The largest edge a thumbnail may be asked for, and the most pixels a picture may have to be
// decoded at all: a small file can describe an enormous picture.
constexpr std::uint32_t largest_thumbnail_edge = 256;
constexpr std::uint64_t most_picture_pixels = std::uint64_t{64} << 20;

// A small PNG of the picture held in `bytes` (PNG, JPEG, GIF, BMP, WebP where the system reads
// it), scaled to fit `edge` × `edge` with its proportions kept, as a data URL
// ("data:image/png;base64,..."). The bytes are decoded in memory by the system's image
// library (GdkPixbuf, WIC); otherwise `error` says why there is no picture.
struct Thumbnail {
    std::string data_url;
    std::string error;
};
Thumbnail thumbnail_data_url(std::span<const std::uint8_t> bytes, std::uint32_t edge);

}  // namespace klarix::platform
