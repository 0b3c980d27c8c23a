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
// probing, grown to twice its size when three quarters full.
class FileIdSet {
  public:
    // Adds `id`; false when it was there already.
    bool insert(const platform::FileId& id) {
        if (id == platform::FileId{}) return !std::exchange(m_has_zero, true);
        if ((m_count + 1) * 4 > m_capacity * 3) grow();
        if (place(m_slots.get(), m_capacity, id)) {
            ++m_count;
            return true;
        }
        return false;
    }

    std::size_t size() const { return m_count + (m_has_zero ? 1 : 0); }
    // Bytes the table takes.
    std::size_t memory() const { return m_capacity * sizeof(platform::FileId); }

  private:
    static std::size_t slot_of(const platform::FileId& id, std::size_t capacity) {
        std::uint64_t h = (id.inode ^ (id.device * 0xC2B2AE3D27D4EB4FULL)) * 0x9E3779B97F4A7C15ULL;
        return static_cast<std::size_t>(h >> 32) & (capacity - 1);
    }

    // A zero id marks an empty slot (the zero id itself is kept aside).
    static bool place(platform::FileId* slots, std::size_t capacity, const platform::FileId& id) {
        for (std::size_t at = slot_of(id, capacity);; at = (at + 1) & (capacity - 1)) {
            if (slots[at] == id) return false;
            if (slots[at] == platform::FileId{}) {
                slots[at] = id;
                return true;
            }
        }
    }

    void grow() {
        const std::size_t capacity = m_capacity == 0 ? 1024 : m_capacity * 2;
        auto slots = std::make_unique<platform::FileId[]>(capacity);
        for (std::size_t i = 0; i < m_capacity; ++i)
            if (m_slots[i] != platform::FileId{}) place(slots.get(), capacity, m_slots[i]);
        m_slots = std::move(slots);
        m_capacity = capacity;
    }

    std::unique_ptr<platform::FileId[]> m_slots;
    std::size_t m_capacity = 0;  // a power of two
    std::size_t m_count = 0;     // ids in the table
    bool m_has_zero = false;
};

}  // namespace klarix::space
