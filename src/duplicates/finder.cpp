#include "duplicates/finder.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "platform/crypto.hpp"
#include "platform/system.hpp"
#include "walk/parallel_walk.hpp"

namespace klarix::duplicates {
namespace {

namespace fs = std::filesystem;
using platform::FileIdentity;
using Digest = platform::Sha256::Digest;
using Name = fs::path::string_type;

// A file met by the walk. Its path is built only when it is needed: most files are never
// opened, and a folder index is far smaller than a full path.
struct FoundFile {
    std::size_t folder = 0;
    Name name;
    std::uint64_t size = 0;
    std::int64_t write_time = 0;  // as the listing reported it
    platform::FileId id;          // as the listing reported it; zero where it had none
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    // The identity the listing gave, made when asked rather than kept: the walk's files are
    // copied about as they are put together, and most are never asked.
    std::optional<FileIdentity> identity() const {
        if (id == platform::FileId{}) return std::nullopt;
        return FileIdentity{id.device, 0, id.inode};
    }
};

// The counters behind SearchProgress, shared by the workers and read by the reporter.
struct Counters {
    // The left-out folders, as lexically normal path texts.
    std::set<platform::Path::string_type> left_out;
    std::atomic<std::uint64_t> files_seen{0};
    std::atomic<std::uint64_t> files_hashed{0};
    std::atomic<std::uint64_t> bytes_hashed{0};
    std::atomic<std::uint64_t> files_remembered{0};
    const std::atomic<bool>* cancel = nullptr;
    const std::atomic<bool>* paused = nullptr;

