/*
 * Reads whole files, swaps in new contents through a pending file, renames, and takes file locks,
 * turning Win32 error codes into returned values. A replacement is written under the name
 * pending_file_name gives, flushed, closed and then renamed over the target, so the target's path
 * leads to the old contents until the new ones are complete. That name carries the writer's
 * process id, which pending_file_abandoned parses to tell whether the writer has ended. A FileLock
 * owns its open handle, and the lock lasts as long as that handle.
 */
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>

#include "platform/app_files.hpp"

namespace klarix::platform {
namespace fs = std::filesystem;
namespace {

// CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, so that is the value the
// destructor skips. Copying is off because two owners would close the same handle twice.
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

OsError last_error() { return OsError::system(static_cast<int>(GetLastError())); }

}  // namespace

WholeFile read_whole_file(const fs::path& path) {
    WholeFile result;
    // FILE_FLAG_OPEN_REPARSE_POINT: a link at the path is opened as itself and refused below.
    Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        // A missing folder along the path counts as a missing file too; a refused or locked file
        // is a failure.
        result.status = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                            ? ReadStatus::Missing
                            : ReadStatus::Failed;
        result.error = OsError::system(static_cast<int>(code));
        return result;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) {
        result.status = ReadStatus::Failed;
        result.error = last_error();
        return result;
    }
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        result.status = ReadStatus::Failed;
        result.error = OsError{OsError::Kind::NotRegularFile, 0};
        return result;
    }
    // Read straight into room for the length the file has now (a record of remembered digests
    // is tens of megabytes: growing a text by small appends copies it over and over), more
    // room made only if it grows meanwhile.
    const std::uint64_t length = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    std::size_t have = 0;
    // The spare byte lets the end be noticed without growing the buffer: a 10-byte file gets room
    // for 11, the first read returns 10, the second asks for 1 and gets 0, which ends the loop.
    result.bytes.resize(static_cast<std::size_t>(length) + 1);
    for (;;) {
        // Reached when the file has grown past the length taken above. With 11 bytes full, the new
        // size is 11 + 5 + 16384 = 16400.
        if (have == result.bytes.size()) result.bytes.resize(have + have / 2 + 16384);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(result.bytes.size() - have, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file.get(), result.bytes.data() + have, want, &got, nullptr)) {
            result.status = ReadStatus::Failed;
            result.error = last_error();
            result.bytes.clear();
            return result;
        }
        if (got == 0) break;
        have += got;
    }
    result.bytes.resize(have);
    result.status = ReadStatus::Read;
    return result;
}

// Appending to the whole path keeps the pending file in the target's folder, so the final rename
// stays on one volume. For process 4312, "notes.db" becomes "notes.db.new-4312".
fs::path pending_file_name(const fs::path& path) {
    return fs::path(path.native() + L".new-" + std::to_wstring(GetCurrentProcessId()));
}

OsStatus replace_whole_file(const fs::path& path, std::string_view bytes,
                            const std::function<void()>& before_rename) {
    const fs::path pending = pending_file_name(path);
    {
        // Share mode 0 keeps others from opening the half-written file, and CREATE_ALWAYS empties
        // a leftover of the same name. The inner block closes this handle before the rename, which
        // a handle without delete sharing would block.
        Handle file(CreateFileW(pending.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.get() == INVALID_HANDLE_VALUE) return last_error();
        bool written = true;
        while (written && !bytes.empty()) {
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
            DWORD done = 0;
            written = WriteFile(file.get(), bytes.data(), chunk, &done, nullptr) && done > 0;
            bytes.remove_prefix(done);
        }
        if (!written || !FlushFileBuffers(file.get())) {
            OsError error = last_error();
            DeleteFileW(pending.c_str());
            return error;
        }
    }
    if (before_rename) before_rename();
    if (!MoveFileExW(pending.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        OsError error = last_error();
        DeleteFileW(pending.c_str());
        return error;
    }
    return os_ok();
}

// Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy and
// a delete.
OsStatus rename_replacing(const fs::path& from, const fs::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_error();
    return os_ok();
}

OsStatus make_folders(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return OsError::system(error.value());
    return os_ok();
}

// Leaving out MOVEFILE_REPLACE_EXISTING makes an existing target an error, so the caller learns
// that the name is taken.
OsStatus rename_without_replacing(const fs::path& from, const fs::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return last_error();
    return os_ok();
}

// Doubt gives false: a name that doesn't parse, this process's own id, or a process that exists
// but can't be opened. "a.db.new-4312.tmp" yields 4312, while "a.db.new-43x" is rejected for the
// letter after the digits.
bool pending_file_abandoned(const fs::path& file) {
    const std::wstring name = file.filename().native();
    auto at = name.rfind(L".new-");
    if (at == std::wstring::npos) return false;
    const wchar_t* digits = name.c_str() + at + 5;
    wchar_t* end = nullptr;
    errno = 0;
    unsigned long long pid = std::wcstoull(digits, &end, 10);
    if (end == digits || errno != 0 || pid == 0 || pid > 0xFFFFFFFFull) return false;
    if (*end != L'\0' && *end != L'.') return false;
    if (pid == GetCurrentProcessId()) return false;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    // A process that has ended keeps its number while someone holds a handle to it.
    bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// Gives three answers: a lock, an empty optional when someone else holds it and Wait::No was
// asked, or an error. The file is created if missing and stays behind when the lock goes.
OsResult<std::optional<FileLock>> FileLock::take(const fs::path& path, Wait wait) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error();
    OVERLAPPED at{};
    DWORD how = LOCKFILE_EXCLUSIVE_LOCK | (wait == Wait::No ? LOCKFILE_FAIL_IMMEDIATELY : 0);
    // Locks the first byte, which works on an empty file too because Windows allows a lock past
    // the end.
    if (!LockFileEx(file, how, 0, 1, 0, &at)) {
        DWORD code = GetLastError();
        CloseHandle(file);
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
            return std::optional<FileLock>();
        return OsError::system(static_cast<int>(code));
    }
    return std::optional<FileLock>(FileLock(reinterpret_cast<std::intptr_t>(file)));
}

// -1 is INVALID_HANDLE_VALUE as an integer and marks an object that holds nothing, so the
// moved-from one closes nothing.
FileLock::FileLock(FileLock&& other) noexcept : m_handle(other.m_handle) { other.m_handle = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (m_handle != -1) CloseHandle(reinterpret_cast<HANDLE>(m_handle));
        m_handle = other.m_handle;
        other.m_handle = -1;
    }
    return *this;
}

// Closing the handle lets go of the lock it holds.
FileLock::~FileLock() {
    if (m_handle != -1) CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

fs::path::string_type path_compare_form(fs::path::string_type text) {
    // NTFS compares names through its upper-case table; the invariant locale's upper case is
    // the closest the API offers.
    if (text.empty()) return text;
    // This call has no buffer and just measures; if it fails, the text is returned unfolded.
    int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(),
                               static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr, 0);
    if (length <= 0) return text;
    std::wstring folded(static_cast<std::size_t>(length), L'\0');
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(),
                  static_cast<int>(text.size()), folded.data(), length, nullptr, nullptr, 0);
    return folded;
}

}  // namespace klarix::platform
