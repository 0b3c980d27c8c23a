/*
 * Reads the version record, icon group and manifest out of the two built executables, without
 * running them. The tests loop over both paths, and SCOPED_TRACE names the one that failed.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "core/identity.hpp"
#include "platform/win32/text.hpp"

namespace klarix {
namespace {

// Both executables carry the same identity: the window program and klarix-cli.
const char* const executables[] = {KLARIX_WINDOW_PATH, KLARIX_CLI_PATH};

// The value found points into block, so it is copied before returning. The length counts the
// closing NUL, which is cut off: "Klarix" reports 7 and gives 6 characters. A missing entry
// returns a text that fails the comparison readably.
std::wstring version_string(const std::vector<char>& block, const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
        return L"<missing>";
    return std::wstring(value, length > 0 ? length - 1 : 0);
}

TEST(Identity, TheExecutablesCarryTheirVersionRecord) {
    for (const char* exe : executables) {
        SCOPED_TRACE(exe);
        std::wstring path = platform::win32::to_wide(exe);
        DWORD ignored = 0;
        DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        // A size of zero means the file has no version record or couldn't be read.
        ASSERT_GT(size, 0u);
        std::vector<char> block(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
        EXPECT_EQ(version_string(block, L"CompanyName"), L"klarix");
        EXPECT_EQ(version_string(block, L"FileDescription"), L"Klarix");
        EXPECT_EQ(version_string(block, L"ProductName"), L"Klarix");
        // The same version that app_info answers with.
        const std::wstring version = platform::win32::to_wide(identity::version);
        EXPECT_EQ(version_string(block, L"FileVersion"), version);
        EXPECT_EQ(version_string(block, L"ProductVersion"), version);
    }
}

#pragma pack(push, 2)
// Packing to 2 matches the resource layout: an entry takes 14 bytes, where default alignment would
// pad it to 16 and shift those after it.
struct GroupIconEntry {
    BYTE width, height, colors, reserved;
    WORD planes, bit_count;
    DWORD bytes;
    WORD id;
};
// The entries start at byte 6, and count says how many follow; the array length of 1 just marks
// the place.
struct GroupIconHeader {
    WORD reserved, type, count;
    GroupIconEntry entries[1];
};
#pragma pack(pop)

TEST(Identity, TheIconGroupAndManifestAreEmbedded) {
    for (const char* exe : executables) {
        SCOPED_TRACE(exe);
        // Loaded as data, so no code of the program runs.
        HMODULE module = LoadLibraryExW(platform::win32::to_wide(exe).c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr);
        HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14));
        ASSERT_NE(group, nullptr);
        auto* header =
            static_cast<const GroupIconHeader*>(LockResource(LoadResource(module, group)));
        ASSERT_NE(header, nullptr);
        std::set<int> sizes;
        for (WORD i = 0; i < header->count; ++i) {
            const auto& entry = header->entries[i];
            // Width is one byte, so 256 doesn't fit and is stored as 0.
            sizes.insert(entry.width == 0 ? 256 : entry.width);
            EXPECT_EQ(entry.bit_count, 32);
        }
        EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 256}));

        HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
        ASSERT_NE(manifest, nullptr);
        // Resource text has no closing NUL, so its length must come from SizeofResource.
        std::string text(static_cast<const char*>(LockResource(LoadResource(module, manifest))),
                         SizeofResource(module, manifest));
        EXPECT_NE(text.find("Microsoft.Windows.Common-Controls"), std::string::npos);
        EXPECT_NE(text.find("version=\"6.0.0.0\""), std::string::npos);
        EXPECT_NE(text.find("level=\"asInvoker\""), std::string::npos);
        // Freed last, because header and the manifest bytes lie in the mapped module.
        FreeLibrary(module);
    }
}

}  // namespace
}  // namespace klarix
