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
// Refusal of a file with more than one name: the passes would destroy the data every other name
// still shows, and deleting one name would leave the others holding random bytes.
inline constexpr const char* hard_links_text =
    "Target has other names (hard links); shredding it would destroy them too";

// Each pass writes the file's whole length from a buffer of this size.
constexpr std::size_t pass_buffer_size = std::size_t{1} << 20;

// How a pass fills the file.
enum class PassFill { Zeros, Ones, Random };
inline constexpr PassFill passes[] = {PassFill::Zeros, PassFill::Ones, PassFill::Random};

// The file's length before shredding, or the error text.
using ShredOutcome = std::variant<std::uint64_t, std::string>;

// Runs every check shred_file runs before its first pass, in the same order and with the same
// error texts, and changes nothing: an absolute path (Windows: a drive or UNC path), an existing
// plain file (no link, reparse point, folder or device), that can be opened for writing, with
// one name only. Answers the file's length as shred_file would report it.
ShredOutcome check_file(const std::filesystem::path& path);

// Overwrites the file three times (0x00, 0xFF, then bytes from the system's cryptographic
// random source), forcing each pass out to the device, and deletes it. The length never
// changes. When a step fails the file stays, holding what the passes so far wrote.
ShredOutcome shred_file(const std::filesystem::path& path);

}  // namespace klarix::shredder
