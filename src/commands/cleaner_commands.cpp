#include "commands/areas.hpp"

namespace klarix {

CommandTable cleaner_commands() { return {}; }

}  // namespace klarix
