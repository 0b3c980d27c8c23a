// Thumbnails of pictures for the duplicate list: made by the system's image library from a
// regular file of bounded length, refused for anything else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/command_call.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using test::Scratch;
using test::utf8;

// The eight signature bytes every PNG starts with, as they read in base64.
constexpr const char* png_data_url_start = "data:image/png;base64,iVBORw0KGgo";

fs::path icon(int edge) {
    return fs::path(KLARIX_TEST_RESOURCES) / "icons" / ("klarix-" + std::to_string(edge) + ".png");
}

TEST(Thumbnail, MakesASmallPngOfAPicture) {
    Scratch s;
    // Copied under another name: what counts is the content, and a name with a space.
    fs::path picture = s / "my pictures" / "a b.png";
    fs::create_directories(picture.parent_path());
    fs::copy_file(icon(256), picture);
    for (int edge : {16, 80, 256}) {
        auto reply = test::call_command("thumbnail", {{"path", utf8(picture)}, {"size", edge}});
        ASSERT_TRUE(reply.ok) << reply.value;
        EXPECT_TRUE(reply.value.get<std::string>().starts_with(png_data_url_start)) << edge;
    }
    // Smaller edges make smaller pictures.
    auto small = test::call_command("thumbnail", {{"path", utf8(picture)}, {"size", 16}});
    auto large = test::call_command("thumbnail", {{"path", utf8(picture)}, {"size", 256}});
    EXPECT_LT(small.value.get<std::string>().size(), large.value.get<std::string>().size());
}

TEST(Thumbnail, RefusesWhatIsNoPictureOrNotAsked) {
    Scratch s;
    fs::path text = s.text("notes.png", "this is no picture at all");
    fs::path picture = s / "p.png";
    fs::copy_file(icon(32), picture);
    struct Case {
        std::string path;
        std::uint64_t size;
        std::string error;
    } cases[] = {
        {utf8(text), 64, "Not a picture this system can read."},
        {utf8(s / "missing.png"), 64, "Not a file that can be read: " + utf8(s / "missing.png")},
        {utf8(s.path()), 64, "Not a file that can be read: " + utf8(s.path())},
        {"p.png", 64, "Not an absolute path: p.png"},
        {utf8(picture), 8, "A thumbnail is from 16 to 256 pixels wide."},
        {utf8(picture), 257, "A thumbnail is from 16 to 256 pixels wide."},
    };
    for (const auto& c : cases) {
        auto reply = test::call_command("thumbnail", {{"path", c.path}, {"size", c.size}});
        EXPECT_FALSE(reply.ok) << c.path;
        EXPECT_EQ(reply.value, c.error) << c.path;
    }
    // A file past the length bound is not read at all, whatever it holds.
    fs::path big = s / "big.png";
    {
        std::ofstream out(big, std::ios::binary);
        out.seekp((std::streamoff{32} << 20) + 1);
        out.put('\0');
    }
    auto reply = test::call_command("thumbnail", {{"path", utf8(big)}, {"size", 64}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "The file is too large for a thumbnail.");
}

}  // namespace
}  // namespace klarix
