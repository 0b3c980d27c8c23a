/*
 * Reads key files through GLib and picks the program out of a command line. Each reader loads the
 * file afresh and returns nullopt when the load fails. What GLib allocates goes into a unique_ptr
 * with the matching deleter, so early returns free it too.
 */
#include "platform/desktop_entry.hpp"

#include <glib.h>

#include <memory>

namespace klarix::platform {
namespace {

struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
struct GFree {
    void operator()(gchar* text) const { g_free(text); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct StrvFree {
    void operator()(gchar** list) const { g_strfreev(list); }
};

std::string string_key(GKeyFile* file, const char* key) {
    // A missing key and an empty one both come back as an empty string.
    std::unique_ptr<gchar, GFree> text(
        g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr));
    return text ? std::string(text.get()) : std::string();
}

// The key's value; `absent` when it is missing or not a boolean.
bool boolean_key(GKeyFile* file, const char* key, bool absent = false) {
    GError* raw = nullptr;
    // GLib returns FALSE for a failed lookup as well as for a stored false, so only the error
    // tells them apart.
    bool value = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, key, &raw) != FALSE;
    std::unique_ptr<GError, ErrorFree> error(raw);
    return error ? absent : value;
}

}  // namespace

std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path& file) {
    std::unique_ptr<GKeyFile, KeyFileFree> keys(g_key_file_new());
    if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, nullptr))
        return std::nullopt;
    // A key file without this group still loads, and would otherwise give an entry of defaults.
    if (!g_key_file_has_group(keys.get(), G_KEY_FILE_DESKTOP_GROUP)) return std::nullopt;
    DesktopEntry entry;
    entry.type = string_key(keys.get(), G_KEY_FILE_DESKTOP_KEY_TYPE);
    // With no locale named, GLib uses the current one and falls back to the untranslated name.
    std::unique_ptr<gchar, GFree> name(g_key_file_get_locale_string(
        keys.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_NAME, nullptr, nullptr));
    if (name) entry.name = name.get();
    entry.exec = string_key(keys.get(), G_KEY_FILE_DESKTOP_KEY_EXEC);
    entry.try_exec = string_key(keys.get(), G_KEY_FILE_DESKTOP_KEY_TRY_EXEC);
    entry.hidden = boolean_key(keys.get(), G_KEY_FILE_DESKTOP_KEY_HIDDEN);
    entry.no_display = boolean_key(keys.get(), G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY);
    // Counts as enabled unless the key is present and reads as false.
    entry.autostart_enabled = boolean_key(keys.get(), "X-GNOME-Autostart-enabled", true);
    return entry;
}

std::optional<std::string> read_key_file_text(const std::filesystem::path& file,
                                              std::string_view group, std::string_view key) {
    std::unique_ptr<GKeyFile, KeyFileFree> keys(g_key_file_new());
    if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, nullptr))
        return std::nullopt;
    // A view need not end in a null byte, hence the copies. A key with an empty value gives an
    // empty string, not nullopt.
    std::unique_ptr<gchar, GFree> text(g_key_file_get_string(
        keys.get(), std::string(group).c_str(), std::string(key).c_str(), nullptr));
    if (!text) return std::nullopt;
    return std::string(text.get());
}

// Returns the first word with its quoting removed: "/opt/my app/run" --tray gives /opt/my app/run.
std::optional<std::string> command_program(std::string_view exec) {
    std::string line(exec);
    gint count = 0;
    gchar** raw = nullptr;
    // The desktop entry quoting is the shell's double-quote form, which this parser accepts.
    if (!g_shell_parse_argv(line.c_str(), &count, &raw, nullptr)) return std::nullopt;
    std::unique_ptr<gchar*, StrvFree> words(raw);
    // A quoted empty first word parses, but names no program.
    if (count < 1 || words.get()[0][0] == '\0') return std::nullopt;
    return std::string(words.get()[0]);
}

}  // namespace klarix::platform
