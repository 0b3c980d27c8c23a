/*
 * Appends text to a file so that it starts on a line of its own, and flushes it before reporting
 * success. append_line gets its handle from open_shared, lets Handle close it on every return
 * path, and writes at the size it measured after opening. Failures travel as the thread's last
 * Win32 error, so each must be read before another call can replace it.
 */
#include "platform/journal.hpp"

#include <windows.h>

#include <string>

namespace klarix::platform {
namespace {

OsError last_error() { return OsError::system(static_cast<int>(GetLastError())); }

class Handle {
  public:
    explicit Handle(HANDLE h) : m_handle(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    }
    HANDLE get() const { return m_handle; }

  private:
    HANDLE m_handle;
};

// Opens (or creates) a regular file for reading and writing, never through a link at `path`.
HANDLE open_shared(const std::filesystem::path& path) {
    HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    BY_HANDLE_FILE_INFORMATION info{};
    // The open flag yields the link itself instead of its target, so a link shows up here by its
    // attribute and is refused, as a folder is.
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(handle);
        // Set after CloseHandle, so that the caller's last_error() finds this code.
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

}  // namespace


// No line break is added after `line`: the caller supplies it, or the next call puts one in front
// of its own text.
OsStatus append_line(const std::filesystem::path& file, std::string_view line) {
    Handle handle(open_shared(file));
    if (handle.get() == INVALID_HANDLE_VALUE) return last_error();
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle.get(), &size)) return last_error();

    std::string whole;
    if (size.QuadPart > 0) {
        OVERLAPPED at{};
        // The offset is split into halves: for a size of 4294967297 the last byte is at
        // 4294967296, giving Offset 0 and OffsetHigh 1.
        const std::uint64_t last = static_cast<std::uint64_t>(size.QuadPart) - 1;
        at.Offset = static_cast<DWORD>(last);
        at.OffsetHigh = static_cast<DWORD>(last >> 32);
        char byte = '\n';
        DWORD got = 0;
        if (!ReadFile(handle.get(), &byte, 1, &got, &at) || got != 1) return last_error();
        // After a file ending in "ab", the line "cd\n" is written as "\ncd\n", in a single write.
        if (byte != '\n') whole.push_back('\n');
    }
    whole.append(line);

    LARGE_INTEGER end = size;
    if (!SetFilePointerEx(handle.get(), end, nullptr, FILE_BEGIN)) return last_error();
    DWORD written = 0;
    const BOOL wrote =
        WriteFile(handle.get(), whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr);
    if (!wrote || written != whole.size()) {
        // Taken before the truncation below, whose calls may change the last error.
        OsError error = !wrote ? last_error() : OsError{OsError::Kind::NoProgress, 0};
        // Part of a line (a full disk) is taken back, so the file holds only whole lines.
        if (written > 0) {
            SetFilePointerEx(handle.get(), end, nullptr, FILE_BEGIN);
            SetEndOfFile(handle.get());
        }
        return error;
    }
    if (!FlushFileBuffers(handle.get())) return last_error();
    return os_ok();
}

}  // namespace klarix::platform
