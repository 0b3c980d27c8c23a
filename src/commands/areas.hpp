#pragma once

#include <memory>

#include "commands/command.hpp"
#include "commands/control.hpp"

namespace klarix {

// Each area of the application contributes its commands to the one table.
CommandTable shell_commands();     // app_info, install_info
CommandTable cleaner_commands(const std::shared_ptr<Session>& session);  // scan_start, scan_cancel,
                                   // clean_categories, category_files
CommandTable settings_commands(const std::shared_ptr<Session>& session);  // settings_get,
                                                                          // settings_set
CommandTable registry_commands();  // fetch_apps, uninstall_app, scan_registry, fix_registry_issue,
                                   // startup_items
CommandTable file_commands(const std::shared_ptr<Session>& session);  // trash_paths,
                                   // open_path, choose_path, thumbnail
CommandTable duplicates_commands(const std::shared_ptr<Session>& session);  // find_duplicates,
                                   // duplicates_cancel, duplicates_pause, duplicates_resume,
                                   // duplicates_originals
CommandTable machine_commands();   // memory_overview, find_duplicates, shred_file, system_overview
CommandTable space_commands();     // space_scan_start, space_cancel, space_children, space_remove
CommandTable automation_commands(const std::shared_ptr<Session>& session);  // clean_history,
                                   // automatic_get, automatic_set
CommandTable system_commands();    // system_scan, system_clean
CommandTable duplicates_extra_commands(const std::shared_ptr<Session>& session);  // find_other,
                                   // clone_offers, replace_copies

}  // namespace klarix
