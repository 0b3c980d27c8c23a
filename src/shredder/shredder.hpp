#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace klarix::shredder {

// Refusal of anything but an existing plain file: a missing path, a folder, a device, and a
// link (writing through a link and then deleting only the link would leave the real file).
inline constexpr const char* not_a_file_text = "Target is not a valid file";
inline constexpr const char* write_stalled_text = "failed to write whole buffer";

// Each pass writes the file's whole length from a buffer of this size.
constexpr std::size_t pass_buffer_size = std::size_t{1} << 20;

// How a pass fills the file.
enum class PassFill { Zeros, Ones, Random };
inline constexpr PassFill passes[] = {PassFill::Zeros, PassFill::Ones, PassFill::Random};

// The file's length before shredding, or the error text.
using ShredOutcome = std::variant<std::uint64_t, std::string>;

// Overwrites the file three times (0x00, 0xFF, then bytes from the system's cryptographic
// random source), forcing each pass out to the device, and deletes it. The length never
// changes. When a step fails the file stays, holding what the passes so far wrote.
ShredOutcome shred_file(const std::filesystem::path& path);

}  // namespace klarix::shredder
