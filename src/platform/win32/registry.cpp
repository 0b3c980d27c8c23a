#include "platform/registry.hpp"

#include <windows.h>

#include <utility>

#include "platform/win32/text.hpp"

namespace klarix::platform::registry {
namespace {

// Names of subkeys and values are read into a buffer of this many UTF-16 units; data into a
// buffer that starts at this many bytes and grows on demand.
constexpr DWORD name_units = 2048;
constexpr DWORD initial_data_bytes = 2048;
// Data that keeps growing between two reads (another program writing) is given up on after
// this many attempts rather than chased forever.
constexpr int data_read_attempts = 8;

HKEY root_key(Root root) {
    switch (root) {
        case Root::CurrentUser:
            return HKEY_CURRENT_USER;
        case Root::LocalMachine:
            return HKEY_LOCAL_MACHINE;
    }
    return HKEY_CURRENT_USER;
}

REGSAM access_mask(Access access) {
    switch (access) {
        case Access::Read:
            return KEY_READ;
        case Access::Write:
            return KEY_READ | KEY_SET_VALUE;
        case Access::Delete:
            return KEY_ALL_ACCESS;
    }
    return KEY_READ;
}

// True when the text holds no unpaired surrogate. Such a name is kept by the registry as it
// is, but its UTF-8 form (with U+FFFD) would name a different key or value.
bool valid_utf16(std::wstring_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> strict_utf8(std::wstring_view name) {
    if (!valid_utf16(name)) return std::nullopt;
    return win32::to_utf8(name);
}

// A key path or value name in the registry's own form. Nothing for a text holding a U+0000:
// the system takes names as NUL-terminated strings, so it would act on the shorter name before
// it ("broken.exe" for "broken.exe\0zzz").
std::optional<std::wstring> registry_name(std::string_view text) {
    if (text.find('\0') != text.npos) return std::nullopt;
    return win32::to_wide(text);
}

std::optional<HKEY> open_key(HKEY parent, std::string_view path, Access access) {
    HKEY key = nullptr;
    auto wide = registry_name(path);
    if (!wide) return std::nullopt;
    if (RegOpenKeyExW(parent, wide->c_str(), 0, access_mask(access), &key) != ERROR_SUCCESS)
        return std::nullopt;
    return key;
}

}  // namespace

RecordStore record_store() { return RecordStore::Registry; }

std::optional<Key> Key::open(Root root, std::string_view path, Access access) {
    auto key = open_key(root_key(root), path, access);
    if (!key) return std::nullopt;
    return Key(*key);
}

std::optional<Key> Key::open_subkey(std::string_view path, Access access) const {
    auto key = open_key(static_cast<HKEY>(m_handle), path, access);
    if (!key) return std::nullopt;
    return Key(*key);
}

std::optional<Key> Key::create(Root root, std::string_view path) {
    auto wide = registry_name(path);
    if (!wide) return std::nullopt;
    HKEY key = nullptr;
    if (RegCreateKeyExW(root_key(root), wide->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        access_mask(Access::Write), nullptr, &key, nullptr) != ERROR_SUCCESS)
        return std::nullopt;
    return Key(key);
}

Key::Key(Key&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}

Key& Key::operator=(Key&& other) noexcept {
    if (this != &other) {
        if (m_handle != nullptr) RegCloseKey(static_cast<HKEY>(m_handle));
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

Key::~Key() {
    if (m_handle != nullptr) RegCloseKey(static_cast<HKEY>(m_handle));
}

std::vector<std::string> Key::subkey_names() const {
    std::vector<std::string> names;
    std::wstring buffer(name_units, L'\0');
    for (DWORD index = 0;; ++index) {
        DWORD length = name_units;
        LONG status = RegEnumKeyExW(static_cast<HKEY>(m_handle), index, buffer.data(), &length,
                                    nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        // A name too long for the buffer is passed over; any other failure concerns the key
        // itself (deleted meanwhile, handle refused), and every further index would fail too.
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) break;
        if (auto name = strict_utf8(std::wstring_view(buffer.data(), length)))
            names.push_back(std::move(*name));
    }
    return names;
}

std::vector<Value> Key::values() const {
    std::vector<Value> values;
    std::wstring name(name_units, L'\0');
    std::vector<std::uint8_t> data(initial_data_bytes);
    for (DWORD index = 0;; ++index) {
        DWORD name_length = 0;
        DWORD type = 0;
        DWORD data_size = 0;
        LONG status = ERROR_MORE_DATA;
        for (int attempt = 0; attempt < data_read_attempts && status == ERROR_MORE_DATA;
             ++attempt) {
            name_length = name_units;
            data_size = static_cast<DWORD>(data.size());
            DWORD offered = data_size;
            status = RegEnumValueW(static_cast<HKEY>(m_handle), index, name.data(), &name_length,
                                   nullptr, &type, data.data(), &data_size);
            // The same answer comes for a name longer than its buffer; only a larger data
            // size says that a larger data buffer would help.
            if (status == ERROR_MORE_DATA && data_size > offered) {
                data.resize(data_size);
            } else {
                break;
            }
        }
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) break;
        auto utf8_name = strict_utf8(std::wstring_view(name.data(), name_length));
        if (!utf8_name) continue;
        values.push_back({std::move(*utf8_name), type,
                          std::vector<std::uint8_t>(data.begin(), data.begin() + data_size)});
    }
    return values;
}

std::optional<Value> Key::value(std::string_view name) const {
    auto wide_name = registry_name(name);
    if (!wide_name) return std::nullopt;
    const std::wstring& wide = *wide_name;
    std::vector<std::uint8_t> data(initial_data_bytes);
    for (int attempt = 0; attempt < data_read_attempts; ++attempt) {
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(data.size());
        LONG status = RegQueryValueExW(static_cast<HKEY>(m_handle), wide.c_str(), nullptr, &type,
                                       data.data(), &size);
        if (status == ERROR_MORE_DATA && size > data.size()) {
            data.resize(size);
            continue;
        }
        if (status != ERROR_SUCCESS) return std::nullopt;
        data.resize(size);
        return Value{std::string(name), type, std::move(data)};
    }
    return std::nullopt;
}

bool Key::set_value(const Value& value) const {
    auto wide = registry_name(value.name);
    if (!wide) return false;
    return RegSetValueExW(static_cast<HKEY>(m_handle), wide->c_str(), 0, value.type,
                          value.data.data(), static_cast<DWORD>(value.data.size())) ==
           ERROR_SUCCESS;
}

bool Key::delete_value(std::string_view name) const {
    auto wide = registry_name(name);
    if (!wide) return false;
    return RegDeleteValueW(static_cast<HKEY>(m_handle), wide->c_str()) == ERROR_SUCCESS;
}

bool Key::delete_subkey(std::string_view path) const {
    // An empty name would make the system delete this key itself.
    if (path.empty()) return false;
    auto wide = registry_name(path);
    if (!wide) return false;
    return RegDeleteKeyExW(static_cast<HKEY>(m_handle), wide->c_str(), 0, 0) == ERROR_SUCCESS;
}

}  // namespace klarix::platform::registry
