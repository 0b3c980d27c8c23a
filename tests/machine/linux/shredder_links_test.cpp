#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shredder/shredder.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::Scratch;

// Writing through a link and then deleting only the link would leave the real file behind, so
// links are refused, and so are pipes and other things that are not plain files.
TEST(ShredderLinux, RefusesLinksAndSpecialFilesAndLeavesTheTargetAlone) {
    Scratch scratch;
    fs::path target = scratch.text("target.txt", "precious data");
    fs::create_symlink(target, scratch / "link-to-file");
    fs::create_symlink(scratch / "gone", scratch / "dangling-link");
    fs::create_directory_symlink(scratch.folder("dir"), scratch / "link-to-folder");
    ASSERT_EQ(mkfifo((scratch / "pipe").c_str(), 0600), 0);

    for (const char* name : {"link-to-file", "dangling-link", "link-to-folder", "pipe"}) {
        SCOPED_TRACE(name);
        auto outcome = shredder::shred_file(scratch / name);
        ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
        EXPECT_EQ(std::get<std::string>(outcome), "Target is not a valid file");
        EXPECT_TRUE(fs::exists(fs::symlink_status(scratch / name)));
    }
    EXPECT_EQ(read_all(target), "precious data");
}

}  // namespace
}  // namespace klarix
