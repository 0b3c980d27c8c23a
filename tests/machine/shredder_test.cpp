#include "shredder/shredder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "machine/command_call.hpp"
#include "platform/files.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::Scratch;
using test::utf8;

// Distinct, non-constant content, so that an overwrite cannot leave it by chance.
std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('A' + (i * 7 + i / 251) % 26);
    return text;
}

TEST(Shredder, DestroysFilesOfEverySizeAndReturnsTheirLength) {
    // Around the pass buffer's edges too: one piece, one byte more, several pieces.
    const std::uint64_t sizes[] = {
        0, 1, 65536, 65537, 200000, shredder::pass_buffer_size, shredder::pass_buffer_size + 1};
    for (auto size : sizes) {
        SCOPED_TRACE(size);
        Scratch scratch;
        const std::string original = pattern(size);
        fs::path file = scratch.text("victim.bin", original);
        // A second name of the same file outlives the deletion and shows what the passes left.
        fs::path witness = scratch / "witness.bin";
        fs::create_hard_link(file, witness);

        auto outcome = shredder::shred_file(file);
        ASSERT_TRUE(std::holds_alternative<std::uint64_t>(outcome))
            << std::get<std::string>(outcome);
        EXPECT_EQ(std::get<std::uint64_t>(outcome), size);
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));

        // The length never changed, and no byte of the old content is left in place: the last
        // pass wrote random bytes, so no run of the file is a constant fill either.
        const std::string left = read_all(witness);
        ASSERT_EQ(left.size(), size);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < size; ++i) kept += left[i] == original[i] ? 1 : 0;
        EXPECT_LT(kept, size / 64 + 2);
        if (size >= 64) {
            EXPECT_NE(left, std::string(size, '\0'));
            EXPECT_NE(left, std::string(size, '\xFF'));
            EXPECT_NE(left, std::string(size, '\x55'));
        }
    }
}

TEST(Shredder, TheRandomPassDiffersFromRunToRun) {
    Scratch scratch;
    std::string results[2];
    for (auto& result : results) {
        fs::path file = scratch.file("victim.bin", 4096, 'v');
        fs::create_hard_link(file, scratch / "witness.bin");
        ASSERT_TRUE(std::holds_alternative<std::uint64_t>(shredder::shred_file(file)));
        result = read_all(scratch / "witness.bin");
        fs::remove(scratch / "witness.bin");
    }
    EXPECT_EQ(results[0].size(), 4096u);
    EXPECT_NE(results[0], results[1]);
}

TEST(Shredder, RefusesWhatIsNotAFileAndChangesNothing) {
    Scratch scratch;
    fs::path folder = scratch.folder("a folder");
    scratch.text("a folder/inside.txt", "keep me");
    const fs::path targets[] = {folder, scratch / "missing.bin", fs::path()};
    for (const auto& target : targets) {
        SCOPED_TRACE(utf8(target));
        auto outcome = shredder::shred_file(target);
        ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
        EXPECT_EQ(std::get<std::string>(outcome), "Target is not a valid file");
    }
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(read_all(folder / "inside.txt"), "keep me");
    EXPECT_FALSE(fs::exists(scratch / "missing.bin"));
}

TEST(Shredder, CommandRepliesWithTheLengthOrTheText) {
    Scratch scratch;
    fs::path file = scratch.file("victim.bin", 1234);
    auto reply = test::call_command("shred_file", {{"path", utf8(file)}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, 1234);
    EXPECT_FALSE(fs::exists(file));

    auto missing = test::call_command("shred_file", {{"path", utf8(file)}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, "Target is not a valid file");  // a plain JSON string

    auto empty = test::call_command("shred_file", {{"path", ""}});
    EXPECT_EQ(empty.value, "Target is not a valid file");

    auto wrong_type = test::call_command("shred_file", {{"path", 5}});
    EXPECT_FALSE(wrong_type.ok);
    EXPECT_TRUE(wrong_type.value.get<std::string>().starts_with(
        "invalid args `path` for command `shred_file`: "));
}

}  // namespace
}  // namespace klarix
