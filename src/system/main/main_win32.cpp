// klarix-system.exe: the one part of Klarix that runs as the administrator, started through the
// consent prompt with item ids as its only arguments. It reads nothing from its environment: the
// places and tools it works on are the system's own.
#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <iostream>

#include "platform/elevation.hpp"
#include "platform/win32/text.hpp"
#include "system/program.hpp"

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(klarix::platform::win32::to_utf8(argv[i]));
    std::optional<std::filesystem::path> prefix;
#ifdef KLARIX_SYSTEM_FIXTURE
    // The tests' build only: never installed, and never what Klarix starts elevated (it starts
    // klarix-system.exe beside itself), so no elevated run can take a prefix.
    if (const wchar_t* text = _wgetenv(L"KLARIX_SYSTEM_PREFIX")) prefix = std::filesystem::path(text);
#endif
    // The answer goes to the caller's channel when it opened one (the consent prompt passes no
    // handles), else to standard output.
    auto channel = klarix::platform::caller_channel();
    std::ostream channel_out(channel.get());
    std::ostream& out = channel ? channel_out : std::cout;
    return klarix::system::run_system_program(args, prefix, out, std::cerr);
}
