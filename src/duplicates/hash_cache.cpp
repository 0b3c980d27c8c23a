#include "duplicates/hash_cache.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "core/parallel.hpp"
#include "platform/app_files.hpp"
#include "platform/crypto.hpp"

namespace klarix::duplicates {
namespace {

// The file: a header, the entries one after another, and the SHA-256 of everything before it.
// All numbers little-endian, whatever the machine. A reader of an older or newer format starts
// afresh rather than guess.
//
//   header  magic (8) | first block size u32 | entry count u64
//   entry   volume u64 | id high u64 | id low u64 | size u64 | modified ns i64 | changed ns i64
//           | seen day i32 | flags u8 | first digest (32, flag 1) | whole digest (32, flag 4)
//   trailer SHA-256 of header and entries (32)
constexpr char magic[8] = {'K', 'L', 'X', 'H', 'A', 'S', 'H', '1'};
constexpr std::size_t header_size = sizeof magic + 4 + 8;
constexpr std::size_t entry_fixed_size = 6 * 8 + 4 + 1;
constexpr std::size_t digest_size = 32;
constexpr std::uint8_t has_first = 1, first_complete = 2, has_whole = 4;

void put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put_digest(std::string& out, const Digest& digest) {
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// Reads forward through the bytes; every read checks that the bytes are there.
class Reader {
  public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}
    bool take(std::uint64_t& value, int bytes) {
        if (m_bytes.size() - m_at < static_cast<std::size_t>(bytes)) return false;
        value = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&value, m_bytes.data() + m_at, static_cast<std::size_t>(bytes));
        } else {
            for (int i = 0; i < bytes; ++i)
                value |= std::uint64_t{static_cast<unsigned char>(m_bytes[m_at + i])} << (8 * i);
        }
        m_at += bytes;
        return true;
    }
    bool take(Digest& digest) {
        if (m_bytes.size() - m_at < digest.size()) return false;
        std::memcpy(digest.data(), m_bytes.data() + m_at, digest.size());
        m_at += digest.size();
        return true;
    }
    std::size_t at() const { return m_at; }

  private:
    std::string_view m_bytes;
    std::size_t m_at = 0;
};

Digest checksum(std::string_view bytes) {
    platform::Sha256 sha;
    sha.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return sha.finish();
}

}  // namespace

std::size_t HashCache::KeyHash::operator()(const Key& key) const {
    // Every bit of the identity spread over every bit of the result: the index takes the low
    // bits, and file numbers given out one after another must not fill one run of slots.
    std::uint64_t h =
        key.volume ^ (key.id_high * 0x9E3779B97F4A7C15ULL) ^ (key.id_low * 0xC2B2AE3D27D4EB4FULL);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
}

HashCache::HashCache(std::size_t first_block, std::int64_t today)
    : m_first_block(first_block), m_today(today) {}

HashCache HashCache::load(const std::filesystem::path& folder, std::size_t first_block,
                          std::int64_t today) {
    HashCache cache(first_block, today);
    cache.m_file = folder / hash_cache_file_name;
    auto read = platform::read_whole_file(cache.m_file);
    if (read.status != platform::ReadStatus::Read) return cache;
    if (cache.decode(read.bytes)) return cache;
    cache.clear();
    // Kept for a look, never read again: the next save writes a sound file in its place.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    auto aside = cache.m_file;
    aside += ".unreadable-" + std::to_string(seconds);
    if (platform::rename_without_replacing(cache.m_file, aside)) cache.m_set_aside = aside;
    cache.m_changed = true;
    return cache;
}

HashCache::Entry& HashCache::append() {
    if ((m_count >> block_bits) == m_blocks.size()) {
        void* pages = platform::take_pages(block_bytes);
        if (pages == nullptr) throw std::bad_alloc();
        m_blocks.emplace_back(static_cast<Entry*>(pages));
    }
    // Entries hold nothing to free: made in place, and never destroyed one by one.
    static_assert(std::is_trivially_destructible_v<Entry>);
    return *std::construct_at(&at(m_count++));
}

std::size_t HashCache::slot_of(const Key& key) const {
    const std::size_t mask = m_index.size() - 1;
    for (std::size_t slot = KeyHash{}(key)&mask;; slot = (slot + 1) & mask) {
        const std::uint32_t n = m_index[slot];
        if (n == 0) return slot;
        const FileState& s = at(n - 1).state;
        if (s.volume == key.volume && s.id_high == key.id_high && s.id_low == key.id_low)
            return slot;
    }
}

void HashCache::index(std::uint32_t n) {
    const FileState& s = at(n).state;
    m_index[slot_of({s.volume, s.id_high, s.id_low})] = n + 1;
}

void HashCache::grow_index(std::size_t entries) {
    std::size_t length = 16;
    while (length < 2 * entries) length *= 2;
    if (length <= m_index.size()) return;
    m_index.assign(length, 0);
    for (std::uint32_t n = 0; n < m_count; ++n) index(n);
}

