#include <malloc.h>
#include <unistd.h>

#include <iostream>

#include "cli/cli.hpp"

int main(int argc, char** argv) {
    // One command, then the process ends: memory freed along the way is kept for what the
    // command asks for next rather than given back to the system and faulted in afresh (a
    // search's tables of tens of megabytes follow one another), and none is given back at all.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    std::vector<std::string> args(argv + 1, argv + argc);
    klarix::cli::Terminal terminal{::isatty(STDIN_FILENO) == 1, ::isatty(STDERR_FILENO) == 1, true};
    return klarix::cli::run(args, std::cin, std::cout, std::cerr, terminal);
}
