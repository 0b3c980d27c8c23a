/*
 * Passes run() the arguments, the standard streams and whether input and errors are terminals.
 */
#include <unistd.h>

#include <iostream>

#include "cli/cli.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    klarix::cli::Terminal terminal{::isatty(STDIN_FILENO) == 1, ::isatty(STDERR_FILENO) == 1, true};
    return klarix::cli::run(args, std::cin, std::cout, std::cerr, terminal);
}
