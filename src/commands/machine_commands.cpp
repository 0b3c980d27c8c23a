#include "commands/areas.hpp"

namespace klarix {

CommandTable machine_commands() { return {}; }

}  // namespace klarix
