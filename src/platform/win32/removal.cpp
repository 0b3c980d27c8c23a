// windows.h must come first: the shell headers build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/removal.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace klarix::platform {
namespace {

struct CloseHandle_ {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using FileHandle = std::unique_ptr<void, CloseHandle_>;

FileHandle open_file(const Path& path, DWORD access, DWORD share, DWORD flags) {
    HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    return FileHandle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

// FILE_DISPOSITION_INFO_EX and its class are hidden from mingw's headers below Windows 10 RS5.
constexpr auto file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD disposition_delete = 0x1;
constexpr DWORD disposition_posix_semantics = 0x2;
constexpr DWORD disposition_ignore_readonly = 0x10;
struct DispositionInfoEx {
    DWORD flags;
};

// Deletes a read-only file the way Windows 10 allows: through its handle, with the read-only
// attribute ignored. The handle is opened on the entry itself, never through a reparse point.
// Returns the error when the system refuses the request itself (older Windows, Wine).
DWORD delete_ignoring_read_only(const Path& path) {
    FileHandle file =
        open_file(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (!file) return GetLastError();
    DispositionInfoEx info{disposition_delete | disposition_posix_semantics |
                           disposition_ignore_readonly};
    if (SetFileInformationByHandle(file.get(), file_disposition_info_ex, &info, sizeof info))
        return ERROR_SUCCESS;
    return GetLastError();
}

// Where the disposition call is refused: clear the read-only attribute, delete, and put the
// attribute back if the file stays after all.
bool delete_clearing_read_only(const Path& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return false;  // not the reason it failed
    if (!SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) return false;
    if (DeleteFileW(path.c_str())) return true;
    SetFileAttributesW(path.c_str(), attributes);
    return false;
}

// The path the system itself gives for an open handle, without the "\\?\" prefix; links
// and junctions on the way are resolved in it.
std::optional<std::wstring> final_path(HANDLE handle) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD length =
            GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) {
            buffer.resize(length);
            if (buffer.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + buffer.substr(8);
            if (buffer.starts_with(L"\\\\?\\")) return buffer.substr(4);
            return buffer;
        }
        buffer.assign(length, L'\0');
    }
    return std::nullopt;
}

bool same_text(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

class Win32Remover final : public Remover {
  public:
    bool delete_file(const Candidate& file) override {
        if (!in_place(file)) return false;
        if (DeleteFileW(file.path.c_str())) return true;
        if (GetLastError() != ERROR_ACCESS_DENIED) return false;
        DWORD refused = delete_ignoring_read_only(file.path);
        if (refused == ERROR_SUCCESS) return true;
        if (refused == ERROR_INVALID_PARAMETER || refused == ERROR_INVALID_FUNCTION ||
            refused == ERROR_NOT_SUPPORTED)
            return delete_clearing_read_only(file.path);
        return false;
    }

    bool trash(std::span<const Candidate> files) override {
        // A file some program holds without delete sharing cannot go: leave it out of the
        // shell operation (which would stop at it) and report the batch as failed.
        bool all = true;
        std::wstring from;
        for (const Candidate& file : files) {
            if (!in_place(file) || !deletable(file.path)) {
                all = false;
                continue;
            }
            from += file.path;
            from += L'\0';
        }
        if (from.empty()) return all;
        from += L'\0';  // the list ends with an empty name

        SHFILEOPSTRUCTW operation{};
        operation.wFunc = FO_DELETE;
        operation.pFrom = from.c_str();
        operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
        int status = SHFileOperationW(&operation);
        return all && status == 0 && !operation.fAnyOperationsAborted;
    }

    bool exists(const Candidate& file) override {
        if (GetFileAttributesW(file.path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        DWORD error = GetLastError();
        return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    }

    void remove_empty_folder(const Path&, const Path& path) override {
        // Refused unless empty; the walk never hands over a reparse folder.
        RemoveDirectoryW(path.c_str());
    }

  private:
    // The name still leads to a file right below the root it was selected under, not through
    // a folder swapped for a junction since, nor to the target of a link the listing could not
    // tell from a file (Wine shows a host link to a file as the file, and deleting it there
    // deletes the target).
    bool in_place(const Candidate& file) {
        auto root = root_final_path(file.root());
        if (!root) return false;
        Path relative(file.relative());
        if (relative.empty() || *relative.begin() == L"..") return false;
        FileHandle handle = open_file(file.path, FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
        if (!handle) return false;
        auto actual = final_path(handle.get());
        if (!actual) return false;
        std::wstring expected = *root;
        if (!expected.empty() && expected.back() != L'\\') expected += L'\\';
        expected += relative.make_preferred().native();
        return same_text(*actual, expected);
    }

    // The root is followed when it is a link, so its own final path is the base of the rest.
    const std::optional<std::wstring>& root_final_path(const Path& root) {
        auto found = m_roots.find(root.native());
        if (found != m_roots.end()) return found->second;
        std::optional<std::wstring> resolved;
        FileHandle handle = open_file(root, FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      FILE_FLAG_BACKUP_SEMANTICS);
        if (handle) resolved = final_path(handle.get());
        return m_roots.emplace(root.native(), std::move(resolved)).first->second;
    }

    std::map<std::wstring, std::optional<std::wstring>> m_roots;

    static bool deletable(const Path& path) {
        return static_cast<bool>(open_file(path, DELETE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           FILE_FLAG_OPEN_REPARSE_POINT));
    }
};

}  // namespace

std::unique_ptr<Remover> system_remover() { return std::make_unique<Win32Remover>(); }

}  // namespace klarix::platform
