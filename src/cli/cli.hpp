#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace klarix::cli {

// Runs `klarix-cli COMMAND [JSON-ARGS]` (arguments without the program name, as UTF-8) and
// returns the exit status: 0 success, 1 an error reply, 2 a usage error.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err);

}  // namespace klarix::cli
