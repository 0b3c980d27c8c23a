#include "platform/notify.hpp"

#include <windows.h>

// The shell's header needs windows.h before it.
#include <shellapi.h>

#include <cwchar>

#include "platform/system.hpp"
#include "platform/win32/text.hpp"

namespace klarix::platform {
namespace {

constexpr UINT icon_message = WM_APP + 1;
// How long the balloon may stay before the icon goes, when the shell says nothing sooner.
constexpr UINT shown_for_ms = 15000;

// Whether the balloon on screen was clicked; one balloon at a time per thread.
thread_local bool balloon_clicked = false;

LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == icon_message) {
        const UINT event = LOWORD(l);
        if (event == NIN_BALLOONUSERCLICK) balloon_clicked = true;
        if (event == NIN_BALLOONTIMEOUT || event == NIN_BALLOONHIDE ||
            event == NIN_BALLOONUSERCLICK)
            PostQuitMessage(0);
        return 0;
    }
    if (message == WM_TIMER) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

void copy_into(wchar_t* target, std::size_t size, const std::string& text) {
    std::wstring wide = win32::to_wide(text);
    // wcsncpy writes no terminator when the text fills the space, so the last element is set by
    // hand. `size` counts characters, not bytes: a 128-element field keeps at most 127.
    wcsncpy(target, wide.c_str(), size - 1);
    target[size - 1] = L'\0';
}

}  // namespace

std::string show_notice(const DesktopNotice& notice, const std::optional<std::string>&) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW type{};
    type.lpfnWndProc = on_message;
    type.hInstance = instance;
    type.lpszClassName = L"KlarixNotice";
    RegisterClassW(&type);
    // A message-only window receives the icon's messages; nothing of it is ever shown.
    HWND window = CreateWindowExW(0, type.lpszClassName, L"Klarix", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, instance, nullptr);
    if (window == nullptr) return "The notification could not be shown: " + last_error_text();

    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = 1;
    data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_INFO;
    data.uCallbackMessage = icon_message;
    // 32512: the application's icon in the program's resources.
    data.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(32512));
    if (data.hIcon == nullptr) data.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32516));
    copy_into(data.szTip, std::size(data.szTip), "Klarix");
    copy_into(data.szInfoTitle, std::size(data.szInfoTitle), notice.title);
    copy_into(data.szInfo, std::size(data.szInfo), notice.body);
    data.dwInfoFlags = (notice.urgent ? NIIF_WARNING : NIIF_INFO);
    if (!Shell_NotifyIconW(NIM_ADD, &data)) {
        DestroyWindow(window);
        return "The notification area did not take the notification.";
    }
    balloon_clicked = false;
    UINT shown_for = shown_for_ms;
    if (notice.on_click && notice.click_wait.count() > shown_for_ms)
        shown_for = static_cast<UINT>(notice.click_wait.count());
    SetTimer(window, 1, shown_for, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    Shell_NotifyIconW(NIM_DELETE, &data);
    DestroyWindow(window);
    if (balloon_clicked && notice.on_click) notice.on_click();
    return {};
}

}  // namespace klarix::platform
