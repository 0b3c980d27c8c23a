/*
 * Replaces a duplicate file by one that shares storage with a kept file, either a block clone or a
 * hard link. replace_with_shared opens both files, compares them byte by byte, builds the result
 * under a random name in the duplicate's folder and renames it over the duplicate as the last
 * step, so the duplicate's contents stay untouched on each earlier return. Helpers leave their
 * error in the thread's last error, which failed() turns into an outcome, so no other Win32 call
 * belongs in between. can_clone_on and settled_free_bytes are separate queries about a volume.
 */
#include "platform/clone.hpp"

#include <windows.h>
#include <aclapi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto.hpp"
#include "platform/win32/reparse.hpp"

// Block cloning (ReFS, Windows Server 2016 and later), which the MinGW headers do not declare
// yet; the values are those of the Windows SDK's winioctl.h and winnt.h.
#ifndef FILE_SUPPORTS_BLOCK_REFCOUNTING
#define FILE_SUPPORTS_BLOCK_REFCOUNTING 0x08000000
#endif
#ifndef FSCTL_DUPLICATE_EXTENTS_TO_FILE
#define FSCTL_DUPLICATE_EXTENTS_TO_FILE \
    CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 209, METHOD_BUFFERED, FILE_WRITE_ACCESS)
#endif
#ifndef FSCTL_GET_INTEGRITY_INFORMATION
#define FSCTL_GET_INTEGRITY_INFORMATION \
    CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 159, METHOD_BUFFERED, FILE_ANY_ACCESS)
#endif
#ifndef FSCTL_SET_INTEGRITY_INFORMATION
#define FSCTL_SET_INTEGRITY_INFORMATION \
    CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 160, METHOD_BUFFERED, FILE_READ_DATA | FILE_WRITE_DATA)
#endif

namespace klarix::platform {
namespace {

namespace fs = std::filesystem;

// Handed to the file system as raw bytes: field order and widths have to match what
// FSCTL_DUPLICATE_EXTENTS_TO_FILE expects.
struct DuplicateExtents {
    HANDLE FileHandle;
    LARGE_INTEGER SourceFileOffset;
    LARGE_INTEGER TargetFileOffset;
    LARGE_INTEGER ByteCount;
};
// Filled by the system for the kept file; its algorithm and flags go to the fresh file, and its
// cluster size rounds the clone regions.
struct GetIntegrity {
    WORD ChecksumAlgorithm;
    WORD Reserved;
    DWORD Flags;
    DWORD ChecksumChunkSizeInBytes;
    DWORD ClusterSizeInBytes;
};
struct SetIntegrity {
    WORD ChecksumAlgorithm;
    WORD Reserved;
    DWORD Flags;
};

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Folds INVALID_HANDLE_VALUE into null so that callers can test the Handle directly. The added
// FILE_FLAG_OPEN_REPARSE_POINT opens a link as itself, for plain_file to refuse.
Handle open_handle(const fs::path& path, DWORD access, DWORD share, DWORD disposition,
                   DWORD flags) {
    HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, disposition,
                           flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

ReplaceOutcome fate(ReplaceFate f, int code = 0) { return {f, code}; }
// The return value is built before the caller's locals are destroyed, so closing their handles
// can't change the code reported.
ReplaceOutcome failed() { return {ReplaceFate::Failed, static_cast<int>(GetLastError())}; }

// FILETIME counts 100 ns units from 1601, so 10000 make a millisecond, and the constant is 1970 on
// that scale. A value 25000 units past it gives 2, the remainder dropped.
std::int64_t milliseconds(FILETIME t) {
    constexpr std::int64_t unix_epoch = 116444736000000000LL;
    auto units = static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                           t.dwLowDateTime);
    return (units - unix_epoch) / 10000;
}

std::uint64_t size_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool plain_file(const BY_HANDLE_FILE_INFORMATION& info) {
    return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                     FILE_ATTRIBUTE_DEVICE)) == 0 &&
           !win32::data_is_remote(info.dwFileAttributes);
}

