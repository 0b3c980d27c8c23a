#include "platform/desktop_entry.hpp"

namespace klarix::platform {

// Windows keeps its program records in the registry; there are no desktop entry files to read.
std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path&) {
    return std::nullopt;
}

std::optional<std::string> read_key_file_text(const std::filesystem::path&, std::string_view,
                                              std::string_view) {
    return std::nullopt;
}

std::optional<std::string> command_program(std::string_view) { return std::nullopt; }

}  // namespace klarix::platform
