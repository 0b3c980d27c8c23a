#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/walk.hpp"

namespace klarix::space {

// The identities of files that may have more than one name, each kept once, in one flat table of
// 16-byte slots: where a listing cannot tell how many names a file has (Windows), every file goes
// in, so the table must cost little more than the ids themselves. Open addressing with linear
// probing, grown to twice its size when three quarters full. Each id carries one 32-bit value
// beside it (the node that met it first), in a table of its own so that the slots stay 16 bytes.
class FileIdSet {
  public:
    static constexpr std::uint32_t absent = static_cast<std::uint32_t>(-1);

    // Adds `id` with `value`; `absent` when it was not there, otherwise the value it came with.
    std::uint32_t insert(const platform::FileId& id, std::uint32_t value) {
        if (id == platform::FileId{}) {
            if (m_has_zero) return m_zero_value;
            m_has_zero = true;
            m_zero_value = value;
            return absent;
        }
        if ((m_count + 1) * 4 > m_capacity * 3) grow();
        const std::uint32_t found = place(m_slots.get(), m_values.get(), m_capacity, id, value);
        if (found == absent) ++m_count;
        return found;
    }

    std::size_t size() const { return m_count + (m_has_zero ? 1 : 0); }
    // Bytes the table takes.
    std::size_t memory() const {
        return m_capacity * (sizeof(platform::FileId) + sizeof(std::uint32_t));
    }

  private:
    static std::size_t slot_of(const platform::FileId& id, std::size_t capacity) {
        std::uint64_t h = (id.inode ^ (id.device * 0xC2B2AE3D27D4EB4FULL)) * 0x9E3779B97F4A7C15ULL;
        return static_cast<std::size_t>(h >> 32) & (capacity - 1);
    }

    // A zero id marks an empty slot (the zero id itself is kept aside).
    static std::uint32_t place(platform::FileId* slots, std::uint32_t* values,
                               std::size_t capacity, const platform::FileId& id,
                               std::uint32_t value) {
        for (std::size_t at = slot_of(id, capacity);; at = (at + 1) & (capacity - 1)) {
            if (slots[at] == id) return values[at];
            if (slots[at] == platform::FileId{}) {
                slots[at] = id;
                values[at] = value;
                return absent;
            }
        }
    }

    void grow() {
        const std::size_t capacity = m_capacity == 0 ? 1024 : m_capacity * 2;
        auto slots = std::make_unique<platform::FileId[]>(capacity);
        auto values = std::make_unique<std::uint32_t[]>(capacity);
        for (std::size_t i = 0; i < m_capacity; ++i)
            if (m_slots[i] != platform::FileId{})
                place(slots.get(), values.get(), capacity, m_slots[i], m_values[i]);
        m_slots = std::move(slots);
        m_values = std::move(values);
        m_capacity = capacity;
    }

    std::unique_ptr<platform::FileId[]> m_slots;
    std::unique_ptr<std::uint32_t[]> m_values;
    std::uint32_t m_zero_value = 0;
    std::size_t m_capacity = 0;  // a power of two
    std::size_t m_count = 0;     // ids in the table
    bool m_has_zero = false;
};

}  // namespace klarix::space