// Used twice: first with the same information for now and opened, which tests the copy against its
// listing, then right before the rename, where opened describes the file that was compared. An
// absent listed identity is skipped.
bool as_listed(const BY_HANDLE_FILE_INFORMATION& now, const BY_HANDLE_FILE_INFORMATION& opened,
               const ListedCopy& listed) {
    if (listed.identity &&
        !(*listed.identity ==
          FileIdentity{now.dwVolumeSerialNumber, 0,
                       (static_cast<std::uint64_t>(now.nFileIndexHigh) << 32) | now.nFileIndexLow}))
        return false;
    return same_file(now, opened) && plain_file(now) && size_of(now) == listed.size &&
           milliseconds(now.ftLastWriteTime) == listed.modified_ms &&
           milliseconds(now.ftLastWriteTime) == milliseconds(opened.ftLastWriteTime);
}

enum class Compare { Equal, Differs, Error };

// Rewinds both handles first, since the copy's is read twice, then compares in 1 MiB pieces. For
// two equal files of 1 MiB + 3 bytes the rounds read 1048576, 3 and 0 bytes, and the 0 on both
// sides means Equal; two empty files end in the first round.
Compare compare_bytes(HANDLE a, HANDLE b) {
    constexpr DWORD piece = DWORD{1} << 20;
    auto left = std::make_unique<std::uint8_t[]>(piece);
    auto right = std::make_unique<std::uint8_t[]>(piece);
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(a, start, nullptr, FILE_BEGIN) ||
        !SetFilePointerEx(b, start, nullptr, FILE_BEGIN))
        return Compare::Error;
    // Reads on until the piece is full or the file ends, so a short read on one side isn't taken
    // for a difference. -1 stands for a failed read.
    auto fill = [&](HANDLE h, std::uint8_t* out) -> long long {
        DWORD have = 0;
        while (have < piece) {
            DWORD got = 0;
            if (!ReadFile(h, out + have, piece - have, &got, nullptr)) return -1;
            if (got == 0) break;
            have += got;
        }
        return have;
    };
    for (;;) {
        long long got_a = fill(a, left.get());
        long long got_b = fill(b, right.get());
        if (got_a < 0 || got_b < 0) return Compare::Error;
        if (got_a != got_b) return Compare::Differs;
        if (std::memcmp(left.get(), right.get(), static_cast<std::size_t>(got_a)) != 0)
            return Compare::Differs;
        if (got_a == 0) return Compare::Equal;
    }
}

// Not for Compare::Equal, which would come out as a failure; an Error relies on the last error
// still being that of compare_bytes.
ReplaceOutcome outcome_of(Compare c) {
    return c == Compare::Differs ? fate(ReplaceFate::Differs) : failed();
}

// Eight random bytes become 16 hex digits; a byte 0xA7 adds "a7".
std::wstring fresh_name() {
    std::uint8_t bytes[8] = {};
    random_bytes(bytes);
    constexpr wchar_t digits[] = L"0123456789abcdef";
    std::wstring name = L".klarix-clone-";
    for (auto b : bytes) {
        name += digits[b >> 4];
        name += digits[b & 0x0F];
    }
    return name + L".tmp";
}

// The fresh file, removed again unless it took the copy's name.
struct Fresh {
    Handle handle;
    fs::path path;
    bool keep = false;
    // With a handle, the file is marked for deletion and goes when the handle closes; for a hard
    // link this removes the extra name and leaves the kept file. Without one, as when a new link
    // couldn't be opened, the path is used. An empty path means nothing was made.
    ~Fresh() {
        if (keep) return;
        if (handle) {
            FILE_DISPOSITION_INFO gone{TRUE};
            SetFileInformationByHandle(handle.get(), FileDispositionInfo, &gone, sizeof gone);
            handle.reset();
        } else if (!path.empty()) {
            DeleteFileW(path.c_str());
        }
    }
};

