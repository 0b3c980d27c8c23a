/*
 * Joins the command lists of the separate areas into one table, in the order of the calls.
 */
#include "commands/areas.hpp"
#include "commands/handler.hpp"

namespace klarix {

CommandTable command_table() {
    CommandTable table;
    // One session is shared by the areas given it; the pointers the settings handlers capture keep
    // it alive after this returns.
    auto session = std::make_shared<Session>();
    auto add = [&](CommandTable part) {
        for (auto& command : part) table.push_back(std::move(command));
    };
    add(shell_commands());
    add(cleaner_commands(session));
    add(registry_commands());
    add(machine_commands());
    add(settings_commands(session));
    add(file_commands(session));
    add(duplicates_commands(session));
    add(space_commands());
    add(automation_commands(session));
    add(system_commands());
    add(duplicates_extra_commands(session));
    return table;
}

}  // namespace klarix
