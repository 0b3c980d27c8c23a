#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "duplicates/clone.hpp"
#include "duplicates/finder.hpp"
#include "platform/files.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using test::Scratch;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Off ReFS (and Wine has no ReFS) the volume does not share blocks between files: the clone is
// refused as not supported, before any file is made, and the copy stays exactly as it was.
TEST(CloneWin32, RefusedCleanlyOffReFS) {
    Scratch s;
    const fs::path kept = s.text("kept.bin", std::string(70000, 'k'));
    const fs::path copy = s.text("copy.bin", std::string(70000, 'k'));
    auto identity = platform::entry_identity(copy);
    ASSERT_TRUE(identity);
    // As the search lists the copy.
    auto groups = duplicates::find_duplicates(s.path());
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].files.size(), 2u);
    const std::size_t at = groups[0].files[0] == test::utf8(copy) ? 0 : 1;
    ASSERT_EQ(groups[0].files[at], test::utf8(copy));
    const std::int64_t ms = groups[0].modified[at];
    const std::uint64_t size = groups[0].size;

    auto offers = duplicates::clone_offers({{test::utf8(kept), test::utf8(copy)}});
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_FALSE(offers[0].clone);
    EXPECT_EQ(offers[0].reason, "This file system cannot share data between files.");
    ASSERT_EQ(offers[0].ids.size(), 2u);
    EXPECT_EQ(offers[0].ids[1], duplicates::identity_text(*identity));

    auto request = [&](std::int64_t modified) {
        duplicates::SharingSet set;
        set.kept = test::utf8(kept);
        set.copies.push_back({test::utf8(copy), size, modified, offers[0].ids[1]});
        return std::vector<duplicates::SharingSet>{set};
    };
    auto outcome = duplicates::replace_copies(request(ms), platform::Sharing::Clone);
    ASSERT_TRUE(std::holds_alternative<duplicates::ReplaceResult>(outcome));
    const auto& result = std::get<duplicates::ReplaceResult>(outcome);
    EXPECT_EQ(result.replaced, 0u);
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0].reason,
              "Not supported: this file system cannot share data between these files.");
    EXPECT_EQ(platform::entry_identity(copy), identity);
    EXPECT_EQ(test::read_all(copy), std::string(70000, 'k'));
    EXPECT_EQ(names_in(s.path()), (std::vector<std::string>{"copy.bin", "kept.bin"}));

    // Listed with another write time (changed since the search): refused as changed, before
    // the volume is even asked.
    auto changed = duplicates::replace_copies(request(ms - 5000), platform::Sharing::Clone);
    const auto& refused = std::get<duplicates::ReplaceResult>(changed);
    ASSERT_EQ(refused.failed.size(), 1u);
    EXPECT_EQ(refused.failed[0].reason, "It changed after the search: search again first.");
    EXPECT_EQ(names_in(s.path()), (std::vector<std::string>{"copy.bin", "kept.bin"}));
}

}  // namespace
}  // namespace klarix
