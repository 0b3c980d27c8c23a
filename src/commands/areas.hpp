#pragma once

#include "commands/command.hpp"

namespace klarix {

// Each area of the application contributes its commands to the one table.
CommandTable shell_commands();     // app_info
CommandTable cleaner_commands();   // scan_start, clean_categories
CommandTable registry_commands();  // fetch_apps, uninstall_app, scan_registry, fix_registry_issue,
                                   // startup_items
CommandTable machine_commands();   // memory_overview, find_duplicates, shred_file, system_overview

}  // namespace klarix
