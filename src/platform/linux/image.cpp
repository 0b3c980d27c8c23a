#include "platform/image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>

namespace klarix::platform {
namespace {

template <class T>
struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, Unref<T>>;

struct Sizing {
    std::uint32_t edge;
    bool too_large = false;
};

// Told the picture's size once its header is read: asks the loader for the scaled size right
// away (most formats then decode at that size), and notes a picture too large to decode.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto& sizing = *static_cast<Sizing*>(data);
    if (width <= 0 || height <= 0 ||
        std::uint64_t(width) * std::uint64_t(height) > most_picture_pixels) {
        sizing.too_large = true;
        gdk_pixbuf_loader_set_size(loader, 1, 1);
        return;
    }
    double scale = std::min(1.0, double(sizing.edge) / double(std::max(width, height)));
    gdk_pixbuf_loader_set_size(loader, std::max(1, int(width * scale)), std::max(1, int(height * scale)));
}

}  // namespace

Thumbnail thumbnail_data_url(std::span<const std::uint8_t> bytes, std::uint32_t edge) {
    const std::string not_a_picture = "Not a picture this system can read.";
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    Sizing sizing{std::max<std::uint32_t>(1, edge)};
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &sizing);
    // Fed a piece at a time, so that a picture too large to decode is given up after its header.
    constexpr std::size_t piece = 64 * 1024;
    bool fed = true;
    for (std::size_t at = 0; at < bytes.size() && fed && !sizing.too_large; at += piece) {
        std::size_t length = std::min(piece, bytes.size() - at);
        fed = gdk_pixbuf_loader_write(loader.get(), bytes.data() + at, length, nullptr);
    }
    GError* error = nullptr;
    bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
    if (error != nullptr) g_error_free(error);
    if (sizing.too_large) return {{}, "The picture is too large to show."};
    if (!fed || !closed) return {{}, not_a_picture};
    GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
    if (picture == nullptr) return {{}, not_a_picture};

    gchar* png = nullptr;
    gsize png_size = 0;
    if (!gdk_pixbuf_save_to_buffer(picture, &png, &png_size, "png", nullptr, nullptr))
        return {{}, "The picture could not be made smaller."};
    std::unique_ptr<gchar, decltype(&g_free)> png_owner(png, &g_free);
    std::unique_ptr<gchar, decltype(&g_free)> text(
        g_base64_encode(reinterpret_cast<const guchar*>(png), png_size), &g_free);
    return {std::string("data:image/png;base64,") + text.get(), {}};
}

}  // namespace klarix::platform