void HashCache::clear() {
    m_blocks.clear();
    m_index.clear();
    m_count = 0;
    m_live = 0;
}

const Remembered* HashCache::find(const FileState& state) {
    if (m_live == 0) return nullptr;
    const std::uint32_t n = m_index[slot_of({state.volume, state.id_high, state.id_low})];
    if (n == 0) return nullptr;
    Entry& entry = at(n - 1);
    if (entry.forgotten) return nullptr;
    if (!(entry.state == state)) {
        entry.forgotten = true;
        --m_live;
        m_changed = true;
        return nullptr;
    }
    if (entry.seen_day != m_today) {
        entry.seen_day = static_cast<std::int32_t>(m_today);
        m_changed = true;
    }
    return &entry.hashes;
}

std::vector<const Remembered*> HashCache::find_all(const std::vector<FileState>& states,
                                                   std::size_t workers) {
    std::vector<const Remembered*> found(states.size(), nullptr);
    if (m_live == 0) return found;
    // Looked up side by side without a change; what find() would change (a day seen, a file
    // forgotten) is then done in order, and only for the entries it concerns.
    enum : std::uint8_t { absent, as_is, to_touch };
    std::vector<std::uint8_t> outcome(states.size(), absent);
    constexpr std::size_t chunk = 4096;
    const std::size_t mask = m_index.size() - 1;
    auto home_of = [&](std::size_t n) {
        const FileState& state = states[n];
        return KeyHash{}({state.volume, state.id_high, state.id_low}) & mask;
    };
    parallel_for((states.size() + chunk - 1) / chunk, workers, [&](std::size_t c) {
        const std::size_t end = std::min(states.size(), (c + 1) * chunk);
        // Every look-up reads a slot and an entry far from the last: the slot of a state a
        // little further on is asked for ahead, and the entry of a nearer one, so that the
        // reads overlap.
        constexpr std::size_t slot_ahead = 16, entry_ahead = 8;
        for (std::size_t n = c * chunk; n < end; ++n) {
            if (n + slot_ahead < end) __builtin_prefetch(&m_index[home_of(n + slot_ahead)]);
            if (n + entry_ahead < end) {
                if (const std::uint32_t ahead = m_index[home_of(n + entry_ahead)]; ahead != 0)
                    __builtin_prefetch(&at(ahead - 1));
            }
            const FileState& state = states[n];
            const std::uint32_t at_slot =
                m_index[slot_of({state.volume, state.id_high, state.id_low})];
            if (at_slot == 0) continue;
            const Entry& entry = at(at_slot - 1);
            if (entry.forgotten) continue;
            if (entry.state == state && entry.seen_day == m_today) {
                outcome[n] = as_is;
                found[n] = &entry.hashes;
            } else {
                outcome[n] = to_touch;
            }
        }
    });
    bool forgot = false;
    for (std::size_t n = 0; n < states.size(); ++n) {
        if (outcome[n] == to_touch) {
            const std::size_t before = m_live;
            found[n] = find(states[n]);
            forgot = forgot || m_live != before;
        } else if (outcome[n] == as_is && forgot) {
            found[n] = find(states[n]);  // an earlier state of the same file may have dropped it
        }
    }
    return found;
}

void HashCache::remember(const FileState& state, const Remembered& read) {
    m_changed = true;
    grow_index(std::size_t{m_count} + 1);
    const std::size_t slot = slot_of({state.volume, state.id_high, state.id_low});
    Entry* entry = nullptr;
    if (m_index[slot] == 0) {
        entry = &append();
        m_index[slot] = m_count;
        ++m_live;
    } else {
        entry = &at(m_index[slot] - 1);
        if (entry->forgotten) ++m_live;
        // What was known of the file in another state says nothing of this one.
        if (entry->forgotten || !(entry->state == state)) *entry = Entry{};
    }
    entry->state = state;
    entry->seen_day = static_cast<std::int32_t>(m_today);
    if (read.first) {
        entry->hashes.first = read.first;
        entry->hashes.first_complete = read.first_complete;
    }
    if (read.whole) entry->hashes.whole = read.whole;
}

