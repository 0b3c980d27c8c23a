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

#include "platform/win32/text.hpp"

namespace klarix::platform {
namespace {

struct CloseHandle_ {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using FileHandle = std::unique_ptr<void, CloseHandle_>;

// Every path below goes to the system in the extended form past the classic limit: a clean
// reaches as deep as the walk that found its files.
std::wstring long_form(const Path& path) { return win32::extended_path(path.native()); }

FileHandle open_file(const Path& path, DWORD access, DWORD share, DWORD flags) {
    HANDLE h =
        CreateFileW(long_form(path).c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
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
    const std::wstring name = long_form(path);
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return false;  // not the reason it failed
    if (!SetFileAttributesW(name.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) return false;
    if (DeleteFileW(name.c_str())) return true;
    SetFileAttributesW(name.c_str(), attributes);
    return false;
}

// Where an open entry lies: its volume and its path on that volume, with every junction and
// link on the way resolved (the system names the entry it reached, not the text it was given).
struct Location {
    DWORD volume = 0;
    std::wstring path;
    DWORD links = 1;  // the names the entry has on its volume
};

// Asked through the file's own name record rather than GetFinalPathNameByHandleW: Wine 8 reads
// that name into a buffer of the classic 260 characters and fails with ERROR_MORE_DATA for any
// deeper entry whatever buffer the caller gives, which would make every file past the limit
// look moved.
std::optional<Location> location_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
    // DWORDs keep the record's alignment; the longest path the system takes fits the last try.
    std::vector<DWORD> buffer((sizeof(FILE_NAME_INFO) + 1024 * sizeof(wchar_t)) / sizeof(DWORD));
    for (;;) {
        const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(DWORD));
        if (GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(), bytes)) break;
        if (GetLastError() != ERROR_MORE_DATA || bytes > 4 * 65536) return std::nullopt;
        buffer.resize(buffer.size() * 4);
    }
    const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
    return Location{info.dwVolumeSerialNumber,
                    std::wstring(name->FileName, name->FileNameLength / sizeof(wchar_t)),
                    info.nNumberOfLinks};
}

bool same_text(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

Fate fate_of_error(DWORD error) {
    switch (error) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return Fate::InUse;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return Fate::Changed;
        default:
            return Fate::Denied;
    }
}

// The folder a path's volume is mounted at ("C:\", a mounted folder, or a share's root).
std::optional<std::wstring> volume_of(const Path& path) {
    std::wstring volume(MAX_PATH + 1, L'\0');
    if (!GetVolumePathNameW(path.c_str(), volume.data(), static_cast<DWORD>(volume.size())))
        return std::nullopt;
    volume.resize(wcslen(volume.c_str()));
    return volume;
}

// Whether the shell keeps a Recycle Bin for the volume: only on fixed drives. Elsewhere
// (network shares, removable media) its "move to the Recycle Bin" deletes for good, without a
// word when it may not ask.
bool volume_recycles(const std::wstring& volume) {
    if (GetDriveTypeW(volume.c_str()) != DRIVE_FIXED) return false;
    SHQUERYRBINFO info{};
    info.cbSize = sizeof info;
    HRESULT status = SHQueryRecycleBinW(volume.c_str(), &info);
    // Wine does not keep counts; it answers E_NOTIMPL and recycles all the same.
    return SUCCEEDED(status) || status == E_NOTIMPL;
}

// Whether a file with other names may go. A clean leaves it: its blocks stay in use through the
// other names, so removing this one would free nothing, and they may lie anywhere. A file or
// folder the user named goes all the same, which loses nothing.
enum class OtherNames { Refused, Allowed };

class Win32Remover final : public Remover {
  public:
    Fate delete_file(const Candidate& file) override {
        if (Fate fate = in_place(file, OtherNames::Refused); fate != Fate::Removed) return fate;
        if (DeleteFileW(long_form(file.path).c_str())) return Fate::Removed;
        DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED) return fate_of_error(error);
        DWORD refused = delete_ignoring_read_only(file.path);
        if (refused == ERROR_SUCCESS) return Fate::Removed;
        if (refused == ERROR_INVALID_PARAMETER || refused == ERROR_INVALID_FUNCTION ||
            refused == ERROR_NOT_SUPPORTED)
            return delete_clearing_read_only(file.path) ? Fate::Removed : Fate::Denied;
        return fate_of_error(refused);
    }

    void trash(std::span<const Candidate> files, std::span<TrashOutcome> outcomes) override {
        recycle(files, outcomes, Whole::FilesOnly);
    }

    void trash_whole(std::span<const Candidate> entries,
                     std::span<TrashOutcome> outcomes) override {
        recycle(entries, outcomes, Whole::FilesAndFolders);
    }

    bool exists(const Candidate& file) override {
        if (GetFileAttributesW(long_form(file.path).c_str()) != INVALID_FILE_ATTRIBUTES)
            return true;
        DWORD error = GetLastError();
        return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    }

    void remove_empty_folder(const Path&, const Path& path) override {
        // Refused unless empty; the walk never hands over a reparse folder.
        RemoveDirectoryW(long_form(path).c_str());
    }

  private:
    enum class Whole { FilesOnly, FilesAndFolders };

