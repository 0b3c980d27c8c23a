#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>

#include "cli/cli.hpp"
#include "platform/win32/text.hpp"

// Arguments arrive as UTF-16 so that paths outside the ANSI code page survive; output is UTF-8
// bytes without CRLF translation, the same as on Linux.
int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(klarix::platform::win32::to_utf8(argv[i]));
    klarix::cli::Terminal terminal{_isatty(_fileno(stdin)) != 0, _isatty(_fileno(stderr)) != 0, true};
    return klarix::cli::run(args, std::cin, std::cout, std::cerr, terminal);
}
