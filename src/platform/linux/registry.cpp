#include "platform/registry.hpp"

#include <utility>

namespace klarix::platform::registry {

// Linux has no registry: every key is absent, so readers find no entries and nothing can be
// deleted. The program records come from desktop entries and the package database instead.
RecordStore record_store() { return RecordStore::DesktopFiles; }

std::optional<Key> Key::open(Root, std::string_view, Access) { return std::nullopt; }
std::optional<Key> Key::open_subkey(std::string_view, Access) const { return std::nullopt; }
std::optional<Key> Key::create(Root, std::string_view) { return std::nullopt; }

Key::Key(Key&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
Key& Key::operator=(Key&& other) noexcept {
    m_handle = std::exchange(other.m_handle, nullptr);
    return *this;
}
Key::~Key() = default;

std::vector<std::string> Key::subkey_names() const { return {}; }
std::vector<Value> Key::values() const { return {}; }
std::optional<Value> Key::value(std::string_view) const { return std::nullopt; }
bool Key::set_value(const Value&) const { return false; }
bool Key::delete_value(std::string_view) const { return false; }
bool Key::delete_subkey(std::string_view) const { return false; }

}  // namespace klarix::platform::registry
