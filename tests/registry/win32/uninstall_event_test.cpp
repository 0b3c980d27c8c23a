// Applications of the test's own, registered for removal under the current user's Uninstall key
// of the test prefix, whose uninstall string is an interpreter command that ends with a code.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "registry/uninstall_events.hpp"

namespace klarix {
namespace {

constexpr const wchar_t* uninstall_key = LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall)";

// One registration, removed again when the test ends.
class Registration {
  public:
    Registration(const std::wstring& id, const std::wstring& uninstall)
        : m_path(std::wstring(uninstall_key) + L"\\" + id) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("cannot create a test registration");
        set(key, L"DisplayName", id);
        set(key, L"UninstallString", uninstall);
        RegCloseKey(key);
    }
    ~Registration() {
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, m_path.c_str());
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

  private:
    static void set(HKEY key, const wchar_t* name, const std::wstring& text) {
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    std::wstring m_path;
};

TEST(UninstallFinished, SentWhenTheUninstallerEndsWithItsStringAndExitCode) {
    const std::wstring suffix = std::to_wstring(GetCurrentProcessId());
    Registration ends_well(L"KlarixTestExit0-" + suffix, L"exit 0");
    Registration fails(L"KlarixTestExit7-" + suffix, L"exit 7");
    test::expect_uninstall_finished("KlarixTestExit0-" + std::to_string(GetCurrentProcessId()),
                                    "exit 0", 0);
    test::expect_uninstall_finished("KlarixTestExit7-" + std::to_string(GetCurrentProcessId()),
                                    "exit 7", 7);
}

}  // namespace
}  // namespace klarix
