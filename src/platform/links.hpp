#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Where symbolic links lead, for finding the ones that lead nowhere.
namespace klarix::platform {

enum class LinkTarget : std::uint8_t {
    Exists,
    // Nothing is at the end of the chain: the target is missing, a folder on its way is a file,
    // or the links go round in a loop.
    Missing,
    // The system would not say (no access to a folder on the way, say).
    Unknown,
};

// Follows the link at `link` (and any links it leads to) as opening it would.
LinkTarget link_target(const std::filesystem::path& link);

// What the link at `link` holds, as text for the page; empty where the system does not say.
std::string link_text(const std::filesystem::path& link);

}  // namespace klarix::platform
