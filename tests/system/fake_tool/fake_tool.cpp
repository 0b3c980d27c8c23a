// Stands in for a system tool (apt-get, journalctl, snap, flatpak, dism.exe) in the tests'
// prefix: copied there under the tool's name, it appends its name and arguments as one JSON line
// to calls.jsonl beside itself, and answers from NAME.answers.json beside itself: an object
// from the arguments joined by spaces to {"out": text, "rc": status}. Arguments it has no answer
// for get no output and status 0, as Wine's stand-ins answer everything.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace fs = std::filesystem;

static fs::path own_path() {
#ifdef _WIN32
    wchar_t buffer[4096];
    DWORD length = GetModuleFileNameW(nullptr, buffer, 4096);
    return fs::path(std::wstring(buffer, length));
#else
    return fs::read_symlink("/proc/self/exe");
#endif
}

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    fs::path self = own_path();
    std::string name = self.filename().string();
    nlohmann::json call = nlohmann::json::array({name});
    std::string key;
    for (int i = 1; i < argc; ++i) {
        call.push_back(argv[i]);
        key += (i > 1 ? " " : "") + std::string(argv[i]);
    }
    {
        std::ofstream calls(self.parent_path() / "calls.jsonl", std::ios::app | std::ios::binary);
        calls << call.dump() << '\n';
    }
    std::ifstream in(self.parent_path() / (name + ".answers.json"), std::ios::binary);
    if (!in) return 0;
    nlohmann::json answers = nlohmann::json::parse(in, nullptr, false);
    if (!answers.is_object() || !answers.contains(key)) return 0;
    const auto& answer = answers[key];
    std::cout << answer.value("out", std::string()) << std::flush;
    return answer.value("rc", 0);
}
