#pragma once

#include <optional>
#include <string>

#include "platform/folders.hpp"

namespace klarix::rules {

// Why a folder the user offers as a category of their own ("Add a folder to clean") cannot be
// one, or none when it can. Refused: a folder that is not absolute, a drive or file system
// root, the home folder itself, any of the user's own and the system's protected folders, any
// folder above one of them (cleaning it would clean them), and a folder holding the settings
// file (cleaning it would forget the user's choices). A folder below a protected one (an old
// projects folder inside Documents) is the user's to choose. Compared by whole path
// components, ignoring ASCII letter case on Windows.
std::optional<std::string> custom_folder_refusal(const platform::Path& folder,
                                                 const platform::UserFolders& folders,
                                                 const platform::Path& settings_file,
                                                 platform::FolderLayout layout);

}  // namespace klarix::rules
