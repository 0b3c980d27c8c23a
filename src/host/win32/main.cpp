// The Windows window host. The page is served on 127.0.0.1 and shown in an app window of Edge
// (or the default browser when Edge is absent); commands and events travel over that loopback
// connection, guarded by a per-launch key. The program ends when its page has gone.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>

#include "commands/handler.hpp"
#include "host/bridge_key.hpp"
#include "host/choose_path.hpp"
#include "host/http/policy.hpp"
#include "host/http/server.hpp"
#include "platform/win32/text.hpp"

namespace klarix::host {
namespace {

using platform::win32::to_wide;

// The end-to-end tests drive the page with a browser of their own: this switch makes the host
// print its start address (key included) on stdout instead of opening a window. Nothing else
// ever writes the key anywhere.
bool tests_want_start_url() {
    const wchar_t* value = _wgetenv(L"KLARIX_PRINT_START_URL");
    return value != nullptr && std::wstring_view(value) == L"1";
}

void write_handle(DWORD which, const std::string& text) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

struct CoTaskMemFree_ {
    void operator()(wchar_t* p) const { CoTaskMemFree(p); }
};

std::optional<std::wstring> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    std::unique_ptr<wchar_t, CoTaskMemFree_> owned(raw);
    if (FAILED(hr) || raw == nullptr) return std::nullopt;
    return std::wstring(raw);
}

bool is_file(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::wstring> registered_edge(HKEY root) {
    static constexpr const wchar_t* subkey =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
    DWORD bytes = 0;
    if (RegGetValueW(root, subkey, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        bytes == 0)
        return std::nullopt;
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(root, subkey, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    value.resize(wcsnlen(value.c_str(), value.size()));
    if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
        value = value.substr(1, value.size() - 2);
    return is_file(value) ? std::optional(value) : std::nullopt;
}

std::optional<std::wstring> find_edge() {
    for (REFKNOWNFOLDERID id : {FOLDERID_ProgramFilesX86, FOLDERID_ProgramFiles}) {
        auto base = known_folder(id);
        if (!base) continue;
        std::wstring path = *base + L"\\Microsoft\\Edge\\Application\\msedge.exe";
        if (is_file(path)) return path;
    }
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        if (auto path = registered_edge(root)) return path;
    return std::nullopt;
}

// Edge's app mode gives a window of its own without tabs or address bar; its own profile folder
// keeps Klarix apart from the user's browsing.
bool open_in_edge(const std::wstring& edge, const std::string& url) {
    auto local = known_folder(FOLDERID_LocalAppData);
    if (!local) return false;
    std::wstring profile = *local + L"\\Klarix\\EdgeProfile";
    // Neither the address (percent-encoded) nor the folder can hold a quote.
    std::wstring command = L"\"" + edge + L"\" --app=" + to_wide(url) + L" --user-data-dir=\"" +
                           profile + L"\" --window-size=980,680";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(edge.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

void open_window(const std::string& url) {
    if (auto edge = find_edge(); edge && open_in_edge(*edge, url)) return;
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) throw std::runtime_error("no browser could be opened to show the window");
}

// The system's own Open or Save dialog (folders with FOS_PICKFOLDERS), shown on a thread of its own
// with its own single-threaded COM, so the host keeps serving meanwhile. The browser window is
// another process: the dialog has no owner window and is brought to the front by itself.
Json show_open_dialog(const PathRequest& request) {
    Json answer = nullptr;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
        throw std::runtime_error("the file dialog could not be prepared");
    // The Save dialog for a file to write (it asks before replacing one), the Open dialog else.
    IFileDialog* dialog = nullptr;
    const bool save = request.kind == PathKind::Save;
    if (SUCCEEDED(save ? CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IFileSaveDialog, reinterpret_cast<void**>(&dialog))
                       : CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog)))) {
        FILEOPENDIALOGOPTIONS options = 0;
        dialog->GetOptions(&options);
        options |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
        if (request.kind == PathKind::Folder) options |= FOS_PICKFOLDERS;
        else if (save) options |= FOS_OVERWRITEPROMPT;
        else options |= FOS_FILEMUSTEXIST;
        dialog->SetOptions(options);
        dialog->SetTitle(platform::win32::to_wide(request.title).c_str());
        if (SUCCEEDED(dialog->Show(nullptr))) {
            IShellItem* item = nullptr;
            if (SUCCEEDED(dialog->GetResult(&item))) {
                PWSTR path = nullptr;
                if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                    answer = platform::win32::to_utf8(path);
                    CoTaskMemFree(path);
                }
                item->Release();
            }
        }
        dialog->Release();
    }
    CoUninitialize();
    return answer;
}

bool host_command(const std::string& name, const Json& args, const Responder& respond) {
    if (name != choose_path_command) return false;
    auto request = read_path_request(args);
    if (auto* error = std::get_if<std::string>(&request)) {
        respond(Reply::text_error(*error));
        return true;
    }
    if (auto answer = test_path_answer()) {
        respond(Reply::success(*answer));
        return true;
    }
    std::thread([request = std::get<PathRequest>(request), respond] {
        try {
            respond(Reply::success(show_open_dialog(request)));
        } catch (const std::exception& e) {
            respond(Reply::text_error(e.what()));
        }
    }).detach();
    return true;
}

// The notice of an automatic run opens the window on its history.
bool asked_for_history() {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr) return false;
    bool history = false;
    for (int i = 1; i < count; ++i)
        if (std::wstring_view(args[i]) == L"--view=history") history = true;
    LocalFree(args);
    return history;
}

int run(bool print_url) {
    Handler handler(command_table());
    std::string key = new_bridge_key();
    http::LoopbackHost host(handler, key, http::Lifetime{}, host_command);
    std::string url = http::start_url(host.port(), key, asked_for_history() ? "history" : "");
    if (print_url)
        write_handle(STD_OUTPUT_HANDLE, url + "\n");
    else
        open_window(url);
    host.run();
    return 0;
}

}  // namespace
}  // namespace klarix::host

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    bool print_url = klarix::host::tests_want_start_url();
    int status = 1;
    try {
        status = klarix::host::run(print_url);
    } catch (const std::exception& e) {
        std::string text = std::string("error while running Klarix: ") + e.what();
        if (print_url)
            klarix::host::write_handle(STD_ERROR_HANDLE, text + "\n");
        else
            MessageBoxW(nullptr, klarix::platform::win32::to_wide(text).c_str(), L"Klarix",
                        MB_OK | MB_ICONERROR);
        status = 1;
    }
    // Commands still running are abandoned with the window: do not wait for pool threads.
    std::_Exit(status);
}
