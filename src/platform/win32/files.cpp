#include "platform/files.hpp"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/win32/reparse.hpp"
#include "platform/win32/text.hpp"

namespace klarix::platform {
namespace {

namespace fs = std::filesystem;

OsError last_error() { return OsError::system(static_cast<int>(GetLastError())); }

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Symbolic links and junctions carry a name-surrogate tag. Wine shows a host's folder link with
// the reparse attribute and no tag at all, which is a link too. Other tags (deduplicated or
// cloud files) mark ordinary files and folders; a file whose data is not on this disk is not
// one to read.
ItemKind kind_of(DWORD attributes, DWORD reparse_tag) {
    if (win32::is_link(attributes, reparse_tag)) return ItemKind::Link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ItemKind::Folder;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return ItemKind::Other;
    if (win32::data_is_remote(attributes)) return ItemKind::Other;
    return ItemKind::File;
}

std::uint64_t join64(DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

struct FindCloser {
    void operator()(HANDLE h) const { FindClose(h); }
};

// The reparse tag of a path, which attribute queries do not report.
DWORD reparse_tag_of(const fs::path& path) {
    WIN32_FIND_DATAW data{};
    HANDLE find =
        FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return 0;
    FindClose(find);
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? data.dwReserved0 : 0;
}

}  // namespace

std::optional<std::vector<FolderItem>> list_folder(const fs::path& folder) {
    fs::path pattern = join_path(folder, L"*");
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return std::nullopt;
    std::unique_ptr<void, FindCloser> guard(find);
    std::vector<FolderItem> items;
    do {
        std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        FolderItem item;
        item.name.assign(name);
        DWORD tag =
            (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? data.dwReserved0 : 0;
        item.kind = kind_of(data.dwFileAttributes, tag);
        if (item.kind == ItemKind::File) item.size = join64(data.nFileSizeHigh, data.nFileSizeLow);
        items.push_back(std::move(item));
    } while (FindNextFileW(find, &data));
    return items;
}

fs::path join_path(const fs::path& folder, const fs::path::string_type& name) {
    fs::path::string_type text = folder.native();
    if (!text.empty() && !is_separator(text.back())) text += L'\\';
    text += name;
    return fs::path(std::move(text));
}

std::optional<fs::path> path_from_text(std::string_view text) {
    if (text.find('\0') != text.npos) return std::nullopt;
    return fs::path(win32::to_wide(text));
}

bool is_absolute_path(const fs::path& path) {
    const auto& text = path.native();
    // "C:\..." (either separator after the colon).
    bool drive = text.size() >= 3 && ((text[0] >= L'A' && text[0] <= L'Z') ||
                                      (text[0] >= L'a' && text[0] <= L'z')) &&
                 text[1] == L':' && is_separator(text[2]);
    // "\\server\..." and the "\\?\" and "\\.\" forms, which name a file without a current
    // folder just as well.
    bool unc = text.size() >= 3 && is_separator(text[0]) && is_separator(text[1]) &&
               !is_separator(text[2]);
    return drive || unc;
}

std::optional<FileIdentity> folder_identity(const fs::path& path) {
    // FILE_FLAG_BACKUP_SEMANTICS opens folders; without FILE_FLAG_OPEN_REPARSE_POINT a link or
    // junction is followed, as the walk follows its root.
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, 0,
                        join64(info.nFileIndexHigh, info.nFileIndexLow)};
}

namespace {

// The folder's own spelling as the system resolves it: links and junctions followed, short
// names long, a drive alias folded onto the drive the folder lies on. Nothing when the system
// cannot say (Wine answers only up to about 260 characters).
std::optional<std::wstring> final_folder_path(const fs::path& path, DWORD extra_flags = 0) {
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | extra_flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    std::wstring text(512, L'\0');
    DWORD length = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        length = GetFinalPathNameByHandleW(handle, text.data(), static_cast<DWORD>(text.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length < text.size()) break;
        text.resize(length + 1);
    }
    CloseHandle(handle);
    if (length == 0 || length >= text.size()) return std::nullopt;
    text.resize(length);
    // "\\?\UNC\server\share" is "\\server\share"; "\\?\C:\x" is "C:\x".
    if (text.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + text.substr(8);
    if (text.starts_with(L"\\\\?\\")) return text.substr(4);
    return text;
}

}  // namespace

std::optional<std::vector<FileIdentity>> folder_chain(const fs::path& path) {
    if (!folder_identity(path)) return std::nullopt;
    // The chain is read along the folder's resolved spelling, each folder opened by it, so the
    // same folder reached through another drive letter or a short name gives the same chain.
    fs::path real = final_folder_path(path).value_or(path.lexically_normal().native());
    std::vector<FileIdentity> chain;
    for (fs::path at = real;;) {
        if (auto identity = folder_identity(at); identity && (chain.empty() || chain.back() != *identity))
            chain.push_back(*identity);
        fs::path up = at.parent_path();
        if (up.empty() || up == at) break;
        at = std::move(up);
    }
    if (chain.empty()) return std::nullopt;
    return chain;
}

std::optional<FileIdentity> entry_identity(const fs::path& path) {
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!known) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, 0,
                        join64(info.nFileIndexHigh, info.nFileIndexLow)};
}

fs::path resolved_spelling(const fs::path& path) {
    if (!is_absolute_path(path)) return path;
    const fs::path normal = path.lexically_normal();

    // A file (or a link) that exists is resolved itself, its own name included (a short name
    // becomes the long one); a link is not followed.
    if (auto status = item_status(normal); status && status->kind != ItemKind::Folder)
        if (auto real = final_folder_path(normal, FILE_FLAG_OPEN_REPARSE_POINT)) return fs::path(*real);
    // The nearest folder that exists, resolved; what lies below it is appended as written.
    std::vector<fs::path> below;
    for (fs::path at = normal;;) {
        if (auto status = item_status(at); status && status->kind == ItemKind::Folder) {
            if (auto real = final_folder_path(at)) {
                fs::path out(*real);
                for (auto it = below.rbegin(); it != below.rend(); ++it) out /= *it;
                return out;
            }
            return normal;
        }
        fs::path up = at.parent_path();
        if (up.empty() || up == at) return normal;
        below.push_back(at.filename());
        at = std::move(up);
    }
}

fs::path without_trailing_separators(const fs::path& path) {
    std::wstring text = path.native();
    // "C:\" and "\\" keep the separator that makes them a root.
    while (text.size() > 1 && is_separator(text.back()) &&
           !(text.size() == 3 && text[1] == L':') && !(text.size() == 2 && is_separator(text[0])))
        text.pop_back();
    return fs::path(std::move(text));
}

OsResult<ItemStatus> item_status(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return last_error();
    DWORD tag =
        (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? reparse_tag_of(path) : 0;
    const std::uint64_t size = join64(data.nFileSizeHigh, data.nFileSizeLow);
    return ItemStatus{kind_of(data.dwFileAttributes, tag), size, size, 0};
}

OsStatus delete_file(const fs::path& path) {
    if (!DeleteFileW(path.c_str())) return last_error();
    return os_ok();
}

namespace {

// Opens the path itself, never a link's target (FILE_FLAG_OPEN_REPARSE_POINT), and refuses
// anything that is not a plain file: a path swapped for a link after it was checked must not
// send the writes elsewhere.
enum class ReadOnly { Open, Refuse };

OsResult<File> open_regular(const fs::path& path, DWORD access, DWORD flags, ReadOnly read_only) {
    // Past the classic path limit only the extended form reaches the file.
    HANDLE handle =
        CreateFileW(win32::extended_path(path.native()).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    // The error is taken before the handle is closed, which may change the last error.
    auto refuse = [handle](OsError error) {
        CloseHandle(handle);
        return error;
    };
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return refuse(last_error());
    // Only a link is refused for its reparse tag: cloud and deduplicated files are files.
    DWORD tag = 0;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        FILE_ATTRIBUTE_TAG_INFO tag_info{};
        if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag_info, sizeof tag_info))
            tag = tag_info.ReparseTag;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        win32::is_link(info.dwFileAttributes, tag) || win32::data_is_remote(info.dwFileAttributes))
        return refuse(OsError{OsError::Kind::NotRegularFile, 0});
    // Windows refuses to open a read-only file for writing; Wine running as root does not.
    // Keep the rule everywhere: a read-only file is not written.
    if (read_only == ReadOnly::Refuse && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
        return refuse(OsError::system(ERROR_ACCESS_DENIED));
    return File::adopt(reinterpret_cast<std::intptr_t>(handle),
                       join64(info.nFileSizeHigh, info.nFileSizeLow));
}

HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

OsResult<File> File::open_for_reading(const fs::path& path) {
    return open_regular(path, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN, ReadOnly::Open);
}

OsResult<File> File::open_for_writing(const fs::path& path) {
    return open_regular(path, GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL, ReadOnly::Refuse);
}

OsResult<File> File::open_for_appending(const fs::path& path) {
    auto file = open_regular(path, GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL, ReadOnly::Refuse);
    if (!file) return file;
    // One writer at a time appends (the caller holds a lock): starting at the end is enough.
    LARGE_INTEGER none{};
    if (!SetFilePointerEx(native(file->m_handle), none, nullptr, FILE_END)) return last_error();
    return file;
}

void File::close() {
    if (m_handle != -1) CloseHandle(native(m_handle));
    m_handle = -1;
}

OsResult<std::size_t> File::read(std::span<std::uint8_t> out) {
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
    DWORD got = 0;
    if (!ReadFile(native(m_handle), out.data(), want, &got, nullptr)) {
        // A file shortened by someone else while we read simply ends.
        if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
        return last_error();
    }
    return static_cast<std::size_t>(got);
}

OsStatus File::write_all(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD put = 0;
        if (!WriteFile(native(m_handle), data.data(), want, &put, nullptr)) return last_error();
        if (put == 0) return OsError{OsError::Kind::NoProgress, 0};
        data = data.subspan(put);
    }
    return os_ok();
}

OsStatus File::rewind() {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(native(m_handle), zero, nullptr, FILE_BEGIN)) return last_error();
    return os_ok();
}

