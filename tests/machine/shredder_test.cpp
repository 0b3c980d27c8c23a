#include "shredder/shredder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "support/command_call.hpp"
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

// A handle opened before the shred outlives the deletion (on Windows the file is only marked for
// deletion while it is open), and reads back what the passes left. A second name would do as
// well, but the shredder refuses files that have one.
class Witness {
public:
    explicit Witness(const fs::path& file) {
        auto opened = platform::File::open_for_reading(file);
        if (opened) m_file.emplace(std::move(*opened));
    }
    bool ok() const { return m_file.has_value(); }
    std::string read_back() {
        std::string out;
        if (!m_file || !m_file->rewind()) return out;
        std::uint8_t buffer[65536];
        for (;;) {
            auto got = m_file->read(buffer);
            if (!got || *got == 0) break;
            out.append(reinterpret_cast<const char*>(buffer), *got);
        }
        return out;
    }
    void close() { m_file.reset(); }

private:
    std::optional<platform::File> m_file;
};

TEST(Shredder, DestroysFilesOfEverySizeAndReturnsTheirLength) {
    // Around the pass buffer's edges too: one piece, one byte more, several pieces.
    const std::uint64_t sizes[] = {
        0, 1, 65536, 65537, 200000, shredder::pass_buffer_size, shredder::pass_buffer_size + 1};
    for (auto size : sizes) {
        SCOPED_TRACE(size);
        Scratch scratch;
        const std::string original = pattern(size);
        fs::path file = scratch.text("victim.bin", original);
        Witness witness(file);
        ASSERT_TRUE(witness.ok());

        auto outcome = shredder::shred_file(file);
        ASSERT_TRUE(std::holds_alternative<std::uint64_t>(outcome))
            << std::get<std::string>(outcome);
        EXPECT_EQ(std::get<std::uint64_t>(outcome), size);

        // The name is gone at once, though another handle still holds the file open (Windows
        // deletes it only when that handle closes), and nothing is left under another name.
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        // The length never changed, and no byte of the old content is left in place: the last
        // pass wrote random bytes, so no run of the file is a constant fill either.
        const std::string left = witness.read_back();
        witness.close();
        EXPECT_TRUE(fs::is_empty(scratch.path()));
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
        Witness witness(file);
        ASSERT_TRUE(std::holds_alternative<std::uint64_t>(shredder::shred_file(file)));
        result = witness.read_back();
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

// Refusals that depend on neither the platform nor the kind of file: a relative path (it would
// be resolved against the process's current folder), and a file with a second name, of any
// length (the passes would destroy what the other name shows; deleting an empty one is no
// exception). Each leaves every name as it was.
TEST(Shredder, RefusesRelativePathsAndFilesWithOtherNames) {
    Scratch scratch;
    struct Case {
        const char* what;
        std::uint64_t size;
    } linked[] = {{"empty", 0}, {"small", 10}, {"large", shredder::pass_buffer_size + 1}};
    for (const auto& c : linked) {
        SCOPED_TRACE(c.what);
        const std::string content = pattern(c.size);
        fs::path file = scratch.text(std::string(c.what) + ".bin", content);
        fs::path other = scratch / (std::string(c.what) + "-other-name.bin");
        fs::create_hard_link(file, other);
        for (const auto& name : {file, other}) {
            auto outcome = shredder::shred_file(name);
            ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
            EXPECT_EQ(std::get<std::string>(outcome),
                      "Target has other names (hard links); shredding it would destroy them too");
        }
        EXPECT_EQ(read_all(file), content);
        EXPECT_EQ(read_all(other), content);
        EXPECT_TRUE(fs::exists(file));
    }

    // Relative to the current folder, where a file of that name does exist.
    const fs::path before = fs::current_path();
    fs::current_path(scratch.path());
    scratch.text("target", "not chosen by its full path");
    scratch.text("sub/target", "nor this one");
    std::vector<std::string> answers;
    for (const fs::path& relative : {fs::path("target"), fs::path("sub") / "target",
                                    fs::path(".") / "target"})
        answers.push_back(std::get<std::string>(shredder::shred_file(relative)));
    fs::current_path(before);
    EXPECT_EQ(answers, std::vector<std::string>(3, "Target is not a valid file"));
    EXPECT_EQ(read_all(scratch / "target"), "not chosen by its full path");
    EXPECT_EQ(read_all(scratch / "sub/target"), "nor this one");
}

TEST(Shredder, ATextWithANulCharacterNamesNoFile) {
    // The system would end the name at the U+0000 and destroy "victim".
    Scratch scratch;
    fs::path victim = scratch.text("victim", "precious");
    std::string text = utf8(victim) + std::string("\0.does-not-exist", 16);
    for (const char* command : {"shred_file", "shred_check"}) {
        SCOPED_TRACE(command);
        auto reply = test::call_command(command, {{"path", text}});
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, "Target is not a valid file");
    }
    auto trailing = test::call_command("shred_file", {{"path", utf8(victim) + std::string(1, '\0')}});
    EXPECT_EQ(trailing.value, "Target is not a valid file");
    EXPECT_EQ(read_all(victim), "precious");
}

TEST(ShredCheck, AnswersWhatTheShredderWouldAndChangesNothing) {
    Scratch scratch;
    const std::string content = pattern(5000);
    fs::path file = scratch.text("chosen.bin", content);
    auto reply = test::call_command("shred_check", {{"path", utf8(file)}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(test::member_names(reply.value), (std::vector<std::string>{"path", "bytes"}));
    EXPECT_EQ(reply.value["path"], utf8(file));
    EXPECT_EQ(reply.value["bytes"], 5000);
    EXPECT_EQ(read_all(file), content);

    // For each refused target, the check gives the shredder's own answer, and neither changes
    // anything.
    scratch.text("linked.bin", "two names");
    fs::create_hard_link(scratch / "linked.bin", scratch / "linked-too.bin");
    scratch.folder("a folder");
    scratch.text("empty-linked", "");
    fs::create_hard_link(scratch / "empty-linked", scratch / "empty-linked-too");
    const std::string refused[] = {
        utf8(scratch / "linked.bin"), utf8(scratch / "empty-linked"), utf8(scratch / "a folder"),
        utf8(scratch / "missing"), "", "chosen.bin"};
    for (const auto& path : refused) {
        SCOPED_TRACE(path);
        auto check = test::call_command("shred_check", {{"path", path}});
        auto shred = test::call_command("shred_file", {{"path", path}});
        EXPECT_FALSE(check.ok);
        EXPECT_FALSE(shred.ok);
        EXPECT_EQ(check.value, shred.value);
        EXPECT_TRUE(check.value.is_string());
    }
    EXPECT_EQ(read_all(scratch / "linked.bin"), "two names");
    EXPECT_EQ(read_all(scratch / "linked-too.bin"), "two names");
    EXPECT_TRUE(fs::exists(scratch / "empty-linked"));
    EXPECT_TRUE(fs::is_directory(scratch / "a folder"));
    EXPECT_EQ(read_all(file), content);

    // The check and the shred agree on the length.
    auto shred = test::call_command("shred_file", {{"path", utf8(file)}});
    EXPECT_EQ(shred.value, 5000);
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
