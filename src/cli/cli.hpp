#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/subcommands.hpp"

namespace klarix::cli {

// Runs `klarix-cli COMMAND [JSON-ARGS]` (arguments without the program name, as UTF-8) and
// returns the exit status: 0 success, 1 an error reply, 2 a usage error. A first argument that
// names a subcommand (scan, clean, ...) runs that instead (see subcommands.hpp).
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, const Terminal& terminal = {});

}  // namespace klarix::cli