    bool stopped() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
    bool held() const { return paused != nullptr && paused->load(std::memory_order_relaxed); }
    // Waits while the search is paused; a stop ends the wait.
    void wait_while_paused() const {
        while (held() && !stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    SearchProgress now() const {
        return {files_seen.load(std::memory_order_relaxed),
                files_hashed.load(std::memory_order_relaxed),
                bytes_hashed.load(std::memory_order_relaxed),
                files_remembered.load(std::memory_order_relaxed), held()};
    }
};

// Reports the counters every 100 ms from a thread of its own until it goes.
class Reporter {
  public:
    Reporter(const Counters& counters, const std::function<void(const SearchProgress&)>& report)
        : m_counters(counters), m_report(report) {
        if (m_report) m_thread = std::thread([this] { run(); });
    }
    ~Reporter() {
        if (!m_thread.joinable()) return;
        {
            std::lock_guard lock(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

  private:
    void run() {
        std::unique_lock lock(m_lock);
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_done; })) {
            try {
                m_report(m_counters.now());
            } catch (...) {
                // A listener that cannot be told must not end the search.
            }
        }
    }

    const Counters& m_counters;
    const std::function<void(const SearchProgress&)>& m_report;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

// Milliseconds since 1970 from 100-ns units since 1601.
std::int64_t unix_milliseconds(std::int64_t file_time) {
    constexpr std::int64_t unix_epoch = 116444736000000000LL;
    return (file_time - unix_epoch) / 10000;
}

constexpr std::size_t no_parent = static_cast<std::size_t>(-1);

// A folder of the walk: its name in its parent, or, for a folder a part of the walk started
// at, its whole path. Paths are put together on demand, so a tree thousands of levels deep
// keeps each name once.
struct FolderRecord {
    std::size_t parent = no_parent;
    Name name;
};

struct Tree {
    std::vector<FolderRecord> folders;
    std::vector<FoundFile> files;  // in walk order

    fs::path folder_path(std::size_t folder) const {
        std::vector<const Name*> names;
        for (; folders[folder].parent != no_parent; folder = folders[folder].parent)
            names.push_back(&folders[folder].name);
        fs::path path(folders[folder].name);
        for (auto it = names.rbegin(); it != names.rend(); ++it)
            path = platform::join_path(path, **it);
        return path;
    }
    fs::path path_of(const FoundFile& file) const {
        return platform::join_path(folder_path(file.folder), file.name);
    }
};

// What one part of the shared walk found, in its own walk order, and where folders went to
// other parts.
struct PartFound {
    walk::WalkPlace place;
    std::vector<FolderRecord> folders;  // parents are indices in this part; 0 is its start
    std::vector<FoundFile> files;       // folders are indices in this part
    // (files met before it, place of the part) for each folder handed over, in walk order
    std::vector<std::pair<std::size_t, walk::WalkPlace>> handed;
};

class FilesOfPart final : public walk::PartVisitor {
  public:
    FilesOfPart(walk::WalkPlace place, Counters& counters) : m_counters(counters) {
        found.place = std::move(place);
    }
    ~FilesOfPart() override { flush_seen(); }

    platform::Descend entry(const fs::path& folder, const platform::Entry& entry,
                            const walk::Place&) override {
        if (found.folders.empty()) {
            // The first entry of the part lies in the folder it started at, whose path is
            // still as the walk was given it.
            found.folders.push_back({no_parent, folder.native()});
            m_open.push_back(0);
        }
        // A folder answered Yes is entered when the next entry lies one level below it.
        if (m_pending && entry.depth == m_pending_depth + 1) {
            m_open.resize(entry.depth);
            found.folders.push_back({m_open.back(), std::move(m_pending_name)});
            m_open.push_back(found.folders.size() - 1);
        }
        m_pending = false;
        m_open.resize(std::min<std::size_t>(m_open.size(), std::size_t{entry.depth} + 1));
        m_counters.wait_while_paused();
        // Once stopped, nothing more is entered: the walk only runs out.
        if (entry.reparse || m_counters.stopped()) return platform::Descend::No;
        if (entry.kind == platform::EntryKind::Folder) {
            if (!m_counters.left_out.empty() &&
                m_counters.left_out.contains(
                    platform::join_path(folder, entry.name).lexically_normal().native()))
                return platform::Descend::No;
            m_pending = true;
            m_pending_depth = entry.depth;
            m_pending_name = entry.name;
            return platform::Descend::Yes;
        }
        if (entry.kind == platform::EntryKind::File && entry.size > 0) {
            found.files.push_back({m_open.back(), entry.name, entry.size, entry.write_time,
                                   entry.id, entry.modified_ns, entry.changed_ns});
            // Counted in small batches: one shared counter touched per file would be passed
            // between the workers' caches all the time.
            if (++m_unreported == 256) flush_seen();
        }
        return platform::Descend::No;
    }

    void handed_over(const walk::WalkPlace& place) override {
        m_pending = false;
        found.handed.emplace_back(found.files.size(), place);
    }

    PartFound found;

  private:
    void flush_seen() {
        m_counters.files_seen.fetch_add(m_unreported, std::memory_order_relaxed);
        m_unreported = 0;
    }

    Counters& m_counters;
    std::uint64_t m_unreported = 0;
    std::vector<std::size_t> m_open;  // the folders on the way down, by depth
    bool m_pending = false;
    std::uint32_t m_pending_depth = 0;
    Name m_pending_name;
};

class FilesJob final : public walk::Job {
  public:
    FilesJob(const fs::path& root, Counters& counters) : walk::Job({root}), m_counters(counters) {}
    std::unique_ptr<walk::PartVisitor> start_part(const walk::WalkPlace& place) override {
        return std::make_unique<FilesOfPart>(place, m_counters);
    }
    void end_part(std::unique_ptr<walk::PartVisitor> part) override {
        parts.push_back(std::move(static_cast<FilesOfPart&>(*part).found));
    }
    std::vector<PartFound> parts;

  private:
    Counters& m_counters;
};

// Depth first, each folder's entries in listing order, a subfolder's contents where the
// subfolder is met. Links below the root are never entered; folders that cannot be listed are
// passed over. Idle workers take over folders of the walk; the parts are put back together in
// the order of one sequential walk.
Tree walk_tree(const fs::path& root, const FinderServices& services, Counters& counters) {
    auto system = services.files ? nullptr : platform::system_file_system();
    const platform::FileSystem& files = services.files ? *services.files : *system;
    FilesJob job(root, counters);
    walk::Job* jobs[] = {&job};
    walk::walk_parallel(files, jobs,
                        {std::max<std::size_t>(1, services.workers), services.split_every_folder});

    std::map<walk::WalkPlace, PartFound*> by_place;
    std::size_t folder_count = 0;
    for (auto& part : job.parts) {
        by_place[part.place] = &part;
        folder_count += part.folders.size();
    }
    Tree tree;
    tree.folders.reserve(folder_count);
    // Each part's files in order, a handed-over folder's part spliced in where it was met. The
    // order is worked out first, run by run (the files of a part between two folders it handed
    // over); the runs are then moved to their places on the workers.
    struct Run {
        PartFound* part;
        std::size_t from, to, to_place, folder_base;
    };
    std::vector<Run> runs;
    struct Step {
        PartFound* part;
        std::size_t folder_base;
        std::size_t next_file = 0;
        std::size_t next_handed = 0;
    };
    std::vector<Step> stack;
    auto start = [&](const walk::WalkPlace& place) {
        auto found = by_place.find(place);
        if (found == by_place.end()) return;
        PartFound& part = *found->second;
        const std::size_t base = tree.folders.size();
        for (auto& folder : part.folders)
            tree.folders.push_back({folder.parent == no_parent ? no_parent : folder.parent + base,
                                    std::move(folder.name)});
        stack.push_back({&part, base});
    };
    std::size_t placed = 0;
    start({});
    while (!stack.empty()) {
        Step& step = stack.back();
        PartFound& part = *step.part;
        const std::size_t until = step.next_handed < part.handed.size()
                                      ? part.handed[step.next_handed].first
                                      : part.files.size();
        if (until > step.next_file) {
            runs.push_back({&part, step.next_file, until, placed, step.folder_base});
            placed += until - step.next_file;
            step.next_file = until;
        }
        if (step.next_handed < part.handed.size()) {
            const walk::WalkPlace& place = part.handed[step.next_handed++].second;
            start(place);  // `step` is stale now
            continue;
        }
        stack.pop_back();
    }
    tree.files.resize(placed);
    constexpr std::size_t runs_per_item = 64;
    parallel_for((runs.size() + runs_per_item - 1) / runs_per_item,
                 std::max<std::size_t>(1, services.workers), [&](std::size_t item) {
                     const std::size_t end = std::min(runs.size(), (item + 1) * runs_per_item);
                     for (std::size_t r = item * runs_per_item; r < end; ++r) {
                         const Run& run = runs[r];
                         for (std::size_t n = run.from; n < run.to; ++n) {
                             FoundFile& file = tree.files[run.to_place + (n - run.from)];
                             file = std::move(run.part->files[n]);
                             file.folder += run.folder_base;
                         }
                     }
                 });
    return tree;
}

std::string hex(const Digest& digest) {
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (auto byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// What the first read learned about one file.
struct Reading {
    bool readable = false;
    // The first block reached the end of the file: `digest` is then the whole content's.
    bool complete = false;
    Digest digest{};
    std::optional<FileIdentity> identity;
    // The file opened was the one listed (checked only where digests are remembered): a file
    // swapped for another between the listing and the read is not remembered by the listing's
    // state.
    bool as_listed = false;
};

// Whether an opened file is the one the listing described: the part of the identity both the
// listing and the opened file give (inode; the low half of a Windows file id).
bool opened_as_listed(const platform::File& file, const FoundFile& found) {
    if (found.id == platform::FileId{}) return false;
    auto identity = file.identity();
    return identity && identity->index_low == found.id.inode;
}

// One worker's tools, made once per worker: a hash object (which on Windows holds a provider
// handle) and a large buffer.
struct Worker {
    platform::Sha256 sha;
    std::unique_ptr<std::uint8_t[]> buffer = std::make_unique<std::uint8_t[]>(read_buffer_size);
};

// Runs fn(worker, i) for every i in [0, count) on the services' workers, each item once.
// Items not begun when the search is stopped are passed over.
template <class Fn>
void for_each_parallel(std::size_t count, const FinderServices& services, const Counters& counters,
                       Fn fn) {
    if (count == 0) return;  // not even one worker's tools to make
    std::atomic<std::size_t> next{0};
    std::size_t workers = std::max<std::size_t>(1, std::min(services.workers, count));
    parallel_for(workers, workers, [&](std::size_t) {
        Worker worker;
        for (std::size_t i = next.fetch_add(1); i < count && !counters.stopped();
             i = next.fetch_add(1)) {
            counters.wait_while_paused();
            fn(worker, i);
        }
    });
}

// Hashes the first block of an open file. A file is read as it is when opened: up to the
// length it had then, or to its end if it shrank meanwhile.
Reading read_first_block(Worker& worker, platform::File& file, const FoundFile& found,
                         std::size_t block, Counters& counters, bool check_listed) {
    Reading reading;
    reading.identity = found.identity();
    reading.as_listed = check_listed && opened_as_listed(file, found);
    if (!reading.identity) {
        if (auto identity = file.identity()) reading.identity = *identity;
    }
    const std::uint64_t length = file.size_at_open();
    const auto limit = static_cast<std::size_t>(std::min<std::uint64_t>(length, block));
    std::size_t have = 0;
    bool ended = false;
    while (have < limit) {
        auto got = file.read({worker.buffer.get() + have, limit - have});
        if (!got) return reading;  // a read that fails part-way leaves the file out
        if (*got == 0) {
            ended = true;
            break;
        }
        have += *got;
    }
    worker.sha.update({worker.buffer.get(), have});
    reading.digest = worker.sha.finish();
    counters.files_hashed.fetch_add(1, std::memory_order_relaxed);
    counters.bytes_hashed.fetch_add(have, std::memory_order_relaxed);
    reading.complete = ended || have == length;
    reading.readable = true;
    return reading;
}

platform::OsResult<platform::File> open_by_path(const fs::path& path,
                                                const FinderServices& services) {
    return services.open_for_reading ? services.open_for_reading(path)
                                     : platform::File::open_for_reading(path);
}

// The digest of a whole file as it was when opened, or nullopt when it cannot be read.
// `as_listed`, when given, is told whether the file opened was the one listed.
std::optional<Digest> hash_file(Worker& worker, const fs::path& path, const FoundFile& found,
                                const FinderServices& services, Counters& counters,
                                bool* as_listed) {
    auto opened = open_by_path(path, services);
    if (!opened) return std::nullopt;
    if (as_listed) *as_listed = opened_as_listed(*opened, found);
    opened->expect_sequential_read();
    for (std::uint64_t left = opened->size_at_open(); left > 0;) {
        counters.wait_while_paused();
        // A stopped search leaves a large file part-read.
        if (counters.stopped()) {
            worker.sha.finish();
            return std::nullopt;
        }
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, read_buffer_size));
        auto got = opened->read({worker.buffer.get(), want});
        if (!got) {
            worker.sha.finish();  // start clean for the next file
            return std::nullopt;
        }
        if (*got == 0) break;
        worker.sha.update({worker.buffer.get(), *got});
        counters.bytes_hashed.fetch_add(*got, std::memory_order_relaxed);
        left -= *got;
    }
    counters.files_hashed.fetch_add(1, std::memory_order_relaxed);
    return worker.sha.finish();
}

// Keeps the first file of every identity: hard links of one file are one file. Sorting the
// few files of one size is cheaper than a table of them.
std::vector<std::size_t> distinct(const std::vector<std::size_t>& members,
                                  const std::vector<std::optional<FileIdentity>>& identities) {
    std::vector<std::pair<FileIdentity, std::size_t>> known;
    known.reserve(members.size());
    for (auto i : members)
        if (identities[i]) known.emplace_back(*identities[i], i);
    if (known.size() < 2) return members;
    std::sort(known.begin(), known.end());
    std::vector<char> later(known.size(), 0);
    bool any = false;
    for (std::size_t n = 1; n < known.size(); ++n)
        if (known[n].first == known[n - 1].first) later[n] = any = true;
    if (!any) return members;
    std::vector<std::size_t> dropped;
    for (std::size_t n = 0; n < known.size(); ++n)
        if (later[n]) dropped.push_back(known[n].second);
    std::sort(dropped.begin(), dropped.end());
    std::vector<std::size_t> kept;
    kept.reserve(members.size() - dropped.size());
    for (auto i : members)
        if (!std::binary_search(dropped.begin(), dropped.end(), i)) kept.push_back(i);
    return kept;
}

// Splits files (in walk order) into sets of equal key, each set in walk order, the sets in the
// walk order of their first member; sets of one are dropped. Sorted rather than kept in a tree:
// the sets of one size are few, and a sort makes no allocation per file.
template <class Key, class KeyOf>
std::vector<std::vector<std::size_t>> split(const std::vector<std::size_t>& members, KeyOf key_of) {
    std::vector<std::pair<Key, std::size_t>> keyed;
    keyed.reserve(members.size());
    for (auto i : members) keyed.emplace_back(key_of(i), i);
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::vector<std::size_t>> sets;
    for (std::size_t from = 0, to = 0; from < keyed.size(); from = to) {
        for (to = from + 1; to < keyed.size() && keyed[to].first == keyed[from].first; ++to) {
        }
        if (to - from < 2) continue;
        auto& set = sets.emplace_back();
        set.reserve(to - from);
        for (std::size_t n = from; n < to; ++n) set.push_back(keyed[n].second);
    }
    std::sort(sets.begin(), sets.end(),
              [](const auto& x, const auto& y) { return x.front() < y.front(); });
    return sets;
}

// First blocks of the given files (in walk order), one folder per work item so that each
// folder is opened once.
// `check_listed`: tell whether each file opened is the one listed (for files to be remembered).
std::vector<Reading> read_first_blocks(const Tree& tree, const std::vector<std::size_t>& to_read,
                                       const FinderServices& services, Counters& counters,
                                       bool check_listed) {
    std::vector<Reading> first(tree.files.size());
    std::unordered_map<std::size_t, std::size_t> folder_item;
    std::vector<std::vector<std::size_t>> by_folder;
    for (auto i : to_read) {
        auto [it, added] = folder_item.try_emplace(tree.files[i].folder, by_folder.size());
        if (added) by_folder.emplace_back();
        by_folder[it->second].push_back(i);
    }
    const std::size_t block =
        std::min(std::max<std::size_t>(services.first_block, 1), read_buffer_size);
    for_each_parallel(by_folder.size(), services, counters, [&](Worker& worker, std::size_t n) {
        const auto& members = by_folder[n];
        if (services.open_for_reading) {
            for (auto i : members) {
                if (counters.stopped()) return;
                auto file = services.open_for_reading(tree.path_of(tree.files[i]));
                if (file)
                    first[i] = read_first_block(worker, *file, tree.files[i], block, counters,
                                                check_listed);
            }
            return;
        }
        auto folder =
            platform::OpenFolder::open(tree.folder_path(tree.files[members.front()].folder));
        if (!folder) return;  // gone meanwhile: its files are left out
        for (auto i : members) {
            if (counters.stopped()) return;
            auto file = folder->open_listed_file(tree.files[i].name, tree.files[i].size);
            if (file)
                first[i] =
                    read_first_block(worker, *file, tree.files[i], block, counters, check_listed);
        }
    });
    return first;
}

// The search itself, below the progress reporting.
std::vector<DuplicateGroup> search(const fs::path& dir, const FinderServices& services,
                                   Counters& counters);

}  // namespace

void to_json(Json& j, const DuplicateGroup& group) {
    j = Json::object();
    j["hash"] = group.hash;
    j["size"] = group.size;
    j["files"] = group.files;
    j["modified"] = group.modified;
    j["original"] = group.original;
}

Json answer_json(std::vector<DuplicateGroup> groups, std::size_t workers) {
    std::vector<Json> items(groups.size());
    constexpr std::size_t sets_per_item = 256;
    parallel_for((groups.size() + sets_per_item - 1) / sets_per_item,
                 std::max<std::size_t>(1, workers), [&](std::size_t item) {
                     const std::size_t end = std::min(groups.size(), (item + 1) * sets_per_item);
                     for (std::size_t k = item * sets_per_item; k < end; ++k) {
                         DuplicateGroup& group = groups[k];
                         Json files = Json::array();
                         auto& paths = files.get_ref<Json::array_t&>();
                         paths.reserve(group.files.size());
                         for (auto& path : group.files) paths.emplace_back(std::move(path));
                         Json& j = items[k] = Json::object();
                         j["hash"] = std::move(group.hash);
                         j["size"] = group.size;
                         j["files"] = std::move(files);
                         j["modified"] = group.modified;
                         j["original"] = group.original;
                         group = {};
                     }
                 });
    Json out = Json::array();
    out.get_ref<Json::array_t&>() = std::move(items);
    return out;
}

void to_json(Json& j, const SearchProgress& p) {
    j = Json::object();
    j["files_seen"] = p.files_seen;
    j["files_hashed"] = p.files_hashed;
    j["bytes_hashed"] = p.bytes_hashed;
    j["files_remembered"] = p.files_remembered;
    j["paused"] = p.paused;
}

std::vector<fs::path> caches_and_trash(const platform::UserFolders& folders,
                                       platform::FolderLayout layout) {
    std::vector<fs::path> out;
    if (layout == platform::FolderLayout::Freedesktop) {
        if (folders.local_app_data) out.push_back(*folders.local_app_data);
        if (folders.data_home) out.push_back(*folders.data_home / "Trash");
    } else if (folders.temp) {
        out.push_back(*folders.temp);
    }
    for (const auto& folder : folders.never_cleaned) out.push_back(folder);
    return out;
}

std::vector<fs::path> catalogue_caches(const std::vector<rules::Category>& categories) {
    std::vector<fs::path> out;
    for (const auto& category : categories) {
        if (category.user_folder || category.id == "downloads") continue;
        for (std::size_t root = 0; root < category.folders.size(); ++root)
            if (category.files_in(root).empty()) out.push_back(category.folders[root]);
    }
    return out;
}

std::vector<DuplicateGroup> find_duplicates(const fs::path& dir, const FinderServices& services) {
    // An empty or relative text would be resolved against the process's current folder, which
    // is not a folder the user chose: it names no folder here.
    if (dir.empty() || !platform::is_absolute_path(dir)) return {};
    Counters counters;
    counters.cancel = services.cancel;
    counters.paused = services.paused;
    for (const auto& folder : services.left_out)
        counters.left_out.insert(
            platform::without_trailing_separators(folder.lexically_normal()).native());
    auto groups = [&] {
        Reporter reporter(counters, services.progress);
        return search(dir, services, counters);
    }();
    if (services.progress) services.progress(counters.now());
    return groups;
}

namespace {

// What the cache knows of the files a search meets, and what the search read of them, for the
// cache to keep. Only files whose listing gave an identity and a write time take part.
class Memory {
  public:
    Memory(const fs::path& dir, HashCache* cache, const FinderServices& services, const Tree& tree)
        : m_cache(cache), m_tree(tree) {
        if (!m_cache) return;
        // A Windows listing gives each file's id on its volume, not the volume: the searched
        // folder's volume stands for it (a walk never leaves its volume there).
        if (auto id = platform::folder_identity(dir))
            m_volume = id->device;
        else
            m_cache = nullptr;
        m_trusted_before = services.remember_changed_before_ns;
        if (m_trusted_before == 0)
            m_trusted_before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count() -
                               std::int64_t{2'000'000'000};
    }
    bool active() const { return m_cache != nullptr; }

    // What the cache holds of each file in its listed state, by file (nothing for the others),
    // looked up on the search's workers.
    std::vector<const Remembered*> known(const std::vector<std::size_t>& wanted,
                                         std::size_t workers) const {
        std::vector<const Remembered*> out(m_tree.files.size(), nullptr);
        // The states made on the workers; a file the listing gave no identity (rare) is then
        // left out of the look-up.
        std::vector<FileState> states(wanted.size());
        std::vector<char> stated(wanted.size(), 0);
        constexpr std::size_t chunk = 4096;
        const std::size_t chunks = (wanted.size() + chunk - 1) / chunk;
        parallel_for(chunks, workers, [&](std::size_t c) {
            for (std::size_t n = c * chunk; n < std::min(wanted.size(), (c + 1) * chunk); ++n)
                if (auto state = state_of(wanted[n])) {
                    states[n] = *state;
                    stated[n] = 1;
                }
        });
        std::vector<std::size_t> of;
        if (std::find(stated.begin(), stated.end(), 0) == stated.end()) {
            of = wanted;
        } else {
            std::size_t kept = 0;
            for (std::size_t n = 0; n < wanted.size(); ++n)
                if (stated[n]) {
                    states[kept++] = states[n];
                    of.push_back(wanted[n]);
                }
            states.resize(kept);
        }
        const auto found = m_cache->find_all(states, workers);
        parallel_for((of.size() + chunk - 1) / chunk, workers, [&](std::size_t c) {
            for (std::size_t n = c * chunk; n < std::min(of.size(), (c + 1) * chunk); ++n)
                out[of[n]] = found[n];
        });
        return out;
    }
    // Keeps what was read of file i, where its times are old enough to tell a later change.
    void keep(std::size_t i, const Remembered& read) const {
        auto state = state_of(i);
        if (!state || state->modified_ns >= m_trusted_before ||
            state->changed_ns >= m_trusted_before)
            return;
        m_cache->remember(*state, read);
    }

  private:
    std::optional<FileState> state_of(std::size_t i) const {
        if (!m_cache) return std::nullopt;
        const FoundFile& f = m_tree.files[i];
        if (f.id == platform::FileId{} || f.modified_ns == 0) return std::nullopt;
        return FileState{m_volume, f.id.device, f.id.inode, f.size, f.modified_ns, f.changed_ns};
    }

    HashCache* m_cache;
    const Tree& m_tree;
    std::uint64_t m_volume = 0;
    std::int64_t m_trusted_before = 0;
};

bool is_separator(Name::value_type c) {
    return c == '/' || c == static_cast<Name::value_type>(fs::path::preferred_separator);
}

// Whether `path` lies below `folder` (both spelled from the searched folder).
bool lies_below(const Name& path, const Name& folder) {
    if (folder.empty() || path.size() <= folder.size() ||
        path.compare(0, folder.size(), folder) != 0)
        return false;
    const auto next = path[folder.size()];
    return is_separator(next) || is_separator(folder.back());
}

// The folders of originals spelled as the walk spells paths below `dir`: a folder given through
// a link, or `dir` given through one, still matches the files below it. Folders outside `dir`
// hold none of its files and drop out.
std::vector<Name> originals_below(const fs::path& dir, const std::vector<fs::path>& originals) {
    std::vector<Name> out;
    const fs::path root = platform::without_trailing_separators(dir.lexically_normal());
    std::error_code error;
    const fs::path real_root = fs::weakly_canonical(dir, error);
    for (const auto& original : originals) {
        const fs::path folder = platform::without_trailing_separators(original.lexically_normal());
        if (folder == root || lies_below(folder.native(), root.native())) {
            out.push_back(folder.native());
            continue;
        }
        if (real_root.empty()) continue;
        const fs::path real = fs::weakly_canonical(original, error);
        if (error) continue;
        const fs::path rest = real.lexically_relative(real_root);
        if (rest.empty() || *rest.begin() == "..") continue;
        out.push_back(rest == "." ? root.native()
                                  : platform::join_path(root, rest).lexically_normal().native());
    }
    return out;
}

std::vector<DuplicateGroup> search(const fs::path& dir, const FinderServices& services,
                                   Counters& counters) {
    std::future<HashCache*> loading;
    if (!services.cache && services.load_cache)
        loading = std::async(std::launch::async, services.load_cache);
    const Tree tree = walk_tree(dir, services, counters);
    const auto& files = tree.files;
    const Memory memory(dir,
                        services.cache    ? services.cache
                        : loading.valid() ? loading.get()
                                          : nullptr,
                        services, tree);
    const std::vector<Name> originals = originals_below(dir, services.originals);

    // Sizes held by one file need no reading at all. The files are dealt by size to piles that
    // the workers sort (walk order within one size): every size's files in one pass, with no
    // table of them.
    const std::size_t workers = std::max<std::size_t>(1, services.workers);
    std::vector<std::optional<FileIdentity>> identities(files.size());
    // Each stretch of the files dealt to piles of its own on a worker; a pile is then put
    // together from its share of every stretch, and sorted.
    constexpr unsigned pile_bits = 6;
    constexpr std::size_t pile_count = std::size_t{1} << pile_bits;
    using Pile = std::vector<std::pair<std::uint64_t, std::size_t>>;
    const std::size_t stretches = std::min<std::size_t>(workers * 4, files.size() / 4096 + 1);
    const std::size_t stretch = (files.size() + stretches - 1) / stretches;
    std::vector<std::vector<Pile>> dealt(stretches, std::vector<Pile>(pile_count));
    parallel_for(stretches, workers, [&](std::size_t t) {
        const std::size_t end = std::min(files.size(), (t + 1) * stretch);
        for (auto& pile : dealt[t]) pile.reserve(stretch >> (pile_bits - 1));
        for (std::size_t i = t * stretch; i < end; ++i) {
            identities[i] = files[i].identity();
            dealt[t][(files[i].size * 0x9E3779B97F4A7C15ULL) >> (64 - pile_bits)].emplace_back(
                files[i].size, i);
        }
    });
    std::vector<std::vector<std::vector<std::size_t>>> same_size_of(pile_count);
    parallel_for(pile_count, workers, [&](std::size_t p) {
        Pile pile;
        std::size_t length = 0;
        for (const auto& of_stretch : dealt) length += of_stretch[p].size();
        pile.reserve(length);
        for (auto& of_stretch : dealt) {
            pile.insert(pile.end(), of_stretch[p].begin(), of_stretch[p].end());
            of_stretch[p] = {};
        }
        std::sort(pile.begin(), pile.end());
        std::vector<std::size_t> members;
        for (std::size_t from = 0, to = 0; from < pile.size(); from = to) {
            for (to = from + 1; to < pile.size() && pile[to].first == pile[from].first; ++to) {
            }
            if (to - from < 2) continue;
            members.clear();
            for (std::size_t n = from; n < to; ++n) members.push_back(pile[n].second);
            auto kept = distinct(members, identities);
            if (kept.size() >= 2) same_size_of[p].push_back(std::move(kept));
        }
    });
    dealt = {};
    std::vector<std::vector<std::size_t>> same_size;
    for (auto& sets : same_size_of)
        for (auto& set : sets) same_size.push_back(std::move(set));
    same_size_of = {};
    // In walk order, so that the answer never depends on the order of sizes.
    std::sort(same_size.begin(), same_size.end(),
              [](const auto& a, const auto& b) { return a.front() < b.front(); });

    // In walk order: marked, then collected, rather than sorted.
    std::vector<char> in_a_size(files.size(), 0);
    std::size_t to_read_count = 0;
    for (const auto& members : same_size) {
        for (auto i : members) in_a_size[i] = 1;
        to_read_count += members.size();
    }
    std::vector<std::size_t> to_read;
    to_read.reserve(to_read_count);
    for (std::size_t i = 0; i < files.size(); ++i)
        if (in_a_size[i]) to_read.push_back(i);
    in_a_size = {};

    // Files an earlier search read, unchanged since, are not opened at all.
    // Pointers into the cache, whose entries stay where they are while the search runs.
    std::vector<const Remembered*> known;
    std::vector<std::size_t> unknown;
    if (memory.active()) {
        known = memory.known(to_read, std::max<std::size_t>(1, services.workers));
        for (auto i : to_read) {
            if (known[i] && !known[i]->first) known[i] = nullptr;
            if (!known[i]) unknown.push_back(i);
        }
    }
    // Only what is read now is kept as a reading; what was remembered is looked at where it
    // lies in the cache (a search of an unchanged tree reads nothing and copies nothing).
    const std::vector<std::size_t>& reading_now = memory.active() ? unknown : to_read;
    std::vector<Reading> first;
    if (!reading_now.empty())
        first = read_first_blocks(tree, reading_now, services, counters, memory.active());
    if (memory.active()) {
        // What was read is kept in the cache from here, one file after another.
        for (auto i : unknown)
            if (first[i].readable && first[i].as_listed)
                memory.keep(i, {first[i].digest, first[i].complete,
                                first[i].complete ? std::optional(first[i].digest) : std::nullopt});
        counters.files_remembered.fetch_add(to_read.size() - unknown.size(),
                                            std::memory_order_relaxed);
    }
    const bool any_known = !known.empty();
    // A file's first block, remembered or read now: whether it could be read, whether it was
    // the whole file, and its digest.
    auto first_readable = [&](std::size_t i) {
        return (any_known && known[i] != nullptr) || first[i].readable;
    };
    auto first_complete = [&](std::size_t i) {
        return any_known && known[i] != nullptr ? known[i]->first_complete : first[i].complete;
    };
    auto first_digest = [&](std::size_t i) -> const Digest& {
        return any_known && known[i] != nullptr ? *known[i]->first : first[i].digest;
    };
    // The files the listing gave no identity have one now, where they could be opened: hard
    // links among them are told apart again. (A remembered file had one from the listing.)
    bool identity_changed = false;
    for (auto i : reading_now)
        if (identities[i] != first[i].identity) {
            identities[i] = first[i].identity;
            identity_changed = true;
        }

    struct Found {
        std::uint64_t size;
        Digest digest;
        std::vector<std::size_t> members;  // in walk order
    };
    std::vector<Found> found;
    auto add_group = [&](const Digest& digest, std::vector<std::size_t> members) {
        found.push_back({files[members.front()].size, digest, std::move(members)});
    };

    // Files of one size whose first blocks differ cannot be equal. Where the first block was
    // the whole file its digest is final; the rest are hashed whole.
    // Each size on its own, on the workers; the sets then taken in the sizes' order.
    std::vector<std::vector<std::vector<std::size_t>>> sets_of(same_size.size());
    constexpr std::size_t sizes_per_item = 256;
    parallel_for(
        (same_size.size() + sizes_per_item - 1) / sizes_per_item, workers, [&](std::size_t item) {
            const std::size_t end = std::min(same_size.size(), (item + 1) * sizes_per_item);
            for (std::size_t k = item * sizes_per_item; k < end; ++k) {
                std::vector<std::size_t> readable;
                for (auto i : identity_changed ? distinct(same_size[k], identities) : same_size[k])
                    if (first_readable(i)) readable.push_back(i);
                sets_of[k] = split<std::pair<bool, Digest>>(readable, [&](std::size_t i) {
                    return std::pair(first_complete(i), first_digest(i));
                });
            }
        });
    std::vector<std::vector<std::size_t>> to_hash_sets;
    for (auto& sets : sets_of)
        for (auto& set : sets) {
            const std::size_t front = set.front();
            if (first_complete(front))
                add_group(first_digest(front), std::move(set));
            else
                to_hash_sets.push_back(std::move(set));
        }
    sets_of = {};

    // Whole digests, as for first blocks: what was remembered is read where it lies, only what
    // is hashed now is kept here.
    auto remembered_whole = [&](std::size_t i) {
        return memory.active() && known[i] != nullptr && known[i]->whole.has_value();
    };
    std::vector<std::size_t> to_hash;
    for (const auto& set : to_hash_sets)
        for (auto i : set)
            if (!remembered_whole(i)) to_hash.push_back(i);
    std::vector<std::optional<Digest>> whole(to_hash.empty() ? 0 : files.size());
    auto whole_of = [&](std::size_t i) -> const std::optional<Digest>& {
        return remembered_whole(i) ? known[i]->whole : whole[i];
    };
    // Largest first, so that no worker is left with one big file at the end.
    std::stable_sort(to_hash.begin(), to_hash.end(),
                     [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
    std::vector<char> as_listed(memory.active() ? files.size() : 0, 0);
    for_each_parallel(to_hash.size(), services, counters, [&](Worker& worker, std::size_t n) {
        std::size_t i = to_hash[n];
        bool listed = false;
        whole[i] = hash_file(worker, tree.path_of(files[i]), files[i], services, counters,
                             memory.active() ? &listed : nullptr);
        if (memory.active()) as_listed[i] = listed;
    });
    if (memory.active())
        for (auto i : to_hash)
            if (whole[i] && as_listed[i]) memory.keep(i, {std::nullopt, false, whole[i]});
    // Each set split by whole digest on the workers; the groups then taken in the sets' order.
    std::vector<std::vector<std::vector<std::size_t>>> equal_of(to_hash_sets.size());
    parallel_for(
        (to_hash_sets.size() + sizes_per_item - 1) / sizes_per_item, workers, [&](std::size_t item) {
            const std::size_t end = std::min(to_hash_sets.size(), (item + 1) * sizes_per_item);
            for (std::size_t k = item * sizes_per_item; k < end; ++k) {
                std::vector<std::size_t> hashed;
                for (auto i : to_hash_sets[k])
                    if (whole_of(i)) hashed.push_back(i);
                equal_of[k] = split<Digest>(hashed, [&](std::size_t i) { return *whole_of(i); });
            }
        });
    for (auto& sets : equal_of)
        for (auto& equal : sets) {
            const Digest digest = *whole_of(equal.front());
            add_group(digest, std::move(equal));
        }

    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.size != b.size) return a.size > b.size;
        return a.members.front() < b.members.front();
    });

    // The answer's texts, put together on the workers: the paths of the folders that hold
    // files of a set first, each once, then every set on its own.
    std::vector<char> holds_a_set(tree.folders.size(), 0);
    for (const auto& f : found)
        for (auto i : f.members) holds_a_set[files[i].folder] = 1;
    std::vector<fs::path> folder_paths(tree.folders.size());
    constexpr std::size_t folders_per_item = 256;
    parallel_for((tree.folders.size() + folders_per_item - 1) / folders_per_item,
                 std::max<std::size_t>(1, services.workers), [&](std::size_t item) {
                     const std::size_t end =
                         std::min(tree.folders.size(), (item + 1) * folders_per_item);
                     for (std::size_t k = item * folders_per_item; k < end; ++k)
                         if (holds_a_set[k]) folder_paths[k] = tree.folder_path(k);
                 });
    std::vector<DuplicateGroup> groups(found.size());
    constexpr std::size_t sets_per_item = 256;
    parallel_for((found.size() + sets_per_item - 1) / sets_per_item,
                 std::max<std::size_t>(1, services.workers), [&](std::size_t item) {
                     const std::size_t end = std::min(found.size(), (item + 1) * sets_per_item);
                     for (std::size_t k = item * sets_per_item; k < end; ++k) {
                         const Found& f = found[k];
                         DuplicateGroup& group = groups[k];
                         group.hash = hex(f.digest);
                         group.size = f.size;
                         group.files.reserve(f.members.size());
                         group.modified.reserve(f.members.size());
                         group.original.reserve(f.members.size());
                         for (auto i : f.members) {
                             const fs::path path = platform::join_path(
                                 folder_paths[files[i].folder], files[i].name);
                             group.files.push_back(platform::path_text(path));
                             group.modified.push_back(unix_milliseconds(files[i].write_time));
                             group.original.push_back(std::any_of(
                                 originals.begin(), originals.end(),
                                 [&](const Name& o) { return lies_below(path.native(), o); }));
                         }
                     }
                 });
    return groups;
}

}  // namespace

}  // namespace klarix::duplicates
