#include "duplicates/finder.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <unordered_map>

#include "platform/crypto.hpp"
#include "platform/system.hpp"

namespace klarix::duplicates {
namespace {

namespace fs = std::filesystem;
using platform::FileIdentity;
using Digest = platform::Sha256::Digest;
using Name = fs::path::string_type;

// A file met by the walk. Its path is built only when it is needed: most files are never
// opened, and a folder index is far smaller than a full path.
struct FoundFile {
    std::size_t folder;
    Name name;
    std::uint64_t size = 0;
    std::optional<FileIdentity> identity;
};

struct Tree {
    std::vector<fs::path> folders;
    std::vector<FoundFile> files;  // in walk order

    fs::path path_of(const FoundFile& file) const {
        return platform::join_path(folders[file.folder], file.name);
    }
};

// Depth first, each folder's entries in listing order, a subfolder's contents where the
// subfolder is met. Links below the root are never entered; folders that cannot be listed are
// passed over. Listing is most of a walk's cost, so the folders of each depth are listed by all
// workers at once; the order of the walk is then put together from the stored listings.
Tree walk(const fs::path& root, const FinderServices& services) {
    struct Folder {
        std::vector<platform::FolderItem> items;
        bool listed = false;
        // Where each subfolder of `items` went, in listing order.
        std::vector<std::size_t> subfolders;
    };
    Tree tree;
    std::vector<Folder> folders(1);
    tree.folders.push_back(root);
    for (std::size_t level_begin = 0; level_begin < folders.size();) {
        const std::size_t level_end = folders.size();
        parallel_for(level_end - level_begin, std::max<std::size_t>(1, services.workers),
                     [&](std::size_t n) {
                         Folder& folder = folders[level_begin + n];
                         if (auto items = services.list_folder(tree.folders[level_begin + n])) {
                             folder.items = std::move(*items);
                             folder.listed = true;
                         }
                     });
        for (std::size_t f = level_begin; f < level_end; ++f) {
            // By index: adding a folder may move `folders`, and with it what a reference held.
            for (std::size_t k = 0; k < folders[f].items.size(); ++k) {
                const auto& item = folders[f].items[k];
                if (item.kind != platform::ItemKind::Folder) continue;
                tree.folders.push_back(platform::join_path(tree.folders[f], item.name));
                folders[f].subfolders.push_back(folders.size());
                folders.emplace_back();
            }
        }
        level_begin = level_end;
    }

    struct Position {
        std::size_t folder;
        std::size_t next_item = 0;
        std::size_t next_subfolder = 0;
    };
    std::vector<Position> stack;
    if (folders[0].listed) stack.push_back({0});
    while (!stack.empty()) {
        Position& at = stack.back();
        Folder& folder = folders[at.folder];
        if (at.next_item == folder.items.size()) {
            folder.items = {};  // done with it
            stack.pop_back();
            continue;
        }
        platform::FolderItem& item = folder.items[at.next_item++];
        if (item.kind == platform::ItemKind::File) {
            if (item.size > 0)
                tree.files.push_back({at.folder, std::move(item.name), item.size, item.identity});
        } else if (item.kind == platform::ItemKind::Folder) {
            std::size_t sub = folder.subfolders[at.next_subfolder++];
            if (folders[sub].listed) stack.push_back({sub});  // `at` is stale now
        }
    }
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
};

// One worker's tools, made once per worker: a hash object (which on Windows holds a provider
// handle) and a large buffer.
struct Worker {
    platform::Sha256 sha;
    std::unique_ptr<std::uint8_t[]> buffer = std::make_unique<std::uint8_t[]>(read_buffer_size);
};

// Runs fn(worker, i) for every i in [0, count) on the services' workers, each item once.
template <class Fn>
void for_each_parallel(std::size_t count, const FinderServices& services, Fn fn) {
    std::atomic<std::size_t> next{0};
    std::size_t workers = std::max<std::size_t>(1, std::min(services.workers, count));
    parallel_for(workers, workers, [&](std::size_t) {
        Worker worker;
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) fn(worker, i);
    });
}

// Hashes the first block of an open file. A file is read as it is when opened: up to the
// length it had then, or to its end if it shrank meanwhile.
Reading read_first_block(Worker& worker, platform::File& file, const FoundFile& found,
                         std::size_t block) {
    Reading reading;
    reading.identity = found.identity;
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
std::optional<Digest> hash_file(Worker& worker, const fs::path& path,
                                const FinderServices& services) {
    auto opened = open_by_path(path, services);
    if (!opened) return std::nullopt;
    opened->expect_sequential_read();
    for (std::uint64_t left = opened->size_at_open(); left > 0;) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, read_buffer_size));
        auto got = opened->read({worker.buffer.get(), want});
        if (!got) {
            worker.sha.finish();  // start clean for the next file
            return std::nullopt;
        }
        if (*got == 0) break;
        worker.sha.update({worker.buffer.get(), *got});
        left -= *got;
    }
    return worker.sha.finish();
}

// Keeps the first file of every identity: hard links of one file are one file.
std::vector<std::size_t> distinct(const std::vector<std::size_t>& members,
                                  const std::vector<std::optional<FileIdentity>>& identities) {
    std::vector<std::size_t> kept;
    kept.reserve(members.size());
    for (auto i : members) {
        bool seen = identities[i] && std::any_of(kept.begin(), kept.end(), [&](std::size_t k) {
                        return identities[k] == identities[i];
                    });
        if (!seen) kept.push_back(i);
    }
    return kept;
}

