#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace klarix::platform::registry {

// Where this system keeps its records of installed programs, startup entries and program
// registrations: the Windows registry, or (Linux, which has none) desktop entry files and the
// package database.
enum class RecordStore { Registry, DesktopFiles };
RecordStore record_store();

enum class Root { CurrentUser, LocalMachine };

// Keys are opened with the least access that serves: reading never asks for more than KEY_READ,
// a key whose values are to be set asks for reading and setting values only, and only a key
// that an entry is to be deleted from is opened with KEY_ALL_ACCESS.
enum class Access { Read, Write, Delete };

// Registry data type numbers as the system stores them, so that code above this layer can
// interpret data without the system's headers.
namespace type {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t sz = 1;
inline constexpr std::uint32_t expand_sz = 2;
inline constexpr std::uint32_t binary = 3;
inline constexpr std::uint32_t dword = 4;
inline constexpr std::uint32_t dword_big_endian = 5;
inline constexpr std::uint32_t link = 6;
inline constexpr std::uint32_t multi_sz = 7;
inline constexpr std::uint32_t resource_list = 8;
inline constexpr std::uint32_t full_resource_descriptor = 9;
inline constexpr std::uint32_t resource_requirements_list = 10;
inline constexpr std::uint32_t qword = 11;
}  // namespace type

// One value as stored: its name (UTF-8; "" for the key's default value), its type number and
// its data bytes, uninterpreted.
struct Value {
    std::string name;
    std::uint32_t type = type::none;
    std::vector<std::uint8_t> data;

    bool operator==(const Value&) const = default;
};

// An open registry key, closed when the object goes. Names and paths are UTF-8 here and UTF-16
// in the registry.
class Key {
  public:
    // Nothing when the key cannot be opened for any reason (absent, access refused): callers
    // treat such a key as one without entries.
    static std::optional<Key> open(Root root, std::string_view path, Access access);
    std::optional<Key> open_subkey(std::string_view path, Access access) const;
    // Opens the key for writing values, creating it (and the keys above it) when absent.
    static std::optional<Key> create(Root root, std::string_view path);

    Key(Key&& other) noexcept;
    Key& operator=(Key&& other) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key();

    // The names of the direct subkeys in the order the system enumerates them. A name that
    // cannot be read, or is not valid UTF-16 (it could not be named again to open it), is
    // passed over.
    std::vector<std::string> subkey_names() const;

    // The values in the order the system enumerates them, read with a name buffer of 2048
    // UTF-16 units and a data buffer that grows when the data is larger. A value that cannot
    // be read, or whose name is not valid UTF-16, is passed over.
    std::vector<Value> values() const;

    // One value by name ("" = the default value); nothing when absent or unreadable.
    std::optional<Value> value(std::string_view name) const;

    // Sets one value, replacing any of that name; true when it was written.
    bool set_value(const Value& value) const;

    // Deletes one value of this key; true when it was deleted.
    bool delete_value(std::string_view name) const;

    // Deletes a subkey that has no subkeys of its own (default registry view); true when it
    // was deleted.
    bool delete_subkey(std::string_view path) const;

  private:
    explicit Key(void* handle) : m_handle(handle) {}
    void* m_handle = nullptr;
};

}  // namespace klarix::platform::registry
