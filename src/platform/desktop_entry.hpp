#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace klarix::platform {

// The keys of a freedesktop desktop entry file that the program records need. Windows has no
// such files: there every read finds nothing.
struct DesktopEntry {
    std::string type;      // "Application", "Link", ...
    std::string name;      // Name, translated for the current locale where the file has it
    std::string exec;      // Exec: the command line, as written ("" when absent)
    std::string try_exec;  // TryExec: a program that must exist for the entry to be used
    bool hidden = false;   // Hidden=true: the entry counts as deleted
    bool no_display = false;
    // X-GNOME-Autostart-enabled: an autostart entry set to false is not started (GNOME and
    // the desktops that follow it); true when absent.
    bool autostart_enabled = true;
};

// Nothing when the file cannot be read or is not a desktop entry file.
std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path& file);

// One key of a group of a file in the desktop entry file form (a Flatpak deployment's
// "metadata" keeps the runtime it needs as [Application] runtime=…). Nothing when the file cannot
// be read or has no such key.
std::optional<std::string> read_key_file_text(const std::filesystem::path& file,
                                              std::string_view group, std::string_view key);

// The program a desktop entry's command line starts: its first word after the entry's quoting
// rules are applied. Nothing when the line is empty or its quoting is unbalanced.
std::optional<std::string> command_program(std::string_view exec);

}  // namespace klarix::platform
