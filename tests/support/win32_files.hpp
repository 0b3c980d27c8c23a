#pragma once

// Files the Windows cases make and read through the system itself: sparse files, files written
// with a chosen age, and trees removed past the classic 260-character limit.

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/win32/text.hpp"

namespace klarix::test {

// What the file system says a file takes, read on its own.
inline std::uint64_t allocated_of(const std::filesystem::path& path) {
    HANDLE handle = CreateFileW(platform::win32::extended_path(path.native()).c_str(),
                                FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    FILE_STANDARD_INFO info{};
    std::uint64_t taken = 0;
    if (GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info))
        taken = static_cast<std::uint64_t>(info.AllocationSize.QuadPart);
    CloseHandle(handle);
    return taken;
}

// A file `length` bytes long of which only the last byte is written. Marked sparse first, so
// that on NTFS the range before it takes no room (Wine makes a host file with a hole anyway).
inline void sparse(const std::filesystem::path& path, std::int64_t length) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER at{};
    at.QuadPart = length - 1;
    ASSERT_TRUE(SetFilePointerEx(handle, at, nullptr, FILE_BEGIN));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(handle, "x", 1, &written, nullptr));
    CloseHandle(handle);
}

// The time `age` before now, as file times count it.
inline FILETIME file_time_ago(std::chrono::hours age) {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER when;
    when.LowPart = now.dwLowDateTime;
    when.HighPart = now.dwHighDateTime;
    when.QuadPart -= static_cast<std::uint64_t>(age.count()) * 3600ULL * 10000000ULL;
    return FILETIME{when.LowPart, when.HighPart};
}

// Writes `content` to a new file at `path` (through the extended form, so past the classic
// limit too) last written at `written`.
inline void write_file(const std::wstring& path, std::string_view content, FILETIME written) {
    HANDLE handle = CreateFileW(platform::win32::extended_path(path).c_str(), GENERIC_WRITE, 0,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << path;
    DWORD done = 0;
    if (!content.empty())
        WriteFile(handle, content.data(), static_cast<DWORD>(content.size()), &done, nullptr);
    SetFileTime(handle, nullptr, nullptr, &written);
    CloseHandle(handle);
}

// Removes a tree through the extended path form, so that nothing past the classic limit (which
// the scratch folder's own removal cannot reach) outlives the test.
inline void remove_tree(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(platform::win32::extended_path(folder + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                remove_tree(path);
            else
                DeleteFileW(platform::win32::extended_path(path).c_str());
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(platform::win32::extended_path(folder).c_str());
}

}  // namespace klarix::test
