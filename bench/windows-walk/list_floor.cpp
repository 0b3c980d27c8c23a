// The least a walk by listings can cost where it runs: every folder below ROOT opened relative to
// its parent and read in 64 KiB batches of FILE_ID_BOTH_DIR_INFO until the end, on one thread,
// the entries only counted. What klarix-cli's disk map takes beyond this is its own work.
//
//   x86_64-w64-mingw32-g++ -O2 -municode -static -o list_floor.exe list_floor.cpp
//   wine list_floor.exe 'C:\some\folder'     # prints: files folders bytes
#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using Create = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
// Null until wmain looks it up in ntdll; open_below calls through it, so no walk may start before
// that.
Create nt_create = nullptr;
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK list_access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD batch_bytes = 64 << 10;

// Totals shared by the whole recursion. The bytes are the files' lengths (EndOfFile), not the
// space they take on disk, and the root counts as a folder.
unsigned long long files = 0, folders = 0, bytes = 0;

// Opens a folder by its bare name relative to the parent's handle, so no full path is built or
// resolved again. The caller closes the handle; on failure it gets null and walk leaves that
// folder out.
HANDLE open_below(HANDLE parent, const std::wstring& name) {
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(name.c_str());
    // UNICODE_STRING lengths are in bytes, not characters: a name of 3 characters gives 6. The
    // text is only borrowed, so the name must outlive the call.
    text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(WCHAR));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE child = nullptr;
    if (nt_create(&child, list_access, &attributes, &status, nullptr, 0, share_all, FILE_OPEN,
                  FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT |
                      FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT,
                  nullptr, 0) < 0)
        return nullptr;
    return child;
}

// Reads the folder to its end before going down, keeping only the subfolder names. The folder's
// handle must stay open until the last child has been opened relative to it.
void walk(HANDLE folder, std::byte* batch) {
    ++folders;
    std::vector<std::wstring> below;
    for (;;) {
        // Each call goes on where the last one stopped. The end of the listing and a failure both
        // return false, and what was counted so far stays.
        if (!GetFileInformationByHandleEx(folder, FileIdBothDirectoryInfo, batch, batch_bytes))
            break;
        for (auto* at = batch;;) {
            const auto& info = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            // FileNameLength is in bytes and the name has no terminating null: 10 bytes make 5
            // characters.
            std::wstring_view name(info.FileName, info.FileNameLength / sizeof(WCHAR));
            if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                ++files;
                bytes += static_cast<unsigned long long>(info.EndOfFile.QuadPart);
            } else if (name != L"." && name != L".." &&
                       (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                // Copied, because the view points into the batch that the next read overwrites.
                // Folders that are reparse points never get here, so links cannot lead the walk
                // into a loop.
                below.emplace_back(name);
            }
            if (info.NextEntryOffset == 0) break;
            // The offset counts from the current entry, not from the start of the batch; 0 marks
            // the last entry.
            at += info.NextEntryOffset;
        }
    }
    // One buffer serves all the children in turn, so memory grows with the depth of the tree and
    // not with its number of folders.
    auto child_batch = std::make_unique<std::byte[]>(batch_bytes);
    for (const auto& name : below) {
        if (HANDLE child = open_below(folder, name)) {
            walk(child, child_batch.get());
            CloseHandle(child);
        }
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: list_floor ROOT\n", stderr);
        return 2;
    }
    nt_create = reinterpret_cast<Create>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. A root that is itself a
    // link is followed, unlike the folders below it.
    HANDLE root = CreateFileW(argv[1], list_access, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (nt_create == nullptr || root == INVALID_HANDLE_VALUE) {
        std::fputs("cannot open the root\n", stderr);
        return 1;
    }
    auto batch = std::make_unique<std::byte[]>(batch_bytes);
    walk(root, batch.get());
    CloseHandle(root);
    std::printf("%llu %llu %llu\n", files, folders, bytes);
    return 0;
}
