#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/removal.hpp"
#include "platform/trash_restore.hpp"
#include "registry/locations.hpp"
#include "registry/records.hpp"

namespace klarix::registry {

inline constexpr std::string_view app_paths_prefix = "App Paths\\";
inline constexpr std::string_view run_prefix = "Run\\";
inline constexpr const char* broken_app_path = "Broken App Path";
inline constexpr const char* orphaned_startup = "Orphaned Startup Registry";
// The same two on Linux, where they are desktop entry files, not registry entries.
inline constexpr const char* broken_application_entry = "Broken Application Entry";
inline constexpr const char* broken_autostart_entry = "Broken Autostart Entry";

// Application path registrations whose program is missing, then startup commands whose
// program is missing. Bare program names in startup commands are looked up along
// `search_path`; a command whose program starts with an environment reference is never
// reported, since it cannot be tested without expanding it.
std::vector<RegistryIssue> scan_registry_references(const ReferenceKeys& keys,
                                                    std::string_view search_path);

// Linux: desktop entries play the part of the registrations. "App Paths" are the user's own
// application entries, "Run" the user's autostart entries.
struct DesktopReferenceFolders {
    std::filesystem::path applications;  // $XDG_DATA_HOME/applications
    std::filesystem::path autostart;     // $XDG_CONFIG_HOME/autostart
    std::string search_path;             // PATH, for programs named without a folder
};
DesktopReferenceFolders desktop_reference_folders_from_environment();

// Entries in the applications folder whose TryExec or Exec program is missing, then autostart
// entries whose Exec program is missing, each folder in file name order.
std::vector<RegistryIssue> scan_desktop_references(const DesktopReferenceFolders& folders);

// What became of the entry a fix was asked to remove.
struct EntryRemoval {
    // "": removed, or nothing by that name was there (an absent entry is no failure); else why
    // the entry was left as it was.
    std::string error;
    std::string location;  // the file or key the fix took away, as the card names it
    // Where the entry went, so that it can be put back; none when nothing moved or the system
    // keeps no copy.
    std::optional<platform::TrashedItem> trashed;
    // The Registry Editor file the entry was saved to before it was deleted (Windows).
    std::optional<std::filesystem::path> backup;
};

// Deletes the one entry an issue's key names ("App Paths\NAME": that subkey, if it has no
// subkeys; "Run\NAME": that value) and nothing else; any other key text does nothing, and an
// absent entry is no failure. The entry is first saved in the Registry Editor's export form to
// a new file in `backup_folder` (made when missing), named for the entry and `now`; when that
// cannot be written, nothing is deleted.
EntryRemoval fix_registry_reference(std::string_view key, const ReferenceKeys& keys,
                                    const std::filesystem::path& backup_folder,
                                    std::chrono::system_clock::time_point now);

// Re-creates the entry a fix of `key` saved to `backup` from that file, when nothing has taken
// its name meanwhile. "" when it is back; else why not (nothing changed).
std::string restore_registry_reference(std::string_view key, const std::filesystem::path& backup,
                                       const ReferenceKeys& keys);

// Moves the one entry file an issue's key names to the Trash, never deleting it for good: when no
// Trash can hold it, it stays. An entry that is a link is removed itself (with no way back, as
// the Trash takes no links); what it points at is never touched. Only a plain ".desktop" file name in its own folder is accepted:
// a name with "/" or ".." in it, or one that names anything but a file or link, moves nothing.
EntryRemoval fix_desktop_reference(std::string_view key, const DesktopReferenceFolders& folders,
                                   platform::Remover& remover);

// Puts an entry a fix moved to the Trash back where it was, when it is still the file that
// went there and nothing has taken its place. "" when it is back; else why not.
std::string restore_desktop_reference(const platform::TrashedItem& item,
                                      platform::TrashRestore& restore);

// This machine's scan and fix, over wherever the system keeps its records. The fix remembers,
// for as long as the program runs, where each entry it moved or saved went; the restore takes
// back the last one under that key, and only what the fix itself moved or saved, never a path
// from outside. `backup_folder`: where registry entries are saved before they go (none: no
// registry entry is deleted).
std::vector<RegistryIssue> scan_references();
EntryRemoval fix_reference(std::string_view key,
                           const std::optional<std::filesystem::path>& backup_folder);
std::string restore_reference(std::string_view key);

}  // namespace klarix::registry
