#include <map>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "machine/space_orders.hpp"
#include "space/tree.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using test::Scratch;

// What GNU du says of a folder, in bytes: `du -x -s` with the given size options, not entering
// other volumes, counting each hard-linked file once, as the map does.
std::uint64_t du(const fs::path& folder, const char* sizes) {
    std::string command = std::string("du -x -s ") + sizes + " '" + folder.string() + "'";
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return 0;
    unsigned long long bytes = 0;
    if (std::fscanf(out, "%llu", &bytes) != 1) bytes = 0;
    pclose(out);
    return bytes;
}

// A file of `length` bytes of which only the last byte is written: a hole before it.
void sparse(const fs::path& path, off_t length) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "x", 1, length - 1), 1);
    close(fd);
}

void make_fixture(const Scratch& s) {
    s.file("plain/one.bin", 12345);
    s.file("plain/deep/er/two.bin", 4097);
    s.file("plain/deep/three.txt", 1);
    s.file("tiny/empty", 0);
    // Hard links: three names of one file in three folders, and two in one folder.
    fs::path shared = s.file("links/a/shared.bin", 50000);
    s.folder("links/b");
    s.folder("links/c");
    fs::create_hard_link(shared, s / "links/b/shared-again.bin");
    fs::create_hard_link(shared, s / "links/c/and-again.bin");
    fs::create_hard_link(s.file("links/pair.bin", 7000), s / "links/pair-twin.bin");
    // Sparse: 8 MiB long, one block taken.
    s.folder("sparse");
    sparse(s / "sparse/holes.img", 8 << 20);
    // Links: counted as themselves (their text), never followed.
    s.file("target/big.bin", 300000);
    fs::create_symlink(s / "target/big.bin", s / "link-to-file");
    fs::create_directory_symlink(s / "target", s / "link-to-folder");
    fs::create_symlink(s / "nowhere", s / "dangling");
}

TEST(SpaceLinux, TotalsEqualDuWithLinksSparseFilesAndHardLinks) {
    Scratch s;
    make_fixture(s);
    for (const test::WalkOrder& order : test::walk_orders) {
        SCOPED_TRACE(order.what);
        auto tree = test::measure_in(s.path(), order);
        ASSERT_TRUE(tree);
        EXPECT_EQ(tree->summary().bytes, du(s.path(), "-b"));
        EXPECT_EQ(tree->summary().bytes, du(s.path(), "--apparent-size -B1"));
        EXPECT_EQ(tree->summary().allocated, du(s.path(), "-B1"));
        EXPECT_EQ(tree->summary().errors, 0u);
        // The sparse file shows what it takes, far below its length.
        auto root = tree->index_of(tree->summary().root);
        for (const auto& child : tree->children(*root).children) {
            if (child.name != "sparse") continue;
            EXPECT_EQ(child.allocated, du(s / "sparse", "-B1"));
            EXPECT_LT(child.allocated, std::uint64_t{1} << 20);
            EXPECT_GT(child.bytes, std::uint64_t{8} << 20);
        }
        // A file with several names counts under the one whose path sorts first, whichever
        // name the workers met first: each folder's share is the same in every order.
        for (const auto& child : tree->children(*root).children) {
            if (child.name != "links") continue;
            std::map<std::string, std::uint64_t> share;
            std::map<std::string, bool> elsewhere;
            for (const auto& c : tree->children(*tree->index_of(child.node)).children) {
                share[c.name] = c.bytes;
                elsewhere[c.name] =
                    (tree->flags(*tree->index_of(c.node)) & space::node_flag::counted_elsewhere) != 0;
            }
            EXPECT_EQ(share["a"], share["b"] + 50000);
            EXPECT_EQ(share["b"], share["c"]);
            EXPECT_FALSE(elsewhere["pair-twin.bin"]);
            EXPECT_TRUE(elsewhere["pair.bin"]);
            EXPECT_EQ(child.bytes, du(s / "links", "-b"));
        }
        // Folders without a name shared with another folder agree with du one by one.
        for (const auto& child : tree->children(*root).children) {
            if (child.name != "plain") continue;
            EXPECT_EQ(child.bytes, du(s / "plain", "-b"));
            EXPECT_EQ(child.allocated, du(s / "plain", "-B1"));
        }
    }
}

// Mounts a small tmpfs for one test and takes it away after, whatever the test found.
class Mount {
  public:
    explicit Mount(const fs::path& at) : m_at(at) {
        m_mounted = mount("klarix-test", at.c_str(), "tmpfs", 0, "size=4m") == 0;
    }
    ~Mount() {
        if (m_mounted) umount2(m_at.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

  private:
    fs::path m_at;
    bool m_mounted = false;
};

TEST(SpaceLinux, AnotherVolumeInsideIsShownButNotEntered) {
    Scratch s;
    s.file("here/data.bin", 20000);
    fs::path point = s.folder("here/mounted");
    Mount mount(point);
    if (!mount.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs the right to mount, as root in a "
                        "namespace that allows it)";
    s.file("here/mounted/inside.bin", 100000);
    auto files = platform::system_file_system();
    auto tree = space::measure(*files, s.path(), {});
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->summary().bytes, du(s.path(), "-b"));
    EXPECT_EQ(tree->summary().allocated, du(s.path(), "-B1"));
    EXPECT_EQ(tree->summary().files, 1u);
    auto root = tree->index_of(tree->summary().root);
    auto here = tree->children(*root).children.at(0);
    auto inside = tree->children(*tree->index_of(here.node)).children;
    bool listed = false;
    for (const auto& child : inside) {
        if (child.name != "mounted") continue;
        listed = true;
        EXPECT_TRUE(child.is_folder);
        EXPECT_EQ(child.bytes, 0u);
        EXPECT_EQ(child.files, 0u);
        EXPECT_TRUE(tree->children(*tree->index_of(child.node)).children.empty());
    }
    EXPECT_TRUE(listed);
}

TEST(SpaceLinux, UnreadableFolderIsCountedAsAnError) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder: no unreadable folder to make";
    Scratch s;
    s.file("open/a.bin", 10);
    fs::path closed = s.folder("closed");
    s.file("closed/hidden.bin", 10);
    ASSERT_EQ(chmod(closed.c_str(), 0), 0);
    auto files = platform::system_file_system();
    auto tree = space::measure(*files, s.path(), {});
    chmod(closed.c_str(), 0755);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->summary().errors, 1u);
    EXPECT_EQ(tree->summary().files, 1u);
}

}  // namespace
}  // namespace klarix
