#include "platform/walk.hpp"

#include <windows.h>

#include <string>
#include <vector>

namespace klarix::platform {
namespace {

struct FindClose_ {
    void operator()(HANDLE h) const { FindClose(h); }
};
using FindHandle = std::unique_ptr<void, FindClose_>;

struct CloseHandle_ {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using FileHandle = std::unique_ptr<void, CloseHandle_>;

std::wstring pattern_for(const Path& folder) {
    std::wstring text = folder.native();
    if (!text.empty() && text.back() != L'\\' && text.back() != L'/') text += L'\\';
    return text + L'*';
}

Entry entry_from(const WIN32_FIND_DATAW& data) {
    Entry entry;
    entry.name = data.cFileName;
    entry.attributes = data.dwFileAttributes;
    // Decided on the attribute bit alone: Wine reports links without a tag.
    entry.reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entry.reparse_tag = entry.reparse ? data.dwReserved0 : 0;
    bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.kind = folder                                                 ? EntryKind::Folder
                 : (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0 ? EntryKind::Other
                                                                        : EntryKind::File;
    entry.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    entry.write_time = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
        data.ftLastWriteTime.dwLowDateTime);
    entry.owned_by_user = true;
    return entry;
}

bool is_dot(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// One listing per folder: name, attributes, reparse tag, size and write time all come from it,
// so no file is queried on its own.
bool read_folder(const Path& folder, std::vector<Entry>& out) {
    WIN32_FIND_DATAW data;
    FindHandle find(FindFirstFileExW(pattern_for(folder).c_str(), FindExInfoBasic, &data,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (find.get() == INVALID_HANDLE_VALUE) {
        find.release();
        return false;
    }
    do {
        if (!is_dot(data.cFileName)) out.push_back(entry_from(data));
    } while (FindNextFileW(find.get(), &data));
    return true;
}

void walk_folder(const Path& folder, WalkVisitor& visitor) {
    std::vector<Entry> entries;
    if (!read_folder(folder, entries)) return;
    for (const Entry& entry : entries) {
        Descend descend = visitor.entry(folder, entry);
        if (entry.kind != EntryKind::Folder || entry.reparse || descend != Descend::Yes) continue;
        walk_folder(folder / entry.name, visitor);
        visitor.left(folder, entry);
    }
}

class Win32FileSystem final : public FileSystem {
  public:
    bool list(const Path& folder, const std::function<void(const Entry&)>& each) const override {
        std::vector<Entry> entries;
        if (!read_folder(folder, entries)) return false;
        for (const Entry& entry : entries) each(entry);
        return true;
    }

    bool is_directory(const Path& path) const override {
        // Opening the path follows a link or junction to what it points at.
        FileHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (handle.get() == INVALID_HANDLE_VALUE) {
            handle.release();
            return false;
        }
        BY_HANDLE_FILE_INFORMATION info;
        return GetFileInformationByHandle(handle.get(), &info) &&
               (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }

    void walk(const Path& root, WalkVisitor& visitor) const override { walk_folder(root, visitor); }

    void walk_inside(const Path& folder, WalkVisitor& visitor) const override {
        DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return;
        walk_folder(folder, visitor);
    }
};

}  // namespace

std::unique_ptr<FileSystem> system_file_system() { return std::make_unique<Win32FileSystem>(); }

}  // namespace klarix::platform