// Splits files (in walk order) into sets of equal key, each set in walk order, the sets in the
// walk order of their first member; sets of one are dropped.
template <class Key, class KeyOf>
std::vector<std::vector<std::size_t>> split(const std::vector<std::size_t>& members, KeyOf key_of) {
    std::map<Key, std::size_t> index;
    std::vector<std::vector<std::size_t>> sets;
    for (auto i : members) {
        auto [it, added] = index.try_emplace(key_of(i), sets.size());
        if (added) sets.emplace_back();
        sets[it->second].push_back(i);
    }
    std::erase_if(sets, [](const auto& set) { return set.size() < 2; });
    return sets;
}

// First blocks of the given files (in walk order), one folder per work item so that each
// folder is opened once.
std::vector<Reading> read_first_blocks(const Tree& tree, const std::vector<std::size_t>& to_read,
                                       const FinderServices& services) {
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
    for_each_parallel(by_folder.size(), services, [&](Worker& worker, std::size_t n) {
        const auto& members = by_folder[n];
        if (services.open_for_reading) {
            for (auto i : members) {
                auto file = services.open_for_reading(tree.path_of(tree.files[i]));
                if (file) first[i] = read_first_block(worker, *file, tree.files[i], block);
            }
            return;
        }
        auto folder = platform::OpenFolder::open(tree.folders[tree.files[members.front()].folder]);
        if (!folder) return;  // gone meanwhile: its files are left out
        for (auto i : members) {
            auto file = folder->open_listed_file(tree.files[i].name, tree.files[i].size);
            if (file) first[i] = read_first_block(worker, *file, tree.files[i], block);
        }
    });
    return first;
}

}  // namespace

void to_json(Json& j, const DuplicateGroup& group) {
    j = Json::object();
    j["hash"] = group.hash;
    j["size"] = group.size;
    j["files"] = group.files;
}

std::vector<DuplicateGroup> find_duplicates(const fs::path& dir, const FinderServices& services) {
    // An empty or relative text would be resolved against the process's current folder, which
    // is not a folder the user chose: it names no folder here.
    if (dir.empty() || !platform::is_absolute_path(dir)) return {};
    const Tree tree = walk(dir, services);
    const auto& files = tree.files;

    // Sizes held by one file need no reading at all.
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_size;
    for (std::size_t i = 0; i < files.size(); ++i) by_size[files[i].size].push_back(i);
    std::vector<std::optional<FileIdentity>> identities(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) identities[i] = files[i].identity;
    std::vector<std::vector<std::size_t>> same_size;
    for (auto& [size, members] : by_size) {
        if (members.size() < 2) continue;
        auto kept = distinct(members, identities);
        if (kept.size() >= 2) same_size.push_back(std::move(kept));
    }
    by_size = {};
    // In walk order, so that the answer never depends on a hash table's order.
    std::sort(same_size.begin(), same_size.end(),
              [](const auto& a, const auto& b) { return a.front() < b.front(); });

    std::vector<std::size_t> to_read;
    for (const auto& members : same_size)
        to_read.insert(to_read.end(), members.begin(), members.end());
    std::sort(to_read.begin(), to_read.end());
    const std::vector<Reading> first = read_first_blocks(tree, to_read, services);
    for (auto i : to_read) identities[i] = first[i].identity;

    struct Found {
        std::uint64_t size;
        std::size_t first_file;
        DuplicateGroup group;
    };
    std::vector<Found> found;
    auto add_group = [&](const Digest& digest, const std::vector<std::size_t>& members) {
        DuplicateGroup group{hex(digest), files[members.front()].size, {}};
        for (auto i : members) group.files.push_back(platform::path_text(tree.path_of(files[i])));
        found.push_back({group.size, members.front(), std::move(group)});
    };

    // Files of one size whose first blocks differ cannot be equal. Where the first block was
    // the whole file its digest is final; the rest are hashed whole.
    std::vector<std::vector<std::size_t>> to_hash_sets;
    for (const auto& members : same_size) {
        std::vector<std::size_t> readable;
        for (auto i : distinct(members, identities))
            if (first[i].readable) readable.push_back(i);
        auto sets = split<std::pair<bool, Digest>>(
            readable, [&](std::size_t i) { return std::pair(first[i].complete, first[i].digest); });
        for (auto& set : sets) {
            if (first[set.front()].complete)
                add_group(first[set.front()].digest, set);
            else
                to_hash_sets.push_back(std::move(set));
        }
    }

    std::vector<std::size_t> to_hash;
    for (const auto& set : to_hash_sets) to_hash.insert(to_hash.end(), set.begin(), set.end());
    // Largest first, so that no worker is left with one big file at the end.
    std::stable_sort(to_hash.begin(), to_hash.end(),
                     [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
    std::vector<std::optional<Digest>> whole(files.size());
    for_each_parallel(to_hash.size(), services, [&](Worker& worker, std::size_t n) {
        std::size_t i = to_hash[n];
        whole[i] = hash_file(worker, tree.path_of(files[i]), services);
    });
    for (const auto& set : to_hash_sets) {
        std::vector<std::size_t> hashed;
        for (auto i : set)
            if (whole[i]) hashed.push_back(i);
        for (const auto& equal : split<Digest>(hashed, [&](std::size_t i) { return *whole[i]; }))
            add_group(*whole[equal.front()], equal);
    }

    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.size != b.size) return a.size > b.size;
        return a.first_file < b.first_file;
    });
    std::vector<DuplicateGroup> groups;
    groups.reserve(found.size());
    for (auto& f : found) groups.push_back(std::move(f.group));
    return groups;
}

}  // namespace klarix::duplicates
