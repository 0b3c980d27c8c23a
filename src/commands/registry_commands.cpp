#include "commands/areas.hpp"

namespace klarix {

CommandTable registry_commands() { return {}; }

}  // namespace klarix
