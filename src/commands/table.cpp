#include "commands/areas.hpp"
#include "commands/handler.hpp"

namespace klarix {

CommandTable command_table() {
    CommandTable table;
    for (auto part : {shell_commands, cleaner_commands, registry_commands, machine_commands})
        for (auto& command : part()) table.push_back(std::move(command));
    return table;
}

}  // namespace klarix
