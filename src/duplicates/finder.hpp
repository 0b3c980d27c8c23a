#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/parallel.hpp"
#include "duplicates/hash_cache.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/walk.hpp"
#include "rules/selection.hpp"

namespace klarix::duplicates {

// A set of files with identical content.
struct DuplicateGroup {
    std::string hash;                // SHA-256 of the content, 64 lower-case hex digits
    std::uint64_t size = 0;          // bytes, the same for every file of the set
    std::vector<std::string> files;  // at least two, in the order the walk met them
    // When each file was last written, in milliseconds since 1970-01-01 UTC, as the walk
    // listed it: modified[i] belongs to files[i].
    std::vector<std::int64_t> modified;
    // Whether each file lies in one of the folders the search was told hold the originals:
    // original[i] belongs to files[i]. Such copies are never offered for removal.
    std::vector<bool> original;
};

void to_json(Json& j, const DuplicateGroup& group);
// The sets as to_json gives them, in one array, made on up to `workers` threads; the sets' texts
// are moved into it rather than copied.
Json answer_json(std::vector<DuplicateGroup> groups, std::size_t workers);

// Reading is done in large pieces: fewer system calls, and the digest runs over long spans.
constexpr std::size_t read_buffer_size = std::size_t{1} << 20;
// Files of one size are first told apart by their first bytes, where most of them differ; a file
// no longer than this is finished in that one read.
constexpr std::size_t first_block_size = std::size_t{4} << 10;

// How far a search has come: files the walk found that may have a twin (not empty), and the
// files and bytes read so far (first blocks and whole files alike).
// Files whose digests an earlier search had read, unchanged since, are counted as remembered and
// not read again. `paused` says that the search is held.
struct SearchProgress {
    std::uint64_t files_seen = 0;
    std::uint64_t files_hashed = 0;
    std::uint64_t bytes_hashed = 0;
    std::uint64_t files_remembered = 0;
    bool paused = false;
};
void to_json(Json& j, const SearchProgress& p);

constexpr const char* progress_event = "duplicates://progress";
// The answer to a search that was stopped before its end.
constexpr const char* stopped_text = "The search was stopped.";

// What the finder needs from the machine. Tests replace a member to make a failure that the
// real system cannot make on demand (a file that refuses to open when the test runs as root).
struct FinderServices {
    // The file system walked; the system's when none is given. The walk streams each folder's
    // names and keeps only the files that may have a twin, so a folder of a million names costs
    // no more than the files in it that are not empty.
    const platform::FileSystem* files = nullptr;
    // Left empty, files are opened by name in their opened folder, which spares the system a
    // walk of the whole path for every file.
    std::function<platform::OsResult<platform::File>(const std::filesystem::path&)>
        open_for_reading;
    std::size_t workers = logical_processors();
    // Hand folders to other workers whenever there is room, not only when one is idle: the
    // most reordered walk, for tests. The answer is the same.
    bool split_every_folder = false;
    // At most read_buffer_size.
    std::size_t first_block = first_block_size;
    // Raised to stop: the walk runs out and nothing more is read. The answer is then partial;
    // the caller, which raised it, knows to drop it.
    const std::atomic<bool>* cancel = nullptr;
    // Told how far the search has come, at most every 100 ms from a thread of its own while it
    // runs, and once more at its end from the calling thread.
    std::function<void(const SearchProgress&)> progress;
    // Folders the walk does not enter when it meets them below the searched folder (caches, the
    // Trash). Searching one of them, or a folder inside one, still searches it.
    std::vector<std::filesystem::path> left_out;
    // While raised, the search holds where it is (nothing read, nothing walked) until it is
    // lowered or the search is stopped.
    const std::atomic<bool>* paused = nullptr;
    // The digests of earlier searches: a file in exactly the state it was read in (identity,
    // size, times) is not read again, and what this search reads is added. None: every file is
    // read. The caller writes it back.
    HashCache* cache = nullptr;
    // Where `cache` is not given: makes the cache on a thread of its own while the walk runs
    // (reading it takes about as long as a part of the walk), to be used as `cache`. The caller
    // keeps what it answers and writes it back.
    std::function<HashCache*()> load_cache;
    // Files written or changed at or after this moment (ns since 1970) are not remembered: a
    // change made within the same tick of the file system's clock as the reading would not show
    // in the file's times. 0: two seconds before the search starts.
    std::int64_t remember_changed_before_ns = 0;
    // Folders holding the originals; a file below one of them is marked original in its set.
    std::vector<std::filesystem::path> originals;
};

// The folders a search leaves out unless the person asks for them: what the system keeps as
// caches (Linux: $XDG_CACHE_HOME; Windows: the temporary folder) and the Trash or Recycle Bin,
// whose copies are there to be thrown away or put back, never to be chosen between.
std::vector<std::filesystem::path> caches_and_trash(const platform::UserFolders& folders,
                                                    platform::FolderLayout layout);

// The cleaning catalogue's folders, as it expanded them on this machine: caches of programs
// (~/.npm/_cacache, ~/.cargo/registry/cache, ~/.gradle/caches, browsers' caches...), whose
// copies are the programs' own. Left out are the roots that take only some files of a folder
// (the home's session logs) and the old Downloads, which are the person's own files.
std::vector<std::filesystem::path> catalogue_caches(const std::vector<rules::Category>& categories);

// Every set of two or more distinct files below `dir` whose sizes and SHA-256 digests agree,
// largest size first (sets of one size in walk order of their first file). Only reads. Empty
// files, links and files that cannot be read are never part of a set; hard links of one file
// count once, by the first path met. A `dir` that cannot be listed, or that is not an absolute
// path (platform::is_absolute_path), gives no sets.
std::vector<DuplicateGroup> find_duplicates(const std::filesystem::path& dir,
                                            const FinderServices& services = {});

}  // namespace klarix::duplicates