bool volume_clones(HANDLE h) {
    DWORD flags = 0;
    if (!GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
        return false;
    return (flags & FILE_SUPPORTS_BLOCK_REFCOUNTING) != 0;
}

// Clones every byte of `from` into `to`, which has the same length already. Regions start and
// end on cluster boundaries and stay below 4 GiB; the last one may end past the end of the
// file, inside its last cluster.
bool clone_all(HANDLE from, HANDLE to, std::uint64_t size, std::uint64_t cluster) {
    constexpr std::uint64_t region = std::uint64_t{1} << 30;
    for (std::uint64_t at = 0; at < size; at += region) {
        std::uint64_t count = std::min(region, size - at);
        // With a 4096-byte cluster and a size of 1 GiB + 5000 bytes, the first region is 1 GiB and
        // the second rounds 5000 up to 8192. An empty file doesn't enter the loop and succeeds.
        count = (count + cluster - 1) / cluster * cluster;
        DuplicateExtents data{};
        data.FileHandle = from;
        data.SourceFileOffset.QuadPart = static_cast<LONGLONG>(at);
        data.TargetFileOffset.QuadPart = static_cast<LONGLONG>(at);
        data.ByteCount.QuadPart = static_cast<LONGLONG>(count);
        DWORD returned = 0;
        if (!DeviceIoControl(to, FSCTL_DUPLICATE_EXTENTS_TO_FILE, &data, sizeof data, nullptr, 0,
                             &returned, nullptr))
            return false;
    }
    return true;
}

// The copy's access list and times, put on the new file.
bool take_on(HANDLE copy, HANDLE made) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(copy, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                        nullptr, &descriptor) == ERROR_SUCCESS) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(descriptor, &control, &revision);
        // Whether a list is cut off from inheriting is asked for with separate flags, so the
        // copy's setting is carried over explicitly.
        SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
        what |= (control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                   : UNPROTECTED_DACL_SECURITY_INFORMATION;
        DWORD set = SetSecurityInfo(made, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
        // dacl points into the descriptor, so this has to wait until the list has been set.
        LocalFree(descriptor);
        if (set != ERROR_SUCCESS) {
            // SetSecurityInfo returns its error instead of setting the last error, where failed()
            // looks.
            SetLastError(set);
            return false;
        }
    }
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(copy, FileBasicInfo, &basic, sizeof basic)) return false;
    basic.ChangeTime.QuadPart = 0;  // the system's own
    // Sparseness can't be set through the attributes; the fresh file follows the kept file through
    // FSCTL_SET_SPARSE.
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_SPARSE_FILE);
    return SetFileInformationByHandle(made, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Renames through the handle, so the file that was checked moves even if its temporary path now
// names something else; this needs DELETE access.
bool rename_over(HANDLE made, const fs::path& target) {
    const std::wstring& name = target.native();
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    // Counted in bytes without a terminator: "C:\a" gives 8.
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.data(), name.size() * sizeof(wchar_t));
    return SetFileInformationByHandle(made, FileRenameInfo, info,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

}  // namespace

// The cheap checks come before the full comparison. The kept file is opened with all sharing, so
// others may write to it meanwhile, which the later checks look for.
ReplaceOutcome replace_with_shared(const fs::path& kept_path, const ListedCopy& copy, Sharing how) {
    constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    Handle kept = open_handle(kept_path, GENERIC_READ, share_all, OPEN_EXISTING, 0);
    if (!kept) return failed();
    BY_HANDLE_FILE_INFORMATION kept_info{};
    if (!GetFileInformationByHandle(kept.get(), &kept_info)) return failed();
    if (!plain_file(kept_info)) return fate(ReplaceFate::NotFile);

    // The copy's folder is held open without sharing deletion: while it is held it can be
    // neither renamed nor replaced by a junction, so the fresh file and the rename stay in it.
    fs::path folder_path = copy.path.parent_path();
    Handle folder = open_handle(folder_path, FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS);
    if (!folder) return failed();
    // Nobody writes to the copy while it is compared.
    Handle original = open_handle(copy.path, GENERIC_READ | READ_CONTROL, FILE_SHARE_READ,
                                  OPEN_EXISTING, 0);
    if (!original) {
        DWORD code = GetLastError();
        // A copy that has vanished no longer matches its listing, which is a change and not a
        // failure.
        if (code == ERROR_FILE_NOT_FOUND) return fate(ReplaceFate::Changed, static_cast<int>(code));
        return fate(ReplaceFate::Failed, static_cast<int>(code));
    }
    BY_HANDLE_FILE_INFORMATION copy_info{};
    if (!GetFileInformationByHandle(original.get(), &copy_info)) return failed();
    if (!plain_file(copy_info) || same_file(copy_info, kept_info)) return fate(ReplaceFate::NotFile);
    // Neither hard links nor cloned blocks can span volumes.
    if (copy_info.dwVolumeSerialNumber != kept_info.dwVolumeSerialNumber)
        return fate(ReplaceFate::OtherFileSystem);
    if (!as_listed(copy_info, copy_info, copy)) return fate(ReplaceFate::Changed);
    // With other names left, the old data would stay on disk and no space would be gained.
    if (copy_info.nNumberOfLinks > 1) return fate(ReplaceFate::OtherNames);
    if (how == Sharing::Clone && !volume_clones(kept.get())) return fate(ReplaceFate::NotSupported);

    if (auto c = compare_bytes(kept.get(), original.get()); c != Compare::Equal) return outcome_of(c);

    Fresh fresh;
    // A name collision leads to another try, up to eight in all; a different error ends the
    // attempts at once.
    for (int attempt = 0; attempt < 8 && fresh.path.empty(); ++attempt) {
        fs::path candidate = folder_path / fresh_name();
        if (how == Sharing::Clone) {
            // CREATE_NEW refuses an existing name. Reading serves the second comparison, WRITE_DAC
            // serves take_on, and DELETE serves both the rename and the removal in ~Fresh.
            fresh.handle = open_handle(candidate, GENERIC_READ | GENERIC_WRITE | WRITE_DAC | DELETE,
                                       FILE_SHARE_READ, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
            if (fresh.handle) fresh.path = candidate;
        } else if (CreateHardLinkW(candidate.c_str(), kept_path.c_str(), nullptr)) {
            // Set before the open, so ~Fresh removes the link if the open fails.
            fresh.path = candidate;
            // This is the kept file under another name, so the sharing has to allow the handles
            // already open on it.
            fresh.handle = open_handle(candidate, GENERIC_READ | DELETE, share_all, OPEN_EXISTING, 0);
            if (!fresh.handle) return failed();
        }
        if (fresh.path.empty() && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            return failed();
    }
    if (fresh.path.empty()) return failed();

    if (how == Sharing::Clone) {
        // Both files must agree on sparseness and integrity streams before blocks are shared.
        if ((kept_info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0) {
            DWORD returned = 0;
            if (!DeviceIoControl(fresh.handle.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0,
                                 &returned, nullptr))
                return failed();
        }
        GetIntegrity integrity{};
        DWORD returned = 0;
        // A volume that can't answer this is treated as unable to clone.
        if (!DeviceIoControl(kept.get(), FSCTL_GET_INTEGRITY_INFORMATION, nullptr, 0, &integrity,
                             sizeof integrity, &returned, nullptr))
            return fate(ReplaceFate::NotSupported, static_cast<int>(GetLastError()));
        SetIntegrity same{integrity.ChecksumAlgorithm, 0, integrity.Flags};
        if (!DeviceIoControl(fresh.handle.get(), FSCTL_SET_INTEGRITY_INFORMATION, &same,
                             sizeof same, nullptr, 0, &returned, nullptr))
            return failed();
        FILE_END_OF_FILE_INFO length{};
        // Cloning doesn't extend the target, so the length is set first.
        length.EndOfFile.QuadPart = static_cast<LONGLONG>(size_of(kept_info));
        if (!SetFileInformationByHandle(fresh.handle.get(), FileEndOfFileInfo, &length,
                                        sizeof length))
            return failed();
        // The lower bound also keeps a reported 0 from becoming a division by zero in clone_all;
        // 65536 stays 65536.
        std::uint64_t cluster = std::max<DWORD>(integrity.ClusterSizeInBytes, 4096);
        if (!clone_all(kept.get(), fresh.handle.get(), size_of(kept_info), cluster)) {
            DWORD code = GetLastError();
            if (code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED)
                return fate(ReplaceFate::NotSupported, static_cast<int>(code));
            return fate(ReplaceFate::Failed, static_cast<int>(code));
        }
        // Against the copy it stands for: were the kept file written to since the comparison,
        // the clone would hold its new bytes and the copy's own would be lost.
        if (auto c = compare_bytes(original.get(), fresh.handle.get()); c != Compare::Equal)
            return outcome_of(c);
        // Done after the cloning, which could move the write time on again, and while original is
        // still open to read from.
        if (!take_on(original.get(), fresh.handle.get())) return failed();
    } else {
        // CreateHardLinkW went by path, so the link may name a file put there after kept was
        // opened.
        BY_HANDLE_FILE_INFORMATION linked{};
        if (!GetFileInformationByHandle(fresh.handle.get(), &linked)) return failed();
        if (!same_file(linked, kept_info)) return fate(ReplaceFate::Changed);
    }

    // Nor may the kept file have been written to meanwhile (a hard link is that very file).
    BY_HANDLE_FILE_INFORMATION kept_now{};
    if (!GetFileInformationByHandle(kept.get(), &kept_now)) return failed();
    if (size_of(kept_now) != size_of(kept_info) ||
        CompareFileTime(&kept_now.ftLastWriteTime, &kept_info.ftLastWriteTime) != 0)
        return fate(ReplaceFate::Changed);

    // Still the file listed and compared, looked at once more right before its name is taken.
    original.reset();
    // original is closed by now because it doesn't share deletion and would block the rename; this
    // handle asks for attributes alone and shares everything.
    Handle again = open_handle(copy.path, FILE_READ_ATTRIBUTES, share_all, OPEN_EXISTING, 0);
    BY_HANDLE_FILE_INFORMATION now{};
    if (!again || !GetFileInformationByHandle(again.get(), &now) ||
        !as_listed(now, copy_info, copy))
        return fate(ReplaceFate::Changed);
    again.reset();
    if (!rename_over(fresh.handle.get(), copy.path)) return failed();
    // The handle now belongs to the file under the copy's name, which ~Fresh would otherwise
    // delete.
    fresh.keep = true;
    return fate(ReplaceFate::Replaced);
}

// FILE_FLAG_BACKUP_SEMANTICS lets the path be a folder; a path that can't be opened answers false.
bool can_clone_on(const fs::path& path) {
    Handle h = open_handle(path, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS);
    return h && volume_clones(h.get());
}

// Free space as available to the calling user, which a quota can lower. A file or a missing path
// is asked about through its parent: "D:\data\a.bin" becomes "D:\data\".
OsResult<std::uint64_t> settled_free_bytes(const fs::path& path) {
    ULARGE_INTEGER available{};
    fs::path folder = path;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        folder = path.parent_path();
    std::wstring text = folder.native();
    if (!text.empty() && text.back() != L'\\') text += L'\\';
    if (!GetDiskFreeSpaceExW(text.c_str(), &available, nullptr, nullptr))
        return OsError::system(static_cast<int>(GetLastError()));
    return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace klarix::platform