std::string HashCache::encode() const {
    std::vector<const Entry*> kept;
    kept.reserve(m_live);
    for (std::uint32_t n = 0; n < m_count; ++n) {
        const Entry& entry = at(n);
        if (!entry.forgotten && entry.seen_day > m_today - hash_cache_days_kept)
            kept.push_back(&entry);
    }
    if (kept.size() > hash_cache_most_entries) {
        std::nth_element(kept.begin(), kept.begin() + hash_cache_most_entries, kept.end(),
                         [](const Entry* a, const Entry* b) { return a->seen_day > b->seen_day; });
        kept.resize(hash_cache_most_entries);
    }
    std::string out;
    out.reserve(header_size + kept.size() * (entry_fixed_size + digest_size) + digest_size);
    out.append(magic, sizeof magic);
    put(out, m_first_block, 4);
    put(out, kept.size(), 8);
    for (const Entry* entry : kept) {
        const FileState& s = entry->state;
        put(out, s.volume, 8);
        put(out, s.id_high, 8);
        put(out, s.id_low, 8);
        put(out, s.size, 8);
        put(out, static_cast<std::uint64_t>(s.modified_ns), 8);
        put(out, static_cast<std::uint64_t>(s.changed_ns), 8);
        put(out, static_cast<std::uint64_t>(entry->seen_day), 4);
        const Remembered& h = entry->hashes;
        std::uint8_t flags = (h.first ? has_first : 0) |
                             (h.first && h.first_complete ? first_complete : 0) |
                             (h.whole ? has_whole : 0);
        put(out, flags, 1);
        if (h.first) put_digest(out, *h.first);
        if (h.whole) put_digest(out, *h.whole);
    }
    put_digest(out, checksum(out));
    return out;
}

bool HashCache::decode(std::string_view bytes) {
    if (decode_entries(bytes)) return true;
    clear();
    return false;
}

bool HashCache::decode_entries(std::string_view bytes) {
    clear();
    if (bytes.size() < header_size + digest_size ||
        std::memcmp(bytes.data(), magic, sizeof magic) != 0)
        return false;
    const std::string_view body = bytes.substr(0, bytes.size() - digest_size);
    const Digest sum = checksum(body);
    if (std::memcmp(sum.data(), bytes.data() + body.size(), digest_size) != 0) return false;
    Reader reader(body);
    std::uint64_t skip = 0, block = 0, count = 0;
    for (std::size_t i = 0; i < sizeof magic; ++i) reader.take(skip, 1);
    if (!reader.take(block, 4) || !reader.take(count, 8)) return false;
    // No more entries than the bytes could hold, whatever the count says.
    if (count > body.size() / entry_fixed_size) return false;
    // The digests of first blocks of another size say nothing of this search's blocks.
    const bool usable = block == m_first_block;
    Entry spare;  // where entries of an unusable file are read, to be checked and dropped
    for (std::uint64_t n = 0; n < count; ++n) {
        Entry& entry = usable ? append() : (spare = Entry{});
        FileState& s = entry.state;
        std::uint64_t modified = 0, changed = 0, day = 0, flags = 0;
        if (!reader.take(s.volume, 8) || !reader.take(s.id_high, 8) || !reader.take(s.id_low, 8) ||
            !reader.take(s.size, 8) || !reader.take(modified, 8) || !reader.take(changed, 8) ||
            !reader.take(day, 4) || !reader.take(flags, 1))
            return false;
        if ((flags & ~std::uint64_t{has_first | first_complete | has_whole}) != 0) return false;
        s.modified_ns = static_cast<std::int64_t>(modified);
        s.changed_ns = static_cast<std::int64_t>(changed);
        entry.seen_day = static_cast<std::int32_t>(static_cast<std::uint32_t>(day));
        if (flags & has_first) {
            entry.hashes.first.emplace();
            if (!reader.take(*entry.hashes.first)) return false;
            entry.hashes.first_complete = (flags & first_complete) != 0;
        }
        if (flags & has_whole) {
            entry.hashes.whole.emplace();
            if (!reader.take(*entry.hashes.whole)) return false;
        }
    }
    if (reader.at() != body.size()) return false;
    if (usable) index_all();
    return true;
}

void HashCache::index_all() {
    std::size_t length = 16;
    while (length < 2 * std::size_t{m_count}) length *= 2;
    m_index.assign(length, 0);
    const std::size_t mask = length - 1;
    auto key_of = [this](std::uint32_t n) {
        const FileState& s = at(n).state;
        return Key{s.volume, s.id_high, s.id_low};
    };
    // The slots of a table this size are far apart in memory: each insertion asks for the slot
    // of an entry a little further on ahead of time, so that the reads overlap.
    constexpr std::uint32_t ahead = 16;
    for (std::uint32_t n = 0; n < m_count; ++n) {
        if (n + ahead < m_count) __builtin_prefetch(&m_index[KeyHash{}(key_of(n + ahead)) & mask]);
        const std::size_t slot = slot_of(key_of(n));
        if (m_index[slot] != 0) {
            // A file that names one identity twice keeps the later entry, as it always did.
            at(m_index[slot] - 1).forgotten = true;
        } else {
            ++m_live;
        }
        m_index[slot] = n + 1;
    }
}

bool HashCache::save() {
    if (m_file.empty()) return false;
    // The file already says all of it: a search of an unchanged tree writes nothing.
    if (!m_changed) return true;
    if (!platform::make_folders(m_file.parent_path())) return false;
    return static_cast<bool>(platform::replace_whole_file(m_file, encode()));
}

}  // namespace klarix::duplicates
