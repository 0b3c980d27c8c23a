#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.hpp"

// Registry entries saved in the Registry Editor's own export form, so that what a repair took
// away can be read by a person, merged back with a double click, or put back by Klarix: the
// text "Windows Registry Editor Version 5.00", then one "[HKEY_…\key]" section per key with one
// line per value, written as UTF-16 little-endian with a byte order mark and CR LF line ends.
namespace klarix::registry {

struct RegFileKey {
    std::string name;  // the full key name: "HKEY_CURRENT_USER\Software\…"
    std::vector<platform::registry::Value> values;

    bool operator==(const RegFileKey&) const = default;
};

// The file's bytes. A text value that reads back as exactly its bytes is written as a quoted
// string; every other value as its type's data form (dword:, hex:, hex(N):), long hex data
// wrapped onto continuation lines as the Registry Editor does.
std::string reg_file_bytes(std::span<const RegFileKey> keys);

// The keys and values of such a file (the form above, UTF-16LE with a byte order mark), each
// value with its type and exactly its bytes. Nothing when the file is not of that form: a line
// that is neither a section, a value nor blank, data that does not parse, a value before any
// section, or a "-" deletion entry, which takes nothing back.
std::optional<std::vector<RegFileKey>> parse_reg_file(std::string_view bytes);

}  // namespace klarix::registry
