// windows.h must come first: the shell headers build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <oleauto.h>
// clang-format on

#include "platform/recycle_bin.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/app_files.hpp"
#include "platform/win32/com.hpp"
#include "platform/win32/text.hpp"

namespace klarix::platform {
namespace {

// The bin's own columns, as the shell names them: the name, the folder it was deleted from, the
// date it was deleted, its size.
constexpr UINT column_name = 0;
constexpr UINT column_original_folder = 1;
constexpr UINT column_date_deleted = 2;
constexpr UINT column_size = 3;

// The same facts by property, where the shell answers by property (Windows; Wine does not).
constexpr GUID format_storage = {
    0xB725F130, 0x47EF, 0x101A, {0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC}};
constexpr GUID format_displaced = {
    0x9B174B33, 0x40FF, 0x11D2, {0xA2, 0x7E, 0x00, 0xC0, 0x4F, 0xC3, 0x08, 0x71}};
const SHCOLUMNID property_name{format_storage, 10};              // PID_STG_NAME
const SHCOLUMNID property_bytes{format_storage, 12};             // PID_STG_SIZE
const SHCOLUMNID property_original_folder{format_displaced, 2};  // PID_DISPLACED_FROM

using win32::Com;
using win32::ComScope;

struct ItemFree {
    void operator()(ITEMIDLIST* p) const { CoTaskMemFree(p); }
};
using ItemId = std::unique_ptr<ITEMIDLIST, ItemFree>;

struct MenuDestroy {
    void operator()(HMENU menu) const { DestroyMenu(menu); }
};
using Menu = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDestroy>;

// The shell dresses shown dates with direction marks and varied spaces; what is left is the
// text to compare.
std::wstring plain_text(std::wstring_view text) {
    std::wstring out;
    for (wchar_t c : text) {
        if (c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E)) continue;
        out += c == 0x00A0 || c == 0x202F ? L' ' : c;
    }
    return out;
}

// "folder\name" of an original path, folded, as the key of the bin's items.
std::wstring key_of(std::wstring folder, std::wstring_view name) {
    while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    for (wchar_t& c : folder)
        if (c == L'/') c = L'\\';
    folder += L'\\';
    folder += name;
    // Compared the way the file system compares names: case does not count.
    return path_compare_form(std::move(folder));
}

std::wstring detail_text(IShellFolder2* bin, PCUITEMID_CHILD item, UINT column) {
    SHELLDETAILS details{};
    if (FAILED(bin->GetDetailsOf(item, column, &details))) return {};
    wchar_t* text = nullptr;
    if (FAILED(StrRetToStrW(&details.str, item, &text)) || text == nullptr) return {};
    std::wstring out(text);
    CoTaskMemFree(text);
    return out;
}

std::optional<std::wstring> property_text(IShellFolder2* bin, PCUITEMID_CHILD item,
                                          const SHCOLUMNID& property) {
    VARIANT value;
    VariantInit(&value);
    std::optional<std::wstring> out;
    if (SUCCEEDED(bin->GetDetailsEx(item, &property, &value)) && value.vt == VT_BSTR &&
        value.bstrVal != nullptr)
        out.emplace(value.bstrVal, SysStringLen(value.bstrVal));
    VariantClear(&value);
    return out;
}

std::optional<std::uint64_t> property_size(IShellFolder2* bin, PCUITEMID_CHILD item) {
    VARIANT value;
    VariantInit(&value);
    std::optional<std::uint64_t> out;
    if (SUCCEEDED(bin->GetDetailsEx(item, &property_bytes, &value))) {
        if (value.vt == VT_UI8) out = value.ullVal;
        if (value.vt == VT_I8 && value.llVal >= 0) out = static_cast<std::uint64_t>(value.llVal);
        if (value.vt == VT_UI4) out = value.ulVal;
    }
    VariantClear(&value);
    return out;
}

// A time as the bin shows a date deleted: the short date and the time to the minute, in the
// user's own format and time zone.
std::wstring shown_minute(std::int64_t time) {
    FILETIME utc{static_cast<DWORD>(static_cast<std::uint64_t>(time)),
                 static_cast<DWORD>(static_cast<std::uint64_t>(time) >> 32)};
    FILETIME local;
    SYSTEMTIME parts;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &parts)) return {};
    wchar_t date[128];
    wchar_t clock[128];
    if (GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &parts, nullptr, date, 128) == 0 ||
        GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &parts, nullptr, clock, 128) == 0)
        return {};
    return plain_text(std::wstring(date) + L" " + clock);
}

