#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>

#include "machine/space_orders.hpp"
#include "space/tree.hpp"
#include "support/scratch.hpp"
#include "support/win32_files.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using test::Scratch;

// What the file system says a file takes and how many names it has, read here on its own.
struct OnDisk {
    std::uint64_t allocated = 0;
    std::uint32_t links = 0;
};

OnDisk on_disk(const fs::path& path) {
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    FILE_STANDARD_INFO info{};
    OnDisk found;
    if (GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info))
        found = {static_cast<std::uint64_t>(info.AllocationSize.QuadPart), info.NumberOfLinks};
    CloseHandle(handle);
    return found;
}

const space::Child* child_named(const space::Listing& listing, const std::string& name) {
    for (const auto& child : listing.children)
        if (child.name == name) return &child;
    return nullptr;
}

// The map reads what each file takes from the file system, not its length, and a file with
// three names counts once, under whichever name the walk met first.
TEST(SpaceWin32, AllocationFromTheFileSystemAndHardLinksCountedOnce) {
    Scratch s;
    s.file("plain/a.bin", 5000);
    s.folder("sparse");
    constexpr std::int64_t sparse_length = std::int64_t{8} << 20;
    test::sparse(s / "sparse" / "holes.img", sparse_length);
    fs::path shared = s.file("links/one.bin", 50000);
    s.folder("other");
    ASSERT_TRUE(CreateHardLinkW((s / "links" / "two.bin").c_str(), shared.c_str(), nullptr));
    ASSERT_TRUE(CreateHardLinkW((s / "other" / "three.bin").c_str(), shared.c_str(), nullptr));
    ASSERT_EQ(on_disk(shared).links, 3u);

    const std::uint64_t taken = on_disk(s / "plain" / "a.bin").allocated +
                                on_disk(s / "sparse" / "holes.img").allocated +
                                on_disk(shared).allocated;
    for (const test::WalkOrder& order : test::walk_orders) {
        SCOPED_TRACE(order.what);
        auto tree = test::measure_in(s.path(), order);
        ASSERT_TRUE(tree);
        const space::Summary& sum = tree->summary();
        EXPECT_EQ(sum.files, 5u);  // every name is shown
        EXPECT_EQ(sum.bytes, 5000u + sparse_length + 50000u);
        EXPECT_EQ(sum.allocated, taken);
        EXPECT_EQ(sum.errors, 0u);

        space::Listing root = tree->children(*tree->index_of(sum.root));
        const space::Child* links = child_named(root, "links");
        const space::Child* other = child_named(root, "other");
        ASSERT_TRUE(links && other);
        EXPECT_EQ(links->files + other->files, 3u);
        EXPECT_EQ(links->bytes + other->bytes, 50000u);

        const space::Child* holes = child_named(root, "sparse");
        ASSERT_TRUE(holes);
        EXPECT_EQ(holes->bytes, static_cast<std::uint64_t>(sparse_length));
        EXPECT_EQ(holes->allocated, on_disk(s / "sparse" / "holes.img").allocated);
    }
    // The file system left the hole untaken (NTFS with the sparse mark; Wine on a host file
    // system with holes): the map shows far less than the length.
    const std::uint64_t hole_taken = on_disk(s / "sparse" / "holes.img").allocated;
    if (hole_taken >= static_cast<std::uint64_t>(sparse_length))
        GTEST_SKIP() << "this file system wrote the hole out: no sparse file to measure";
    auto tree = space::measure(*platform::system_file_system(), s.path(), {});
    ASSERT_TRUE(tree);
    const space::Child* holes =
        child_named(tree->children(*tree->index_of(tree->summary().root)), "sparse");
    ASSERT_TRUE(holes);
    EXPECT_LT(holes->allocated, std::uint64_t{1} << 20);
}

}  // namespace
}  // namespace klarix
