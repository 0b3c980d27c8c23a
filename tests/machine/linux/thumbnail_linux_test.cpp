// What the thumbnail holds, read back with the same image library, and links refused.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/command_call.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using test::Scratch;
using test::utf8;

// Width and height in pixels, with {0, 0} standing for a URL or picture that could not be read.
struct Size {
    int width;
    int height;
};

// The size of the picture a data URL holds.
Size size_of(const std::string& data_url) {
    const std::string prefix = "data:image/png;base64,";
    // Every case expects at least 16 pixels, so a reply with another prefix fails the comparisons
    // as {0, 0} instead of being decoded.
    if (!data_url.starts_with(prefix)) return {0, 0};
    gsize length = 0;
    // The decoded buffer belongs to the caller and must go back through g_free. The length is
    // taken separately because PNG data contains zero bytes.
    std::unique_ptr<guchar, decltype(&g_free)> bytes(
        g_base64_decode(data_url.substr(prefix.size()).c_str(), &length), &g_free);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    gdk_pixbuf_loader_write(loader, bytes.get(), length, nullptr);
    // Closing tells the loader that no more data will come, so it finishes decoding before the
    // picture is asked for. The picture is borrowed from the loader, hence both sides are read
    // before the unref.
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader);
    Size size{picture ? gdk_pixbuf_get_width(picture) : 0,
              picture ? gdk_pixbuf_get_height(picture) : 0};
    g_object_unref(loader);
    return size;
}

TEST(ThumbnailLinux, FitsTheEdgeAndNeverGrows) {
    const fs::path icons = fs::path(KLARIX_TEST_RESOURCES) / "icons";
    struct Case {
        const char* file;
        int edge;
        int expected;
    } cases[] = {
        {"klarix-256.png", 64, 64},
        {"klarix-256.png", 100, 100},
        {"klarix-48.png", 64, 48},  // smaller pictures keep their size
        {"klarix-16.png", 256, 16},
    };
    // One expected number serves both sides because the thumbnails are square: 256 at edge 100
    // gives 100 by 100, while 16 at edge 256 stays 16 by 16.
    for (const auto& c : cases) {
        auto reply = test::call_command("thumbnail", {{"path", utf8(icons / c.file)}, {"size", c.edge}});
        ASSERT_TRUE(reply.ok) << reply.value;
        auto size = size_of(reply.value.get<std::string>());
        EXPECT_EQ(size.width, c.expected) << c.file << " at " << c.edge;
        EXPECT_EQ(size.height, c.expected) << c.file << " at " << c.edge;
    }
}

TEST(ThumbnailLinux, ALinkIsNotFollowed) {
    Scratch s;
    fs::create_symlink(fs::path(KLARIX_TEST_RESOURCES) / "icons" / "klarix-32.png", s / "link.png");
    auto reply = test::call_command("thumbnail", {{"path", utf8(s / "link.png")}, {"size", 32}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "Not a file that can be read: " + utf8(s / "link.png"));
}

}  // namespace
}  // namespace klarix
