/*
 * Checks Windows behaviour that depends on real file handles and attributes. The duplicate search
 * passes over a file it cannot open, the shredder returns the system's error text and leaves such
 * a file's bytes as they were, and the overview command names the system drive. The file tests
 * build their input in a Scratch folder, then hold it or mark it read-only before the call under
 * test.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "duplicates/finder.hpp"
#include "support/command_call.hpp"
#include "platform/system.hpp"
#include "shredder/shredder.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::Scratch;

// A handle opened without any sharing, as another program may hold a file.
class ExclusiveHold {
  public:
    // Share mode 0 makes later opens for reading, writing or deleting fail with a sharing
    // violation until this handle closes. OPEN_EXISTING creates nothing, so a missing file shows
    // as held() being false.
    explicit ExclusiveHold(const fs::path& path)
        : m_handle(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {
    }
    ~ExclusiveHold() {
        if (held()) CloseHandle(m_handle);
    }
    bool held() const { return m_handle != INVALID_HANDLE_VALUE; }

  private:
    HANDLE m_handle;
};

TEST(MachineWin32, AFileHeldWithoutSharingIsLeftOutOfTheSearch) {
    Scratch scratch;
    scratch.text("tree/a.txt", "same content");
    scratch.text("tree/b.txt", "same content");
    scratch.text("tree/c.txt", "same content");
    ExclusiveHold hold(scratch / "tree" / "b.txt");
    ASSERT_TRUE(hold.held());

    auto groups = duplicates::find_duplicates(scratch / "tree");
    // Three equal files would form one group of three; with b.txt held, a.txt and c.txt remain.
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].files.size(), 2u);
    for (const auto& file : groups[0].files) EXPECT_FALSE(file.ends_with("b.txt")) << file;
}

// The open's checks run for files of every length: an empty file is no shortcut past them.
TEST(MachineWin32, AReadOnlyFileIsRefusedAtTheOpenAndLeftUnchanged) {
    for (std::string content : {"do not touch", ""}) {
        SCOPED_TRACE(content.size());
        Scratch scratch;
        fs::path file = scratch.text("read-only.txt", content);
        ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));

        auto outcome = shredder::shred_file(file);
        ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
        EXPECT_EQ(std::get<std::string>(outcome), platform::system_error_text(ERROR_ACCESS_DENIED));
        EXPECT_TRUE(std::get<std::string>(outcome).ends_with(" (os error 5)"));
        EXPECT_TRUE(fs::exists(file));
        EXPECT_EQ(read_all(file), content);
        // Windows refuses to delete a read-only file, so the mark is cleared before the scratch
        // folder goes out of scope.
        SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST(MachineWin32, AFileHeldWithoutSharingCannotBeShredded) {
    for (std::string content : {"held by another program", ""}) {
        SCOPED_TRACE(content.size());
        Scratch scratch;
        fs::path file = scratch.text("held.txt", content);
        {
            ExclusiveHold hold(file);
            ASSERT_TRUE(hold.held());
            auto outcome = shredder::shred_file(file);
            ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
            EXPECT_EQ(std::get<std::string>(outcome),
                      platform::system_error_text(ERROR_SHARING_VIOLATION));
        }
        // The hold has to end first: while it lasts, opening the file to read it back would be
        // refused too.
        EXPECT_TRUE(fs::exists(file));
        EXPECT_EQ(read_all(file), content);
    }
}

TEST(MachineWin32, TheSystemDriveComesFromSystemDrive) {
    wchar_t drive[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableW(L"SystemDrive", drive, MAX_PATH), 0u);
    std::string expected;
    // Narrowing character by character is enough for a drive such as "C:", which ends up as "C:\".
    for (const wchar_t* c = drive; *c != 0; ++c) expected += static_cast<char>(*c);
    expected += '\\';
    auto reply = test::call_command("system_overview", Json::object());
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value["disk_root"], expected);
}

}  // namespace
}  // namespace klarix