OsStatus File::flush_to_device() {
    if (!FlushFileBuffers(native(m_handle))) return last_error();
    return os_ok();
}

OsResult<FileIdentity> File::identity() const {
    // The 128-bit id of FileIdInfo is the only unique one on ReFS; NTFS and systems without
    // that class answer the classic query.
    FILE_ID_INFO id{};
    if (GetFileInformationByHandleEx(native(m_handle), FileIdInfo, &id, sizeof id)) {
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        static_assert(sizeof id.FileId.Identifier == 16);
        std::memcpy(&low, id.FileId.Identifier, 8);
        std::memcpy(&high, id.FileId.Identifier + 8, 8);
        return FileIdentity{id.VolumeSerialNumber, high, low};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(native(m_handle), &info)) return last_error();
    return FileIdentity{info.dwVolumeSerialNumber, 0,
                        join64(info.nFileIndexHigh, info.nFileIndexLow)};
}

OsResult<std::uint64_t> File::link_count() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(native(m_handle), &info)) return last_error();
    return static_cast<std::uint64_t>(info.nNumberOfLinks);
}

void File::expect_sequential_read() {
    // FILE_FLAG_SEQUENTIAL_SCAN at the open already asked for read-ahead.
}

// Windows opens files by full path here; the folder only remembers where it is.
OsResult<OpenFolder> OpenFolder::open(const fs::path& folder) {
    DWORD attributes = GetFileAttributesW(win32::extended_path(folder.native()).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return OsError::system(ERROR_DIRECTORY);
    return OpenFolder(folder, -1);
}

OsResult<File> OpenFolder::open_listed_file(const fs::path::string_type& name,
                                            std::uint64_t /*listed_size*/) const {
    // Opening already tells the file's kind and length here; they are checked as for any open.
    return File::open_for_reading(join_path(m_path, name));
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : m_path(std::move(other.m_path)), m_handle(other.m_handle) {
    other.m_handle = -1;
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    m_path = std::move(other.m_path);
    m_handle = other.m_handle;
    other.m_handle = -1;
    return *this;
}

OpenFolder::~OpenFolder() = default;

}  // namespace klarix::platform
