#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>
#include <set>
#include <string>

#include "cleaner/cleaner_support.hpp"
#include "commands/clean.hpp"
#include "commands/scan.hpp"
#include "platform/win32/reparse.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/walk_entry.hpp"
#include "support/win32_files.hpp"

namespace klarix {
namespace {

using namespace klarix::test;

constexpr DWORD tag_symlink = 0xA000000C;      // IO_REPARSE_TAG_SYMLINK
constexpr DWORD tag_mount_point = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT (junction)
constexpr DWORD tag_cloud = 0x9000001A;        // IO_REPARSE_TAG_CLOUD_6 (OneDrive)
constexpr DWORD tag_dedup = 0x80000013;        // IO_REPARSE_TAG_DEDUP

// What the walk makes of listing entries Wine cannot produce: links by their tag, cloud and
// deduplicated files and folders as what they are, files whose data is elsewhere left out.
TEST(WalkEntryWindows, ReparseTagsAndCloudAttributes) {
    struct Case {
        const char* what;
        DWORD attributes;
        DWORD reserved0;
        platform::EntryKind kind;
        bool link;
    } cases[] = {
        {"plain file", FILE_ATTRIBUTE_ARCHIVE, 0, platform::EntryKind::File, false},
        {"plain folder", FILE_ATTRIBUTE_DIRECTORY, 0, platform::EntryKind::Folder, false},
        {"tag without the attribute is ignored", FILE_ATTRIBUTE_ARCHIVE, tag_symlink,
         platform::EntryKind::File, false},
        {"symbolic link to a file", FILE_ATTRIBUTE_REPARSE_POINT, tag_symlink,
         platform::EntryKind::File, true},
        {"junction", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, tag_mount_point,
         platform::EntryKind::Folder, true},
        {"Wine's host link: attribute, no tag",
         FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0, platform::EntryKind::Folder,
         true},
        {"local cloud file", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, tag_cloud,
         platform::EntryKind::File, false},
        {"cloud folder", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, tag_cloud,
         platform::EntryKind::Folder, false},
        {"cloud folder listed on open",
         FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
             platform::win32::attribute_recall_on_open,
         tag_cloud, platform::EntryKind::Folder, false},
        {"deduplicated file", FILE_ATTRIBUTE_REPARSE_POINT, tag_dedup, platform::EntryKind::File,
         false},
        {"cloud file whose data is online",
         FILE_ATTRIBUTE_REPARSE_POINT | platform::win32::attribute_recall_on_data_access, tag_cloud,
         platform::EntryKind::Other, false},
        {"cloud file recalled on open",
         FILE_ATTRIBUTE_REPARSE_POINT | platform::win32::attribute_recall_on_open, tag_cloud,
         platform::EntryKind::Other, false},
        {"offline file", FILE_ATTRIBUTE_OFFLINE, 0, platform::EntryKind::Other, false},
    };
    for (const auto& c : cases) {
        WIN32_FIND_DATAW data{};
        data.dwFileAttributes = c.attributes;
        data.dwReserved0 = c.reserved0;
        data.nFileSizeLow = 7;
        wcscpy(data.cFileName, L"name");
        platform::Entry entry = platform::entry_from(data);
        EXPECT_EQ(entry.kind, c.kind) << c.what;
        EXPECT_EQ(entry.reparse, c.link) << c.what;
        EXPECT_EQ(entry.name, L"name") << c.what;
        // A link is never selected or entered; an online cloud file is never counted.
        const auto verdict = rules::judge(entry, 0, 0);
        const auto expected = c.link                                  ? rules::Verdict::PassOver
                              : c.kind == platform::EntryKind::Folder ? rules::Verdict::Enter
                              : c.kind == platform::EntryKind::File   ? rules::Verdict::Select
                                                                      : rules::Verdict::PassOver;
        EXPECT_EQ(verdict, expected) << c.what;
    }
}

const scan::CategoryScan& category(const scan::ScanSummary& summary, const std::string& id) {
    for (const auto& c : summary.categories)
        if (c.id == id) return c;
    throw std::runtime_error("no category " + id);
}

class NoEvents final : public Emitter {
  public:
    void emit(const std::string&, const Json&) override {}
};

// The files below `folder`, by their paths below `root`. Listed through the extended path form:
// the C++ library's directory iterator (msvcrt underneath) stops at the classic 260 characters.
void files_below(const std::wstring& root, const std::wstring& folder,
                 std::set<std::wstring>& out) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(platform::win32::extended_path(folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            files_below(root, path, out);
        else
            out.insert(path.substr(root.size()));
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

std::set<std::wstring> files_below(const fs::path& root) {
    std::set<std::wstring> out;
    files_below(root.native(), root.native(), out);
    return out;
}

struct TreeRemoval {
    fs::path root;
    ~TreeRemoval() { remove_tree(root.native()); }
};

// A chain of 45 folders with two old files in each, its paths longer than the classic
// 260-character limit from about a third of the way down (Wine takes them as they are; Windows
// needs the extended form the walk uses). The files' paths below `temp`.
std::set<std::wstring> make_deep_tree(Scratch& s, const fs::path& temp) {
    fs::path folder = temp;
    std::set<std::wstring> made;
    for (int depth = 1; depth <= 45; ++depth) {
        folder /= L"level" + std::to_wstring(depth) + L"-abcd";
        fs::create_directories(folder);
        for (const wchar_t* name : {L"a.tmp", L"z.tmp"}) {
            fs::path file = s.file(folder / name, 4);
            set_age(file, std::chrono::hours(30));
            made.insert(file.native().substr(temp.native().size()));
        }
    }
    EXPECT_GT(folder.native().size(), 300u);
    EXPECT_EQ(made.size(), 90u);
    return made;
}

// A tree deeper than the folders a walk keeps listed at once, past the path limit: the scan,
// walked in parts, counts exactly what the clean then removes.
TEST(DeepTreeWindows, ScanCountsExactlyWhatTheCleanRemoves) {
    Scratch s;
    ScratchMachine m(s);
    const fs::path temp = *m.folders.temp;
    const TreeRemoval removal{temp};
    const std::set<std::wstring> made = make_deep_tree(s, temp);

    NoEvents events;
    for (bool split : {false, true}) {
        auto summary = scan::run_scan(m.machine(), events, {2, split});
        const auto& temp_scan = category(summary, "temp");
        EXPECT_EQ(temp_scan.files, 90u) << split;
        EXPECT_EQ(temp_scan.bytes, 360u) << split;
        EXPECT_EQ(temp_scan.top_files.size(), 50u) << split;
    }
    EXPECT_EQ(files_below(temp), made);

    auto cleaned = clean::run_clean({"temp"}, clean::Removal::Delete, m.machine(),
                                    [] { return platform::system_remover(); });
    ASSERT_TRUE(std::holds_alternative<std::vector<clean::CleanResult>>(cleaned));
    const auto& result = std::get<std::vector<clean::CleanResult>>(cleaned).at(0);
    EXPECT_EQ(result.files_removed, 90u);
    EXPECT_EQ(result.bytes_freed, 360u);
    EXPECT_EQ(result.files_skipped, 0u);
    EXPECT_TRUE(files_below(temp).empty());
}

// The shell's Recycle Bin move takes no path past the limit: those files stay where they are,
// counted as having no Recycle Bin, and every shorter one goes.
TEST(DeepTreeWindows, RecycleLeavesWhatTheShellCannotTakeInPlace) {
    Scratch s;
    ScratchMachine m(s);
    const fs::path temp = *m.folders.temp;
    const TreeRemoval removal{temp};
    const std::set<std::wstring> made = make_deep_tree(s, temp);
    std::set<std::wstring> too_long;
    for (const auto& relative : made)
        if (temp.native().size() + relative.size() >= MAX_PATH) too_long.insert(relative);
    ASSERT_FALSE(too_long.empty());
    ASSERT_LT(too_long.size(), made.size());

    auto cleaned = clean::run_clean({"temp"}, clean::Removal::ToTrash, m.machine(),
                                    [] { return platform::system_remover(); });
    ASSERT_TRUE(std::holds_alternative<std::vector<clean::CleanResult>>(cleaned));
    const auto& result = std::get<std::vector<clean::CleanResult>>(cleaned).at(0);
    EXPECT_TRUE(result.moved_to_trash);
    EXPECT_EQ(result.files_removed, made.size() - too_long.size());
    EXPECT_EQ(result.bytes_freed, 4 * (made.size() - too_long.size()));
    EXPECT_EQ(result.files_skipped, too_long.size());
    EXPECT_EQ(result.skipped.no_trash, too_long.size());
    EXPECT_EQ(files_below(temp), too_long);
}

}  // namespace
}  // namespace klarix
