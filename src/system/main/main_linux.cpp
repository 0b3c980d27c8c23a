// klarix-system: the one part of Klarix that runs as root, started through pkexec with item ids
// as its only arguments. It reads nothing from its environment: the places and tools it works on
// are the system's own.
#include <cstdlib>
#include <iostream>

#include "system/program.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<std::filesystem::path> prefix;
#ifdef KLARIX_SYSTEM_FIXTURE
    // The tests' build only (never installed): the system folders below a scratch folder. A run
    // through pkexec never takes one, whatever reached its environment.
    if (const char* text = std::getenv("KLARIX_SYSTEM_PREFIX")) {
        if (std::getenv("PKEXEC_UID") != nullptr || text[0] != '/') {
            std::cerr << "klarix-system: a prefix is not taken here.\n";
            return 2;
        }
        prefix = std::filesystem::path(text);
    }
#endif
    return klarix::system::run_system_program(args, prefix, std::cout, std::cerr);
}
