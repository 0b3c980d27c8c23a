/*
 * Gives a test real registry keys that it can fill, read back and lose again without touching
 * other entries. The constructor makes a uniquely named key, the writers build on set(), which
 * creates the subkey when needed, and has_key() and has_value() look at the result. location()
 * hands the same place to the code under test as a root and a UTF-8 path. The object must outlive
 * the use of those locations, as its destructor deletes the keys.
 */
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/text.hpp"
#include "registry/locations.hpp"

namespace klarix::registry::test {

// A key of its own under HKEY_CURRENT_USER\Software\KlarixTest for one test, with everything
// below it removed when the test ends. Paths given to the helpers are relative to it.
class TestKey {
  public:
    TestKey() {
        static int counter = 0;
        // The process id separates test programs that run at the same time, the counter the keys
        // within one of them, as in 1234_0 and 1234_1.
        m_path = L"Software\\KlarixTest\\" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                 std::to_wstring(counter++);
        create(L"");
    }
    ~TestKey() {
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, m_path.c_str());
        // Only goes when no other test key is left in it.
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\KlarixTest");
    }
    // A copy would delete the same key a second time, while the other object still uses it.
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    RegistryLocation location(std::wstring_view sub) const {
        return {platform::registry::Root::CurrentUser, platform::win32::to_utf8(full(sub))};
    }

    // Also makes missing parents, and succeeds on a key that already exists, so it can be
    // repeated.
    void create(std::wstring_view sub) const {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, full(sub).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("cannot create a test key");
        RegCloseKey(key);
    }

    // The size is in bytes, and type and data are stored as given, which lets tests write values
    // whose data does not fit their type.
    void set(std::wstring_view sub, std::wstring_view name, DWORD type, const void* data,
             DWORD size) const {
        create(sub);
        HKEY key = nullptr;
        RegOpenKeyExW(HKEY_CURRENT_USER, full(sub).c_str(), 0, KEY_SET_VALUE, &key);
        // The system call needs a terminating NUL, which a string_view does not promise.
        std::wstring value_name(name);
        LONG status =
            RegSetValueExW(key, value_name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
        // Closed before the status is checked, so the throw does not leak the handle.
        RegCloseKey(key);
        if (status != ERROR_SUCCESS) throw std::runtime_error("cannot set a test value");
    }

    // Text with its terminating NUL, as programs usually store it.
    void text(std::wstring_view sub, std::wstring_view name, std::wstring_view text,
              DWORD type = REG_SZ) const {
        std::wstring data(text);
        set(sub, name, type, data.c_str(), static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    }

    void dword(std::wstring_view sub, std::wstring_view name, DWORD number) const {
        set(sub, name, REG_DWORD, &number, sizeof number);
    }

    // Adds no terminator, unlike text(), so malformed strings can be stored.
    void bytes(std::wstring_view sub, std::wstring_view name, DWORD type,
               std::vector<BYTE> data) const {
        set(sub, name, type, data.data(), static_cast<DWORD>(data.size()));
    }

    // A key that cannot be opened for another reason also counts as absent.
    bool has_key(std::wstring_view sub) const {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, full(sub).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

    bool has_value(std::wstring_view sub, std::wstring_view name) const {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, full(sub).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        std::wstring value_name(name);
        // Asks for neither type nor data, only whether the value exists. An empty name means the
        // key's default value.
        LONG status = RegQueryValueExW(key, value_name.c_str(), nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(key);
        return status == ERROR_SUCCESS;
    }

  private:
    // An empty sub is the test key itself, without a trailing backslash.
    std::wstring full(std::wstring_view sub) const {
        return sub.empty() ? m_path : m_path + L"\\" + std::wstring(sub);
    }
    std::wstring m_path;
};

}  // namespace klarix::registry::test