std::wstring shown_size(std::uint64_t bytes) {
    wchar_t text[64];
    if (StrFormatKBSizeW(static_cast<LONGLONG>(bytes), text, 64) == nullptr) return {};
    return text;
}

bool something_at(const std::filesystem::path& path) {
    if (GetFileAttributesW(win32::extended_path(path.native()).c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    DWORD error = GetLastError();
    // Anything but "not there" (access refused, say) counts as something in the way.
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// Whether the item is at its path now: something is, and a file has the item's size (so that a
// file another program put there meanwhile is not taken for it).
bool back_at(const RecycledItem& item) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(win32::extended_path(item.original.native()).c_str(),
                              GetFileExInfoStandard, &data))
        return false;
    if (!item.size || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
    return ((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) ==
           *item.size;
}

// Asks the item's own menu of the bin for a command, named by its verb or its position.
bool invoke(IContextMenu* menu, LPCSTR verb) {
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    info.fMask = CMIC_MASK_FLAG_NO_UI;
    info.lpVerb = verb;
    info.nShow = SW_HIDE;
    return SUCCEEDED(menu->InvokeCommand(&info));
}

// The position of the menu's "Restore" command, found by its text: Wine's menu knows no verbs.
std::optional<UINT> restore_command(IContextMenu* menu) {
    constexpr UINT first = 1;
    Menu popup(CreatePopupMenu());
    if (!popup || FAILED(menu->QueryContextMenu(popup.get(), 0, first, 0x7FFF, CMF_NORMAL)))
        return std::nullopt;
    const int count = GetMenuItemCount(popup.get());
    for (int i = 0; i < count; ++i) {
        wchar_t text[128] = {};
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_ID | MIIM_STRING | MIIM_FTYPE;
        item.dwTypeData = text;
        item.cch = 127;
        if (!GetMenuItemInfoW(popup.get(), static_cast<UINT>(i), TRUE, &item)) continue;
        if ((item.fType & MFT_SEPARATOR) != 0 || item.wID < first) continue;
        std::wstring label;
        for (const wchar_t* c = text; *c != L'\0'; ++c)
            if (*c != L'&') label += *c;
        if (CompareStringOrdinal(label.c_str(), -1, L"Restore", -1, TRUE) == CSTR_EQUAL)
            return item.wID - first;
    }
    return std::nullopt;
}

struct BinItem {
    ItemId id;
    std::wstring shown_date;
    std::optional<std::uint64_t> size;  // exact, where the shell tells it by property
    std::wstring shown_size;
    bool taken = false;
};

class ShellBinRestore final : public BinRestore {
  public:
    static std::unique_ptr<ShellBinRestore> open() {
        auto restore = std::make_unique<ShellBinRestore>();
        return restore->list() ? std::move(restore) : nullptr;
    }

    PutBack put_back(const RecycledItem& wanted) override {
        BinItem* item = find(wanted);
        if (item == nullptr) return PutBack::AlreadyGone;
        // Never over what is there now: the item stays in the bin. The shell moves by path, so
        // a file another program puts there between this look and the move meets the shell's
        // own handling: Wine's restore refuses to move over it (it would ask first, with a
        // window, where it has a display); Windows' would ask, which the no-UI flag forbids.
        // back_at() then finds a file that is not the item's size and does not count it back.
        if (something_at(wanted.original)) return PutBack::Conflict;
        item->taken = true;
        // Folders the clean emptied and removed are made again; the shell does not.
        std::error_code ignored;
        std::filesystem::create_directories(wanted.original.parent_path(), ignored);

        IContextMenu* raw = nullptr;
        PCUITEMID_CHILD child = item->id.get();
        if (FAILED(m_bin->GetUIObjectOf(nullptr, 1, &child, IID_IContextMenu, nullptr,
                                        reinterpret_cast<void**>(&raw))) ||
            raw == nullptr)
            return PutBack::Conflict;
        Com<IContextMenu> menu(raw);
        // Windows knows the verb; Wine answers it with success and does nothing, and puts the
        // item back only through the menu's own "Restore" command.
        if (invoke(menu.get(), "undelete") && back_at(wanted)) return PutBack::Restored;
        if (auto command = restore_command(menu.get()))
            if (invoke(menu.get(), MAKEINTRESOURCEA(*command)) && back_at(wanted))
                return PutBack::Restored;
        return PutBack::Conflict;
    }

  private:
    bool list() {
        IShellFolder* desktop = nullptr;
        if (FAILED(SHGetDesktopFolder(&desktop)) || desktop == nullptr) return false;
        Com<IShellFolder> root(desktop);
        PIDLIST_ABSOLUTE location = nullptr;
        if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_BITBUCKET, &location))) return false;
        ItemId bin_id(location);
        IShellFolder2* bin = nullptr;
        if (FAILED(root->BindToObject(bin_id.get(), nullptr, IID_IShellFolder2,
                                      reinterpret_cast<void**>(&bin))) ||
            bin == nullptr)
            return false;
        m_bin.reset(bin);
        IEnumIDList* raw = nullptr;
        if (m_bin->EnumObjects(nullptr,
                               SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN,
                               &raw) != S_OK ||
            raw == nullptr)
            return true;  // an empty bin may give no list at all
        Com<IEnumIDList> items(raw);
        PITEMID_CHILD next = nullptr;
        while (items->Next(1, &next, nullptr) == S_OK) {
            BinItem item;
            item.id.reset(next);
            std::wstring name = property_text(m_bin.get(), next, property_name)
                                    .value_or(detail_text(m_bin.get(), next, column_name));
            std::wstring folder =
                property_text(m_bin.get(), next, property_original_folder)
                    .value_or(detail_text(m_bin.get(), next, column_original_folder));
            if (name.empty() || folder.empty()) continue;
            item.shown_date = plain_text(detail_text(m_bin.get(), next, column_date_deleted));
            item.size = property_size(m_bin.get(), next);
            if (!item.size)
                item.shown_size = plain_text(detail_text(m_bin.get(), next, column_size));
            m_index.emplace(key_of(std::move(folder), name), m_items.size());
            m_items.push_back(std::move(item));
        }
        return true;
    }

    // The item not put back yet with the same original path, the same size and a date deleted
    // inside the span in which the clean moved it.
    BinItem* find(const RecycledItem& wanted) {
        auto [from, to] = m_index.equal_range(
            key_of(wanted.original.parent_path().native(), wanted.original.filename().native()));
        if (from == to) return nullptr;
        std::vector<std::wstring> minutes = shown_minutes(wanted);
        const std::wstring size_text = wanted.size ? shown_size(*wanted.size) : std::wstring();
        for (auto it = from; it != to; ++it) {
            BinItem& item = m_items[it->second];
            if (item.taken) continue;
            if (wanted.size &&
                (item.size ? *item.size != *wanted.size : plain_text(size_text) != item.shown_size))
                continue;
            for (const auto& minute : minutes)
                if (!minute.empty() && minute == item.shown_date) return &item;
        }
        return nullptr;
    }

    // Every minute of the span as the bin shows it (the bin shows dates to the minute).
    static std::vector<std::wstring> shown_minutes(const RecycledItem& wanted) {
        constexpr std::int64_t minute = 60LL * 10'000'000;
        constexpr std::int64_t longest = 24LL * 60 * minute;
        std::vector<std::wstring> out;
        std::int64_t from = wanted.moved_after - wanted.moved_after % minute;
        std::int64_t to = std::min(wanted.moved_before, from + longest);
        for (std::int64_t at = from; at <= to; at += minute) out.push_back(shown_minute(at));
        return out;
    }

    ComScope m_com{COINIT_APARTMENTTHREADED};
    Com<IShellFolder2> m_bin;
    std::vector<BinItem> m_items;
    std::unordered_multimap<std::wstring, std::size_t> m_index;
};

class ShellRecycleBin final : public RecycleBin {
  public:
    std::optional<BinContents> contents() const override {
        SHQUERYRBINFO info{};
        info.cbSize = sizeof(info);
        // No root: the bins of every drive together.
        if (FAILED(SHQueryRecycleBinW(nullptr, &info))) return std::nullopt;
        return BinContents{static_cast<std::uint64_t>(info.i64Size),
                           static_cast<std::uint64_t>(info.i64NumItems)};
    }

    bool empty() const override {
        // The page has asked the user already; the shell must not ask again or show progress.
        return SUCCEEDED(SHEmptyRecycleBinW(
            nullptr, nullptr, SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND));
    }

    std::unique_ptr<BinRestore> restoring() const override { return ShellBinRestore::open(); }
};

}  // namespace

const RecycleBin* system_recycle_bin() {
    static const ShellRecycleBin bin;
    return &bin;
}

}  // namespace klarix::platform
