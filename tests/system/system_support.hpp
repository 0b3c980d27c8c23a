#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "platform/folders.hpp"
#include "platform/removal.hpp"
#include "platform/system_folders.hpp"
#include "platform/walk.hpp"
#include "support/scratch.hpp"
#include "system/system_files.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace klarix::test {

namespace fs = std::filesystem;

// A copy of the system's folders below a scratch folder, with the real system's file system,
// removal and tool runner working on it.
class SystemFixture {
  public:
    SystemFixture()
        : m_places(system::system_places(platform::folder_layout(), platform::system_folders(),
                                         scratch / "root")),
          m_files(platform::system_file_system()) {}

    const system::SystemPlaces& places() const { return m_places; }
    fs::path root() const { return scratch / "root"; }
    fs::path windows() const { return m_places.windows.value_or(root() / "Windows"); }
    fs::path program_data() const { return m_places.program_data.value_or(root() / "ProgramData"); }

    system::Context context() const {
        return {m_places, *m_files, system::program_runner(m_places),
                [] { return platform::system_remover_for(platform::Owners::Anyone); }};
    }

    // The folder the tools are looked for in first.
    fs::path tool_folder() const { return m_places.tool_folders.front(); }

    // Puts the recording stand-in in the prefix under a tool's name, with its answers.
    void fake_tool(const std::string& name, const Json& answers) const {
        fs::create_directories(tool_folder());
        fs::copy_file(KLARIX_FAKE_TOOL_PATH, tool_folder() / name,
                      fs::copy_options::overwrite_existing);
        std::ofstream(tool_folder() / (name + ".answers.json"), std::ios::binary) << answers.dump();
    }

    // Every run of a stand-in, in order: its name, then its arguments.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> calls;
        std::ifstream in(tool_folder() / "calls.jsonl", std::ios::binary);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) calls.push_back(Json::parse(line).get<std::vector<std::string>>());
        return calls;
    }

    Scratch scratch;

  private:
    system::SystemPlaces m_places;
    std::unique_ptr<platform::FileSystem> m_files;
};

#ifdef _WIN32
// Wine cannot make links itself, so the host's `ln` makes them (Wine lists a link to a folder
// with the reparse attribute); on Windows the system makes them.
inline void make_link(const fs::path& target, const fs::path& link) {
    fs::create_directories(link.parent_path());
    using ToUnix = char* (*)(const wchar_t*);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto convert = kernel ? reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
                                GetProcAddress(kernel, "wine_get_unix_file_name")))
                          : nullptr;
    if (convert == nullptr) {
        DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE |
                      (fs::is_directory(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
        if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags))
            throw std::runtime_error("cannot make a link");
        return;
    }
    auto unix_text = [&](const fs::path& path) {
        char* text = convert(fs::absolute(path).c_str());
        std::string result(text ? text : "");
        HeapFree(GetProcessHeap(), 0, text);
        return std::wstring(result.begin(), result.end());
    };
    std::wstring command =
        L"Z:\\bin\\ln -s \"" + unix_text(target) + L"\" \"" + unix_text(link) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        throw std::runtime_error("cannot start ln");
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int i = 0; i < 100 && !fs::exists(fs::symlink_status(link)); ++i) Sleep(10);
}
#else
inline void make_link(const fs::path& target, const fs::path& link) {
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
}
#endif

}  // namespace klarix::test
