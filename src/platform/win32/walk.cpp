#include "platform/walk.hpp"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/reparse.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/walk_entry.hpp"

namespace klarix::platform {
namespace {

// Folders held open on the way down, besides the root. A listing handle keeps a buffer of its
// own, so deeper walks close the listings of the folders furthest up and list them again on
// the way back, skipping what was already met.
constexpr std::size_t held_levels = 32;

struct FindClose_ {
    void operator()(HANDLE h) const { FindClose(h); }
};
using FindHandle = std::unique_ptr<void, FindClose_>;

struct CloseHandle_ {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using FileHandle = std::unique_ptr<void, CloseHandle_>;

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring pattern_for(const std::wstring& folder) {
    std::wstring text = folder;
    if (!text.empty() && !is_separator(text.back())) text += L'\\';
    text += L'*';
    return win32::extended_path(std::move(text));
}

bool is_dot(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// A folder's listing, read one name at a time. Given up (release), it is opened again later
// and the names already met are skipped.
class Listing {
  public:
    // The next entry, or nullptr at the end or when the folder cannot be listed (again).
    const WIN32_FIND_DATAW* next(const std::wstring& folder) {
        for (;;) {
            if (m_ended) return nullptr;
            const bool got = m_find ? FindNextFileW(m_find.get(), &m_data) != FALSE : open(folder);
            if (!got) {
                end();
                return nullptr;
            }
            if (is_dot(m_data.cFileName)) continue;
            ++m_taken;
            return &m_data;
        }
    }
    void release() { m_find.reset(); }
    void end() {
        m_ended = true;
        release();
    }
    // Whether the folder could be listed at all.
    bool listed() const { return m_listed; }

  private:
    // Lists the folder and moves to the first name not handed out yet. The file system lists
    // in a stable order while a folder does not change; if it changed meanwhile, some names may
    // be met twice or not at all, as in any walk of a changing tree.
    bool open(const std::wstring& folder) {
        HANDLE find = FindFirstFileExW(pattern_for(folder).c_str(), FindExInfoBasic, &m_data,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (find == INVALID_HANDLE_VALUE) return false;
        m_listed = true;
        m_find.reset(find);
        for (std::size_t skipped = 0;;) {
            if (!is_dot(m_data.cFileName)) {
                if (skipped == m_taken) return true;
                ++skipped;
            }
            if (!FindNextFileW(m_find.get(), &m_data)) return false;
        }
    }

    FindHandle m_find;
    WIN32_FIND_DATAW m_data{};
    std::size_t m_taken = 0;  // names other than "." and ".." handed out
    bool m_listed = false;
    bool m_ended = false;
};

// What the listing cannot tell of a file: the space it takes (less than its length when sparse
// or compressed) and its number of names, from the file opened for its attributes only (never
// its data, never through a link), and its identity on the volume when it has more than one
// name, so that a walk counts it once. Left as the listing gave them when it cannot be opened.
void describe_file(const std::wstring& path, Entry& entry) {
    FileHandle handle(CreateFileW(win32::extended_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                  nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) {
        handle.release();
        return;
    }
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(handle.get(), FileStandardInfo, &standard, sizeof standard))
        return;
    entry.allocated = static_cast<std::uint64_t>(standard.AllocationSize.QuadPart);
    entry.links = standard.NumberOfLinks;
    if (entry.links <= 1) return;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle.get(), &info)) {
        entry.id = {info.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    } else {
        // Without an identity the names cannot be matched: each counts as a file of its own.
        entry.links = 1;
    }
}

class Walker {
  public:
    Walker(WalkVisitor& visitor, FolderTaker* taker)
        : m_visitor(visitor), m_taker(taker), m_describe(visitor.wants_folder_facts()) {}

    void run(const Path& root) {
        m_text = root.native();
        m_path = root;
        m_path_frame = 0;
        m_trailing = false;
        m_frames.push_back(Frame{m_text.size(), {}, {}});
        m_first_held = 1;
        while (!m_frames.empty()) {
            Frame& frame = m_frames.back();
            const WIN32_FIND_DATAW* data = frame.listing.next(m_text);
            if (data == nullptr) {
                leave();
                continue;
            }
            Entry entry = entry_from(*data);
            entry.depth = static_cast<std::uint32_t>(m_frames.size() - 1);
            if (m_describe && entry.kind == EntryKind::File && !entry.reparse) {
                m_scratch.assign(m_text);
                if (!m_scratch.empty() && !is_separator(m_scratch.back())) m_scratch += L'\\';
                m_scratch += entry.name;
                describe_file(m_scratch, entry);
            }
            Descend answer = m_visitor.entry(folder(), entry);
            if (entry.kind != EntryKind::Folder || entry.reparse || answer == Descend::No) continue;
            if (answer == Descend::HandOver && m_taker != nullptr) {
                m_taker->take(std::make_unique<HeldFolder>(folder() / entry.name));
                continue;
            }
            enter(std::move(entry));
        }
    }

  private:
    struct Frame {
        std::size_t text_length;  // of m_text for this folder
        Listing listing;
        Entry entered;  // the entry this folder was entered by
    };

    const Path& folder() {
        const std::size_t current = m_frames.size() - 1;
        if (m_path_frame != current) {
            m_path = Path(m_text);
            m_path_frame = current;
            m_trailing = false;
        }
        return m_path;
    }

    void enter(Entry entry) {
        const std::size_t parent = m_frames.size() - 1;
        if (!m_text.empty() && !is_separator(m_text.back())) m_text += L'\\';
        m_text += entry.name;
        if (m_path_frame == parent) {
            m_path /= entry.name;
            m_path_frame = parent + 1;
            m_trailing = false;
        }
        m_frames.push_back(Frame{m_text.size(), {}, std::move(entry)});
        if (m_frames.size() - m_first_held > held_levels)
            m_frames[m_first_held++].listing.release();
    }

    void leave() {
        Frame child = std::move(m_frames.back());
        m_frames.pop_back();
        if (m_frames.empty()) return;
        const std::size_t parent = m_frames.size() - 1;
        if (m_first_held > parent) m_first_held = parent == 0 ? 1 : parent;
        m_text.resize(m_frames[parent].text_length);
        if (m_path_frame == parent + 1 && !m_trailing) {
            m_path.remove_filename();
            m_path_frame = parent;
            m_trailing = true;
        } else if (m_path_frame > parent) {
            m_path_frame = no_frame;
        }
        if (m_visitor.wants_left()) m_visitor.left(folder(), child.entered);
    }

    static constexpr std::size_t no_frame = static_cast<std::size_t>(-1);

    WalkVisitor& m_visitor;
    FolderTaker* m_taker;
    bool m_describe;          // files described beyond the listing (see describe_file)
    std::wstring m_scratch;   // the path of the file being described
    std::vector<Frame> m_frames;
    std::size_t m_first_held = 1;
    std::wstring m_text;
    Path m_path;
    std::size_t m_path_frame = no_frame;
    bool m_trailing = false;
};

// A folder that is still a folder and not a link, by its own entry (which carries the tag).
bool is_plain_folder(const Path& folder) {
    std::wstring text = folder.native();
    while (text.size() > 1 && is_separator(text.back())) text.pop_back();
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileExW(win32::extended_path(std::move(text)).c_str(),
                                   FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           !win32::is_link(data.dwFileAttributes, win32::listed_tag(data));
}

class Win32FileSystem final : public FileSystem {
  public:
    bool list(const Path& folder, const std::function<void(const Entry&)>& each) const override {
        Listing listing;
        while (const WIN32_FIND_DATAW* data = listing.next(folder.native()))
            each(entry_from(*data));
        return listing.listed();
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

    void walk(const Path& root, WalkVisitor& visitor) const override {
        Walker(visitor, nullptr).run(root);
    }

    void walk_inside(const Path& folder, WalkVisitor& visitor) const override {
        if (is_plain_folder(folder)) Walker(visitor, nullptr).run(folder);
    }

    void walk_sharing(const Path& root, WalkVisitor& visitor, FolderTaker& taker) const override {
        Walker(visitor, &taker).run(root);
    }

    void walk_inside_sharing(const Path& folder, WalkVisitor& visitor,
                             FolderTaker& taker) const override {
        if (is_plain_folder(folder)) Walker(visitor, &taker).run(folder);
    }

    // Windows lists by path: the folder is checked again, as walk_inside does, and not entered
    // when it has become a link since it was met.
    void walk_held(std::unique_ptr<HeldFolder> folder, WalkVisitor& visitor,
                   FolderTaker& taker) const override {
        if (is_plain_folder(folder->path())) Walker(visitor, &taker).run(folder->path());
    }
};

}  // namespace

Entry entry_from(const WIN32_FIND_DATAW& data) {
    Entry entry;
    entry.name = data.cFileName;
    entry.attributes = data.dwFileAttributes;
    entry.reparse_tag = win32::listed_tag(data);
    entry.reparse = win32::is_link(data.dwFileAttributes, entry.reparse_tag);
    const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A file whose data is elsewhere is neither counted nor read: that would fetch it.
    entry.kind = folder                                                 ? EntryKind::Folder
                 : (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0 ? EntryKind::Other
                 : win32::data_is_remote(data.dwFileAttributes)         ? EntryKind::Other
                                                                        : EntryKind::File;
    entry.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    entry.write_time = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
        data.ftLastWriteTime.dwLowDateTime);
    entry.owned_by_user = true;
    // The listing reports no allocation: the length stands for it unless the walk describes
    // the file further (describe_file).
    entry.allocated = entry.size;
    return entry;
}

std::unique_ptr<FileSystem> system_file_system() { return std::make_unique<Win32FileSystem>(); }

}  // namespace klarix::platform