    void recycle(std::span<const Candidate> files, std::span<TrashOutcome> outcomes, Whole whole) {
        // A file some program holds without delete sharing cannot go: leave it out of the
        // shell operation (which would stop at it). So are files the checks below refuse.
        std::wstring from;
        std::vector<std::size_t> handed;
        // The shell goes by path. The folders from the root down to each file stay open
        // without delete sharing until it is done, so that none of them can be renamed or
        // swapped for a junction between the check below and the move.
        std::map<std::wstring, FileHandle> pinned;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const Candidate& file = files[i];
            const OtherNames names =
                whole == Whole::FilesOnly ? OtherNames::Refused : OtherNames::Allowed;
            Fate fate = pin_folders(file, pinned) ? in_place(file, names) : Fate::InUse;
            if (fate == Fate::Removed && !recycles(file)) fate = Fate::NoTrash;
            if (fate == Fate::Removed && whole == Whole::FilesAndFolders)
                fate = plain_entry(file.path);
            // The shell's move takes no path past the classic limit, in any form; such an
            // entry stays where it is rather than be deleted.
            if (fate == Fate::Removed && file.path.size() >= MAX_PATH) fate = Fate::NoTrash;
            if (fate == Fate::Removed) fate = deletable(file.path);
            if (fate != Fate::Removed) {
                outcomes[i] = {fate, {}};
                continue;
            }
            from += file.path;
            from += L'\0';
            handed.push_back(i);
        }
        if (handed.empty()) return;
        from += L'\0';  // the list ends with an empty name

        SHFILEOPSTRUCTW operation{};
        operation.wFunc = FO_DELETE;
        operation.pFrom = from.c_str();
        operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
        // The bin tells when it took an item, not where it keeps it: the span around the
        // operation is what finds these files there again.
        TrashPlace place;
        place.moved_after = now();
        int status = SHFileOperationW(&operation);
        place.moved_before = now();
        // The shell tells only whether the whole operation went; the caller looks at the
        // files of a failed one again (those gone from their paths went in this span).
        Fate fate =
            status == 0 && !operation.fAnyOperationsAborted ? Fate::Removed : Fate::Unsettled;
        for (std::size_t i : handed) outcomes[i] = {fate, place};
    }

    static std::int64_t now() {
        FILETIME time;
        GetSystemTimePreciseAsFileTime(&time);
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                         time.dwLowDateTime);
    }

    // A file or a folder in itself: the shell would follow a link or junction into what it
    // points at, so neither is handed to it.
    static Fate plain_entry(const Path& path) {
        DWORD attributes = GetFileAttributesW(long_form(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return fate_of_error(GetLastError());
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Fate::Changed;
        return Fate::Removed;
    }

    // The name still leads to a file right below the root it was selected under, not through
    // a folder swapped for a junction since, nor to the target of a link the listing could not
    // tell from a file (Wine shows a host link to a file as the file, and deleting it there
    // deletes the target). The entry is opened itself (FILE_FLAG_OPEN_REPARSE_POINT), and the
    // location the system gives for that handle, with every junction and link on the way
    // resolved, must be the root's own followed by the file's relative path, on the root's
    // volume. Its number of names comes with that location.
    Fate in_place(const Candidate& file, OtherNames names) {
        const auto& root = root_location(file.root());
        if (!root) return Fate::Changed;
        Path relative(file.relative());
        if (relative.empty() || *relative.begin() == L"..") return Fate::Changed;
        FileHandle handle = open_file(file.path, FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
        if (!handle) return fate_of_error(GetLastError());
        auto actual = location_of(handle.get());
        if (!actual || actual->volume != root->volume) return Fate::Changed;
        std::wstring expected = root->path;
        if (!expected.empty() && expected.back() != L'\\') expected += L'\\';
        expected += relative.make_preferred().native();
        if (!same_text(actual->path, expected)) return Fate::Changed;
        if (names == OtherNames::Refused && actual->links > 1) return Fate::Changed;
        return Fate::Removed;
    }

    // The root is followed when it is a link, so its own location is the base of the rest.
    const std::optional<Location>& root_location(const Path& root) {
        auto found = m_roots.find(root.native());
        if (found != m_roots.end()) return found->second;
        std::optional<Location> resolved;
        FileHandle handle = open_file(root, FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      FILE_FLAG_BACKUP_SEMANTICS);
        if (handle) resolved = location_of(handle.get());
        return m_roots.emplace(root.native(), std::move(resolved)).first->second;
    }

    // Whether the file's volume has a Recycle Bin, asked once per volume.
    bool recycles(const Candidate& file) {
        auto volume = volume_of(file.root());
        if (!volume) return false;
        auto found = m_volumes.find(*volume);
        if (found != m_volumes.end()) return found->second;
        return m_volumes.emplace(*volume, volume_recycles(*volume)).first->second;
    }

    // Opens every folder between the root and the file, the root included, without delete
    // sharing (the handles go into `pinned`); false when one cannot be opened so.
    static bool pin_folders(const Candidate& file, std::map<std::wstring, FileHandle>& pinned) {
        Path folder = file.root();
        Path relative(file.relative());
        Path parent = relative.parent_path();
        auto pin = [&](const Path& path) {
            if (pinned.contains(path.native())) return true;
            FileHandle handle =
                open_file(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
            if (!handle) return false;
            pinned.emplace(path.native(), std::move(handle));
            return true;
        };
        if (!pin(folder)) return false;
        for (const auto& step : parent) {
            folder /= step;
            if (!pin(folder)) return false;
        }
        return true;
    }

    static Fate deletable(const Path& path) {
        FileHandle handle =
            open_file(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
        return handle ? Fate::Removed : fate_of_error(GetLastError());
    }

    std::map<std::wstring, std::optional<Location>> m_roots;
    std::map<std::wstring, bool> m_volumes;
};

}  // namespace

// Windows decides by the files' access rights, not by their owner: an administrator's remover
// and the user's are the same.
std::unique_ptr<Remover> system_remover() { return std::make_unique<Win32Remover>(); }
std::unique_ptr<Remover> system_remover_for(Owners) { return system_remover(); }

bool trash_available(const Path& folder) {
    auto volume = volume_of(folder);
    return volume && volume_recycles(*volume);
}

}  // namespace klarix::platform
