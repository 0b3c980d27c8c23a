#include "platform/walk.hpp"

#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/reparse.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/walk_entry.hpp"

namespace klarix::platform {
namespace {

using win32::ListingForm;

// One batch of a folder's listing: a few hundred entries per call, which is what makes a walk
// by listing cheaper than a query per file.
constexpr std::size_t batch_bytes = std::size_t{64} << 10;
// Folders whose batch is kept on the way down, besides the root. Deeper walks give up the
// batches of the folders furthest up and read them again on the way back, skipping what was
// already met, so memory does not grow with the depth of the tree. Each folder keeps its
// handle: a handle costs no path, and the folder is read again through it whatever happened
// to the names above it.
constexpr std::size_t held_levels = 32;

using Batch = std::unique_ptr<std::byte[]>;

// Listing batches given back when a folder is done, for the next folder to take, rather than a
// zeroed 64 KiB block allocated and freed for every folder. A walk keeps the batches it gave
// back for itself (`spare`) and hands them to the file system's shared store at its end, so the
// store's lock is taken once a walk, not once a folder.
class BatchStore {
  public:
    Batch take() {
        {
            std::lock_guard lock(m_lock);
            if (!m_spare.empty()) {
                Batch batch = std::move(m_spare.back());
                m_spare.pop_back();
                return batch;
            }
        }
        return Batch(new std::byte[batch_bytes]);
    }
    void give(std::vector<Batch>& batches) {
        std::lock_guard lock(m_lock);
        for (Batch& batch : batches) m_spare.push_back(std::move(batch));
        batches.clear();
    }

  private:
    std::mutex m_lock;
    std::vector<Batch> m_spare;
};

// One walk's batches: those it gave back first, then the store's.
class Batches {
  public:
    explicit Batches(BatchStore& store) : m_store(store) {}
    ~Batches() { m_store.give(m_spare); }
    Batches(const Batches&) = delete;
    Batches& operator=(const Batches&) = delete;

    Batch take() {
        if (m_spare.empty()) return m_store.take();
        Batch batch = std::move(m_spare.back());
        m_spare.pop_back();
        return batch;
    }
    void give(Batch batch) {
        if (batch) m_spare.push_back(std::move(batch));
    }

