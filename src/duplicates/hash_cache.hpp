#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory.hpp"

namespace klarix::duplicates {

using Digest = std::array<std::uint8_t, 32>;

// What tells that a file is still the one that was hashed: where it lives (the volume or device
// and its number there), its length and its times. Any of them different, and what was
// remembered of it is not used.
struct FileState {
    std::uint64_t volume = 0;
    std::uint64_t id_high = 0;
    std::uint64_t id_low = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;  // 0 where the system keeps no change time
    friend bool operator==(const FileState&, const FileState&) = default;
};

// The digests read of one file: of its first block (of the cache's block size) and of the
// whole content, each where it was read.
struct Remembered {
    std::optional<Digest> first;
    // The first block was the whole file: `first` is then the whole content's digest too.
    bool first_complete = false;
    std::optional<Digest> whole;
};

// The file name of the remembered hashes in the application's folder.
constexpr const char* hash_cache_file_name = "duplicate-hashes.bin";
// Entries not met by any search for this long drop out when the cache is written.
constexpr std::int64_t hash_cache_days_kept = 90;
// A bound on the file, whatever is searched: beyond it the entries seen longest ago go first.
constexpr std::size_t hash_cache_most_entries = 4'000'000;

// The digests of the files earlier searches read, keyed by the file's identity. Loaded whole at
// the start of a search and written whole (atomically) at its end; one search uses it at a
// time, from one thread. What find() answers stays valid as long as the cache.
class HashCache {
  public:
    // The cache of a file in `folder` for first blocks of `first_block` bytes, on day `today`
    // (days since 1970). No file: an empty cache. A file that is damaged, cut short or of another
    // format is renamed aside (NAME.unreadable-<time>) and the cache starts empty; `set_aside`
    // then says where it went. A file made for another block size starts empty too.
    static HashCache load(const std::filesystem::path& folder, std::size_t first_block,
                          std::int64_t today);
    // An empty cache that is never written (a search with nowhere to keep it).
    HashCache(std::size_t first_block, std::int64_t today);

    // What was remembered of the file in exactly this state, or nothing; a hit counts as seen
    // today. A file whose identity matches but whose state differs is forgotten.
    const Remembered* find(const FileState& state);
    // find() of each state, in order, the looking up shared by up to `workers` threads: the
    // answer and what the cache then holds are those of the calls one after another.
    std::vector<const Remembered*> find_all(const std::vector<FileState>& states,
                                            std::size_t workers);
    // Remembers what was read of a file in this state (merged with what was known of it in
    // the same state), seen today.
    void remember(const FileState& state, const Remembered& read);

    // Writes the whole cache in place of the file, entries not seen for hash_cache_days_kept
    // days left out, unless nothing changed since it was read (then the file stays as it is).
    // False when it could not be written (the old file then stays as it was).
    bool save();

    std::size_t size() const { return m_live; }
    const std::optional<std::filesystem::path>& set_aside() const { return m_set_aside; }
    const std::filesystem::path& file() const { return m_file; }

    // The bytes save() writes, and the reading of them: exposed for tests of the format.
    std::string encode() const;
    // False when the bytes are not a whole, undamaged cache of this format.
    bool decode(std::string_view bytes);

    struct Key {
        std::uint64_t volume, id_high, id_low;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    struct Entry {
        FileState state;
        Remembered hashes;
        std::int32_t seen_day = 0;  // days since 1970, as the file keeps it
        // Forgotten (its file found changed): kept in place so that its slot in the index and
        // the digests handed out stay where they are, but neither found nor written.
        bool forgotten = false;
    };

  private:
    // The entries in blocks that never move: a search keeps pointers to what find() gave while
    // it remembers more.
    // Each block whole pages of the system's (large ones where it has them), so that filling
    // the entries of a read record costs a few page faults rather than one every 4 KiB.
    static constexpr std::size_t block_bits = 14;
    static constexpr std::size_t block_bytes = ((sizeof(Entry) << block_bits) + platform::large_page_bytes - 1) /
                                               platform::large_page_bytes * platform::large_page_bytes;
    struct GivePagesBack {
        void operator()(Entry* block) const { platform::give_pages(block, block_bytes); }
    };
    Entry& at(std::uint32_t n) {
        return m_blocks[n >> block_bits].get()[n & ((std::size_t{1} << block_bits) - 1)];
    }
    const Entry& at(std::uint32_t n) const {
        return m_blocks[n >> block_bits].get()[n & ((std::size_t{1} << block_bits) - 1)];
    }
    Entry& append();
    bool decode_entries(std::string_view bytes);
    // The slot of the index where `key` is, or the empty one where it would go.
    std::size_t slot_of(const Key& key) const;
    void index(std::uint32_t n);
    void grow_index(std::size_t entries);
    // Indexes every stored entry afresh, as after reading them.
    void index_all();
    void clear();

    std::filesystem::path m_file;
    std::size_t m_first_block;
    std::int64_t m_today;
    std::optional<std::filesystem::path> m_set_aside;
    bool m_changed = false;  // since the file was read: save() has something to write
    std::vector<std::unique_ptr<Entry, GivePagesBack>> m_blocks;
    std::uint32_t m_count = 0;  // entries stored, forgotten ones too
    std::size_t m_live = 0;     // entries not forgotten
    // Open addressing over the entries: entry number + 1, 0 for an empty slot; a power of two
    // long, never more than half full. Built in one pass over the read entries, with none of a
    // node-based table's allocations.
    std::vector<std::uint32_t> m_index;
};

}  // namespace klarix::duplicates