  private:
    BatchStore& m_store;
    std::vector<Batch> m_spare;
};

struct FindClose_ {
    void operator()(HANDLE h) const { FindClose(h); }
};
using FindHandle = std::unique_ptr<void, FindClose_>;

struct CloseHandle_ {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using FileHandle = std::unique_ptr<void, CloseHandle_>;

FileHandle owned(HANDLE handle) {
    return FileHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring pattern_for(const std::wstring& folder) {
    std::wstring text = folder;
    if (!text.empty() && !is_separator(text.back())) text += L'\\';
    text += L'*';
    return win32::extended_path(std::move(text));
}

bool is_dot(std::wstring_view name) { return name == L"." || name == L".."; }

std::int64_t join(DWORD high, DWORD low) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

// Nanoseconds since 1970 from 100-ns units since 1601.
std::int64_t nanoseconds_since_1970(std::int64_t file_time) {
    constexpr std::int64_t unix_epoch = 116444736000000000LL;
    return (file_time - unix_epoch) * 100;
}

// What every listing tells of an entry, whichever form it came in.
struct Listed {
    std::wstring_view name;
    DWORD attributes = 0;
    DWORD tag = 0;  // only meaningful with FILE_ATTRIBUTE_REPARSE_POINT
    std::uint64_t size = 0;
    std::int64_t write_time = 0;
    std::int64_t change_time = 0;  // 0 where the form of listing does not report it
    // Known only to a listing by handle.
    bool has_facts = false;
    std::uint64_t allocated = 0;
    FileId id;
};

void fill(const Listed& listed, Entry& entry) {
    entry.name.assign(listed.name);
    entry.attributes = listed.attributes;
    entry.reparse_tag =
        (listed.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? listed.tag : 0;
    entry.reparse = win32::is_link(listed.attributes, entry.reparse_tag);
    const bool folder = (listed.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A file whose data is elsewhere is neither counted nor read: that would fetch it.
    entry.kind = folder                                                 ? EntryKind::Folder
                 : (listed.attributes & FILE_ATTRIBUTE_DEVICE) != 0     ? EntryKind::Other
                 : win32::data_is_remote(listed.attributes)             ? EntryKind::Other
                                                                        : EntryKind::File;
    entry.size = listed.size;
    entry.write_time = listed.write_time;
    entry.modified_ns = nanoseconds_since_1970(listed.write_time);
    entry.changed_ns = listed.change_time != 0 ? nanoseconds_since_1970(listed.change_time) : 0;
    entry.owned_by_user = true;
    entry.error = 0;
    if (!listed.has_facts) {
        // The listing by name reports no allocation: the length stands for it unless the walk
        // describes the file further (describe_file).
        entry.allocated = entry.size;
        entry.links = 1;
        entry.id = {};
        return;
    }
    entry.allocated = listed.allocated;
    // A walk never leaves its volume, so folders need no identity; any file (never a folder on
    // NTFS) may have other names, and the listing does not say how many.
    entry.id = folder ? FileId{} : listed.id;
    entry.links = entry.kind == EntryKind::File && !entry.reparse ? 0 : 1;
}

Listed listed_from(const WIN32_FIND_DATAW& data) {
    Listed listed;
    listed.name = data.cFileName;
    listed.attributes = data.dwFileAttributes;
    listed.tag = data.dwReserved0;
    listed.size = static_cast<std::uint64_t>(join(data.nFileSizeHigh, data.nFileSizeLow));
    listed.write_time =
        join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
    return listed;
}

// The fields both listings by handle share.
template <class Info>
Listed listed_from_info(const Info& info) {
    Listed listed;
    listed.name = std::wstring_view(info.FileName, info.FileNameLength / sizeof(WCHAR));
    listed.attributes = info.FileAttributes;
    listed.size = static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
    listed.write_time = info.LastWriteTime.QuadPart;
    listed.change_time = info.ChangeTime.QuadPart;
    listed.has_facts = true;
    listed.allocated = static_cast<std::uint64_t>(info.AllocationSize.QuadPart);
    return listed;
}

Listed listed_from(const FILE_ID_EXTD_DIR_INFO& info) {
    Listed listed = listed_from_info(info);
    listed.tag = info.ReparsePointTag;
    static_assert(sizeof info.FileId.Identifier == 16);
    std::memcpy(&listed.id.inode, info.FileId.Identifier, 8);
    std::memcpy(&listed.id.device, info.FileId.Identifier + 8, 8);
    return listed;
}

Listed listed_from(const FILE_ID_BOTH_DIR_INFO& info) {
    Listed listed = listed_from_info(info);
    // For a reparse point the field of extended attributes' size holds its tag.
    listed.tag = info.EaSize;
    listed.id = {0, static_cast<std::uint64_t>(info.FileId.QuadPart)};
    return listed;
}

// Whether a listing by handle was refused as a form the file system (or Wine) does not answer,
// rather than as a failure of this folder.
bool form_refused(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_LEVEL;
}

// A folder's listing, read a batch at a time through the folder's handle (or, in the last
// resort, by its path). Given up (release), it is read again from the start later and the
// names already met are skipped: the file system lists in a stable order while a folder does
// not change; if it changed meanwhile, some names may be met twice or not at all, as in any
// walk of a changing tree.
class Listing {
  public:
    explicit Listing(Batches& batches) : m_batches(&batches) {}

    // The next entry into `entry`, or false at the end or when the folder cannot be read
    // further (error() says why). `form` is the walk's: lowered for the whole walk when the
    // file system refuses it.
    bool next(HANDLE folder, const std::wstring& path, ListingForm& form, Entry& entry) {
        for (;;) {
            if (m_filled) {
                Listed listed = take();
                if (is_dot(listed.name)) continue;
                if (m_skip > 0) {
                    --m_skip;
                    continue;
                }
                ++m_taken;
                fill(listed, entry);
                return true;
            }
            if (m_ended) return false;
            if (form == ListingForm::ByName ? !read_by_name(path) : !read_batch(folder, form))
                return false;
        }
    }

    // Gives up the batch; the next call reads the folder again from its start.
    void release() {
        m_batches->give(std::move(m_batch));
        m_find.reset();
        m_filled = false;
    }
    void end() {
        m_ended = true;
        release();
    }
    // Why the folder could not be read to its end; 0 when it was.
    int error() const { return m_error; }
    bool listed() const { return m_listed; }

  private:
    // The entry at the read position, moving past it.
    Listed take() {
        if (m_form == ListingForm::ByName) {
            Listed listed = listed_from(m_data);
            // The name lives in m_data, which the next read overwrites only after the caller
            // copied it.
            m_filled = false;
            return listed;
        }
        const std::byte* record = m_batch.get() + m_at;
        ULONG next = 0;
        Listed listed;
        if (m_form == ListingForm::IdExtended) {
            const auto& info = *reinterpret_cast<const FILE_ID_EXTD_DIR_INFO*>(record);
            listed = listed_from(info);
            next = info.NextEntryOffset;
        } else {
            const auto& info = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(record);
            listed = listed_from(info);
            next = info.NextEntryOffset;
        }
        if (next == 0)
            m_filled = false;
        else
            m_at += next;
        return listed;
    }

    bool read_batch(HANDLE folder, ListingForm& form) {
        if (!m_batch) {
            m_batch = m_batches->take();
            // Read before and given up: from the start again, past what was taken.
            m_restart = m_listed;
            m_skip = m_taken;
        }
        const bool extended = form == ListingForm::IdExtended;
        const FILE_INFO_BY_HANDLE_CLASS kind =
            extended ? (m_restart ? FileIdExtdDirectoryRestartInfo : FileIdExtdDirectoryInfo)
                     : (m_restart ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo);
        if (GetFileInformationByHandleEx(folder, kind, m_batch.get(),
                                         static_cast<DWORD>(batch_bytes))) {
            m_restart = false;
            m_listed = true;
            m_filled = true;
            m_form = form;
            m_at = 0;
            return true;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_NO_MORE_FILES) {
            m_listed = true;
            end();
            return false;
        }
        if (form_refused(error) && !m_listed) {
            // This file system does not answer the form: the next one down, for the rest of
            // the walk too (it does not leave the volume).
            form = extended ? ListingForm::IdBoth : ListingForm::ByName;
            m_batches->give(std::move(m_batch));
            return true;
        }
        m_error = static_cast<int>(error);
        end();
        return false;
    }

    bool read_by_name(const std::wstring& path) {
        if (m_find) {
            if (FindNextFileW(m_find.get(), &m_data)) {
                m_filled = true;
                return true;
            }
            const DWORD error = GetLastError();
            if (error != ERROR_NO_MORE_FILES) m_error = static_cast<int>(error);
            end();
            return false;
        }
        HANDLE find = FindFirstFileExW(pattern_for(path).c_str(), FindExInfoBasic, &m_data,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (find == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES)
                m_error = static_cast<int>(error);
            end();
            return false;
        }
        m_skip = m_taken;
        m_listed = true;
        m_find.reset(find);
        m_filled = true;
        m_form = ListingForm::ByName;
        return true;
    }

    Batches* m_batches;  // the walk's, which outlives its folders' listings
    Batch m_batch;
    ListingForm m_form = ListingForm::ByName;  // of the records read last
    ULONG m_at = 0;         // where the next record starts in the batch
    bool m_filled = false;  // a record waits at m_at (or in m_data)
    bool m_restart = false;
    FindHandle m_find;
    WIN32_FIND_DATAW m_data{};
    std::size_t m_taken = 0;  // names other than "." and ".." handed out
    std::size_t m_skip = 0;   // names still to pass over after reading again
    bool m_listed = false;
    bool m_ended = false;
    int m_error = 0;
};

// ntdll's open relative to a folder handle: what openat is on Linux. Found once; every Windows
// since NT has it, Wine too.
struct NtOpen {
    using Create = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                    PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
    using ToError = ULONG(NTAPI*)(NTSTATUS);
    Create create = nullptr;
    ToError to_error = nullptr;

    static const NtOpen& get() {
        static const NtOpen found = [] {
            NtOpen nt;
            if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
                nt.create = reinterpret_cast<Create>(
                    reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
                nt.to_error = reinterpret_cast<ToError>(
                    reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
            }
            return nt;
        }();
        return found;
    }
};

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK list_access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Opens the folder `name` inside the folder `parent` holds, as the folder itself, never what a
// link there points at, with no path built: names past any path limit are reached as well.
FileHandle open_below(HANDLE parent, std::wstring_view name, int& error) {
    const NtOpen& nt = NtOpen::get();
    if (nt.create == nullptr || name.size() * sizeof(WCHAR) > 0xFFFE) {
        error = ERROR_INVALID_FUNCTION;
        return {};
    }
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(name.data());
    text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(WCHAR));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE child = nullptr;
    const NTSTATUS result = nt.create(
        &child, list_access, &attributes, &status, nullptr, 0, share_all, FILE_OPEN,
        FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT |
            FILE_OPEN_REPARSE_POINT,
        nullptr, 0);
    if (result < 0) {
        error = nt.to_error != nullptr ? static_cast<int>(nt.to_error(result))
                                       : ERROR_GEN_FAILURE;
        return {};
    }
    return FileHandle(child);
}

// Opens a folder by its path to be listed: through a link there when `follow` (a walk's root),
// or the entry itself. Anything but a folder is refused as ERROR_DIRECTORY.
FileHandle open_folder(const Path& path, bool follow, int& error) {
    FileHandle folder = owned(CreateFileW(
        win32::extended_path(path.native()).c_str(), list_access, share_all, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
        nullptr));
    if (!folder) {
        error = static_cast<int>(GetLastError());
        return {};
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(folder.get(), FileAttributeTagInfo, &info, sizeof info)) {
        error = static_cast<int>(GetLastError());
        return {};
    }
    if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = ERROR_DIRECTORY;
        return {};
    }
    return folder;
}

// What the listing by name cannot tell of a file: the space it takes (less than its length
// when sparse or compressed) and its number of names, from the file opened for its attributes
// only (never its data, never through a link), and its identity on the volume when it has more
// than one name, so that a walk counts it once. Left as the listing gave them when it cannot be
// opened.
void describe_file(const std::wstring& path, Entry& entry) {
    FileHandle handle = owned(CreateFileW(
        win32::extended_path(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return;
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(handle.get(), FileStandardInfo, &standard, sizeof standard))
        return;
    entry.allocated = static_cast<std::uint64_t>(standard.AllocationSize.QuadPart);
    entry.links = standard.NumberOfLinks;
    if (entry.links <= 1) return;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle.get(), &info)) {
        entry.id = {0, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    } else {
        // Without an identity the names cannot be matched: each counts as a file of its own.
        entry.links = 1;
    }
}

// A folder met below a walk's root, handed over held open: the walk that goes on inside it
// reads it through this handle and never opens it by its path again.
class Win32HeldFolder final : public HeldFolder {
  public:
    Win32HeldFolder(Path path, FileHandle handle)
        : HeldFolder(std::move(path)), handle(std::move(handle)) {}
    FileHandle handle;
};

class Walker {
  public:
    Walker(WalkVisitor& visitor, FolderTaker* taker, ListingForm form, BatchStore& store)
        : m_batches(store), m_visitor(visitor), m_taker(taker), m_form(form),
          m_describe(visitor.wants_folder_facts()) {}

    void run(FileHandle root, const Path& root_path) {
        m_text = root_path.native();
        m_path = root_path;
        m_path_frame = 0;
        m_trailing = false;
        m_frames.push_back(Frame{std::move(root), m_text.size(), Listing(m_batches), {}});
        m_first_held = 1;
        Entry entry;
        while (!m_frames.empty()) {
            Frame& frame = m_frames.back();
            if (!frame.listing.next(frame.handle.get(), m_text, m_form, entry)) {
                if (int error = frame.listing.error(); error != 0) {
                    // The folder could not be read to its end: told as the folder that failed.
                    Entry unread;
                    unread.kind = EntryKind::Folder;
                    unread.error = error;
                    unread.depth = static_cast<std::uint32_t>(m_frames.size() - 1);
                    m_visitor.failed(folder(), unread);
                }
                leave();
                continue;
            }
            entry.depth = static_cast<std::uint32_t>(m_frames.size() - 1);
            if (m_describe && m_form == ListingForm::ByName && entry.kind == EntryKind::File &&
                !entry.reparse) {
                m_scratch.assign(m_text);
                if (!m_scratch.empty() && !is_separator(m_scratch.back())) m_scratch += L'\\';
                m_scratch += entry.name;
                describe_file(m_scratch, entry);
            }
            Descend answer = m_visitor.entry(folder(), entry);
            if (entry.kind != EntryKind::Folder || entry.reparse || answer == Descend::No) continue;
            int error = 0;
            FileHandle child = open_below(frame.handle.get(), entry.name, error);
            if (!child) {
                // Gone since the listing, or not readable: told, not entered.
                Entry unopened = entry;
                unopened.error = error;
                m_visitor.failed(folder(), unopened);
                continue;
            }
            if (answer == Descend::HandOver && m_taker != nullptr) {
                m_taker->take(
                    std::make_unique<Win32HeldFolder>(folder() / entry.name, std::move(child)));
                continue;
            }
            enter(entry, std::move(child));
        }
    }

  private:
    struct Frame {
        FileHandle handle;
        std::size_t text_length;  // of m_text for this folder
        Listing listing;
        Entry entered;  // the entry this folder was entered by
    };

    // The current folder's path: kept in step with the text while it can be changed cheaply
    // (a name added, the last name taken off), made again from the text only when a caller
    // needs it after climbing more than one level.
    const Path& folder() {
        const std::size_t current = m_frames.size() - 1;
        if (m_path_frame != current) {
            m_path = Path(m_text);
            m_path_frame = current;
            m_trailing = false;
        }
        return m_path;
    }

    void enter(const Entry& entry, FileHandle child) {
        const std::size_t parent = m_frames.size() - 1;
        if (!m_text.empty() && !is_separator(m_text.back())) m_text += L'\\';
        m_text += entry.name;
        if (m_path_frame == parent) {
            m_path /= entry.name;
            m_path_frame = parent + 1;
            m_trailing = false;
        }
        m_frames.push_back(Frame{std::move(child), m_text.size(), Listing(m_batches), entry});
        // Past the held levels, the folder furthest up gives up its batch.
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
        child.handle.reset();
        if (m_visitor.wants_left()) m_visitor.left(folder(), child.entered);
    }

    static constexpr std::size_t no_frame = static_cast<std::size_t>(-1);

    Batches m_batches;  // before the frames, whose listings give their batches back to it
    WalkVisitor& m_visitor;
    FolderTaker* m_taker;
    ListingForm m_form;
    bool m_describe;         // files described beyond a listing by name (see describe_file)
    std::wstring m_scratch;  // the path of the file being described
    std::vector<Frame> m_frames;
    std::size_t m_first_held = 1;  // frames from here down keep their batch
    std::wstring m_text;
    Path m_path;
    std::size_t m_path_frame = no_frame;  // the frame m_path names, if any
    bool m_trailing = false;  // m_path ends with a separator after a name was taken off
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

// Whether a root that could not be opened is a failure to tell: one that is not there is
// simply empty.
bool worth_telling(int error) {
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
           error != ERROR_DIRECTORY && error != ERROR_INVALID_NAME;
}

class Win32FileSystem final : public FileSystem {
  public:
    explicit Win32FileSystem(ListingForm best) : m_best(best) {}

    bool list(const Path& folder, const std::function<void(const Entry&)>& each) const override {
        int error = 0;
        FileHandle handle = open_folder(folder, true, error);
        if (!handle) return false;
        ListingForm form = m_best;
        Batches batches(m_batches);
        Listing listing(batches);
        Entry entry;
        while (listing.next(handle.get(), folder.native(), form, entry)) each(entry);
        return listing.listed();
    }

    bool is_directory(const Path& path) const override {
        // Opening the path follows a link or junction to what it points at.
        FileHandle handle = owned(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all,
                                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                              nullptr));
        if (!handle) return false;
        BY_HANDLE_FILE_INFORMATION info;
        return GetFileInformationByHandle(handle.get(), &info) &&
               (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }

    void walk(const Path& root, WalkVisitor& visitor) const override {
        walk_from(root, true, visitor, nullptr);
    }

    void walk_inside(const Path& folder, WalkVisitor& visitor) const override {
        if (is_plain_folder(folder)) walk_from(folder, false, visitor, nullptr);
    }

    void walk_sharing(const Path& root, WalkVisitor& visitor, FolderTaker& taker) const override {
        walk_from(root, true, visitor, &taker);
    }

    void walk_inside_sharing(const Path& folder, WalkVisitor& visitor,
                             FolderTaker& taker) const override {
        if (is_plain_folder(folder)) walk_from(folder, false, visitor, &taker);
    }

    void walk_held(std::unique_ptr<HeldFolder> folder, WalkVisitor& visitor,
                   FolderTaker& taker) const override {
        auto* held = dynamic_cast<Win32HeldFolder*>(folder.get());
        if (held == nullptr) {
            walk_inside(folder->path(), visitor);
            return;
        }
        Walker(visitor, &taker, m_best, m_batches).run(std::move(held->handle), held->path());
    }

  private:
    // The root itself is followed when it is a link (`follow`); nothing below it is.
    void walk_from(const Path& root, bool follow, WalkVisitor& visitor, FolderTaker* taker) const {
        int error = 0;
        FileHandle handle = open_folder(root, follow, error);
        if (!handle) {
            // One that is there and cannot be opened (no access, an I/O error) is a failure the
            // user must hear of.
            if (worth_telling(error)) {
                Entry failed;
                failed.name = root.filename().native();
                failed.kind = EntryKind::Folder;
                failed.error = error;
                visitor.failed(root.parent_path(), failed);
            }
            return;
        }
        Walker(visitor, taker, m_best, m_batches).run(std::move(handle), root);
    }

    ListingForm m_best;
    mutable BatchStore m_batches;  // shared by the walks of every worker
};

}  // namespace

Entry entry_from(const WIN32_FIND_DATAW& data) {
    Entry entry;
    fill(listed_from(data), entry);
    return entry;
}

Entry entry_from(const FILE_ID_EXTD_DIR_INFO& info) {
    Entry entry;
    fill(listed_from(info), entry);
    return entry;
}

Entry entry_from(const FILE_ID_BOTH_DIR_INFO& info) {
    Entry entry;
    fill(listed_from(info), entry);
    return entry;
}

std::unique_ptr<FileSystem> win32::file_system_listing(ListingForm best) {
    return std::make_unique<Win32FileSystem>(best);
}

std::unique_ptr<FileSystem> system_file_system() {
    return win32::file_system_listing(ListingForm::IdExtended);
}

}  // namespace klarix::platform
