#include "duplicates/hash_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "duplicates/finder.hpp"
#include "platform/app_files.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using duplicates::DuplicateGroup;
using duplicates::FileState;
using duplicates::FinderServices;
using duplicates::HashCache;
using duplicates::Remembered;
using duplicates::SearchProgress;
using test::Scratch;
using test::utf8;

constexpr std::int64_t today = 20'000;  // a day since 1970; any will do

duplicates::Digest digest_of(char fill) {
    duplicates::Digest d{};
    d.fill(static_cast<std::uint8_t>(fill));
    return d;
}

const FileState some_state{7, 0, 1234, 4096, 1'700'000'000'123'456'789, 1'700'000'001'987'654'321};

TEST(HashCache, IsUsedOnlyForAFileInTheStateItWasReadIn) {
    struct Change {
        const char* field;
        void (*apply)(FileState&);
    };
    const Change changes[] = {
        {"volume", [](FileState& s) { s.volume += 1; }},
        {"high half of the id", [](FileState& s) { s.id_high += 1; }},
        {"inode / low half of the id", [](FileState& s) { s.id_low += 1; }},
        {"size", [](FileState& s) { s.size += 1; }},
        {"write time, by one nanosecond", [](FileState& s) { s.modified_ns += 1; }},
        {"change time, by one nanosecond", [](FileState& s) { s.changed_ns += 1; }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.field);
        HashCache cache(duplicates::first_block_size, today);
        cache.remember(some_state, {digest_of('a'), false, digest_of('b')});
        FileState changed = some_state;
        change.apply(changed);
        EXPECT_EQ(cache.find(changed), nullptr);
        // The identity still names the file: its old digests are forgotten, not kept for later.
        const bool same_identity = changed.volume == some_state.volume &&
                                   changed.id_high == some_state.id_high &&
                                   changed.id_low == some_state.id_low;
        if (same_identity) {
            EXPECT_EQ(cache.find(some_state), nullptr);
        }
    }
    HashCache cache(duplicates::first_block_size, today);
    cache.remember(some_state, {digest_of('a'), false, std::nullopt});
    cache.remember(some_state, {std::nullopt, false, digest_of('b')});
    const Remembered* hit = cache.find(some_state);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->first, digest_of('a'));
    EXPECT_EQ(hit->whole, digest_of('b'));
    // Remembered for a new state, a file's earlier digests go: they were of other content.
    FileState rewritten = some_state;
    rewritten.modified_ns += 5;
    cache.remember(rewritten, {digest_of('c'), true, digest_of('c')});
    hit = cache.find(rewritten);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->first, digest_of('c'));
    EXPECT_TRUE(hit->first_complete);
}

// Many files looked up at once, on several threads, answer as the same look-ups one after
// another, and leave the cache as they would: a file met twice in two states, one of them the
// remembered one, is forgotten or found by the order of the two; a file remembered on another
// day is counted as seen today.
TEST(HashCache, LooksUpManyFilesAsOneAfterAnother) {
    auto state = [](std::uint64_t inode, std::int64_t modified) {
        return FileState{7, 0, inode, 100 + inode, modified, modified + 1};
    };
    // Remembered yesterday (every hit is a change) and today (a hit changes nothing).
    std::vector<std::string> files;
    for (std::int64_t day : {today - 1, today}) {
        HashCache made(duplicates::first_block_size, day);
        for (std::uint64_t inode = 1; inode <= 5000; ++inode)
            made.remember(state(inode, 1000),
                          {digest_of(static_cast<char>('a' + inode % 20)), true, std::nullopt});
        files.push_back(made.encode());
    }
    struct Case {
        const char* what;
        std::vector<FileState> states;
    };
    std::vector<FileState> all;
    for (std::uint64_t inode = 1; inode <= 6000; ++inode) all.push_back(state(inode, 1000));
    const Case cases[] = {
        {"every file, some never remembered", all},
        {"the remembered state, then a changed one", {state(3, 1000), state(3, 2000)}},
        {"a changed state, then the remembered one", {state(3, 2000), state(3, 1000)}},
        {"the same file twice", {state(4, 1000), state(9, 1000), state(4, 1000)}},
        {"none", {}},
    };
    for (const auto& c : cases) {
        for (const auto& bytes : files) {
            SCOPED_TRACE(c.what);
            HashCache one_by_one(duplicates::first_block_size, today);
            HashCache at_once(duplicates::first_block_size, today);
            ASSERT_TRUE(one_by_one.decode(bytes));
            ASSERT_TRUE(at_once.decode(bytes));
            std::vector<const Remembered*> expected;
            for (const auto& s : c.states) expected.push_back(one_by_one.find(s));
            const auto found = at_once.find_all(c.states, 4);
            ASSERT_EQ(found.size(), expected.size());
            for (std::size_t n = 0; n < found.size(); ++n) {
                ASSERT_EQ(found[n] == nullptr, expected[n] == nullptr) << n;
                if (found[n]) {
                    EXPECT_EQ(found[n]->first, expected[n]->first) << n;
                }
            }
            EXPECT_EQ(at_once.size(), one_by_one.size());
            EXPECT_EQ(at_once.encode(), one_by_one.encode());
        }
    }
}

TEST(HashCache, WritesAndReadsBackEveryEntryAndForgetsOldOnes) {
    Scratch scratch;
    {
        auto cache = HashCache::load(scratch.path(), duplicates::first_block_size, today - 100);
        cache.remember(some_state, {digest_of('a'), false, std::nullopt});  // seen 100 days ago
        ASSERT_TRUE(cache.save());
    }
    {
        auto cache = HashCache::load(scratch.path(), duplicates::first_block_size, today - 1);
        EXPECT_EQ(cache.size(), 1u);
        FileState other = some_state;
        other.id_low = 99;
        other.changed_ns = 0;  // a system without change times
        cache.remember(other, {digest_of('x'), true, digest_of('x')});
        ASSERT_TRUE(cache.save());
    }
    auto cache = HashCache::load(scratch.path(), duplicates::first_block_size, today);
    EXPECT_FALSE(cache.set_aside());
    // The entry last seen 100 days ago dropped out at the last save (kept 90 days); the other
    // came back whole.
    EXPECT_EQ(cache.size(), 1u);
    FileState other = some_state;
    other.id_low = 99;
    other.changed_ns = 0;
    const Remembered* hit = cache.find(other);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->first, digest_of('x'));
    EXPECT_TRUE(hit->first_complete);
    EXPECT_EQ(hit->whole, digest_of('x'));
    // Digests of first blocks of another length say nothing: a cache for another block size
    // starts empty (and is not taken for damaged).
    auto other_block = HashCache::load(scratch.path(), 2 * duplicates::first_block_size, today);
    EXPECT_EQ(other_block.size(), 0u);
    EXPECT_FALSE(other_block.set_aside());
}

TEST(HashCache, IsWrittenOnlyWhenSomethingChanged) {
    Scratch scratch;
    const fs::path file = scratch.path() / duplicates::hash_cache_file_name;
    {
        auto cache = HashCache::load(scratch.path(), duplicates::first_block_size, today);
        cache.remember(some_state, {digest_of('a'), true, digest_of('a')});
        ASSERT_TRUE(cache.save());
    }
    // Found again the same day, nothing new: the file already says it all and is not written
    // (removed here, it stays away).
    {
        auto cache = HashCache::load(scratch.path(), duplicates::first_block_size, today);
        ASSERT_NE(cache.find(some_state), nullptr);
        fs::remove(file);
        ASSERT_TRUE(cache.save());
        EXPECT_FALSE(fs::exists(file));
        ASSERT_TRUE(cache.encode().size() > 0);
        cache.remember(some_state, {digest_of('a'), true, digest_of('a')});
        ASSERT_TRUE(cache.save());
        EXPECT_TRUE(fs::exists(file));
    }
    // A day later the same hit moves the entry's last sighting on: written.
    auto cache = HashCache::load(scratch.path(), duplicates::first_block_size, today + 1);
    ASSERT_NE(cache.find(some_state), nullptr);
    fs::remove(file);
    ASSERT_TRUE(cache.save());
    EXPECT_TRUE(fs::exists(file));
}

TEST(HashCache, ADamagedFileIsSetAsideAndTheCacheRebuilt) {
    HashCache made(duplicates::first_block_size, today);
    for (std::uint64_t i = 0; i < 10; ++i) {
        FileState s = some_state;
        s.id_low = i;
        made.remember(s, {digest_of('a'), false, digest_of('b')});
    }
    const std::string sound = made.encode();
    struct Damage {
        const char* what;
        std::string bytes;
    };
    std::string flipped = sound;
    flipped[flipped.size() / 2] ^= 0x01;
    std::string wrong_magic = sound;
    wrong_magic[0] = 'X';
    const Damage damages[] = {
        {"empty", ""},
        {"cut short by one byte", sound.substr(0, sound.size() - 1)},
        {"cut in the middle of an entry", sound.substr(0, sound.size() / 2)},
        {"one bit flipped", flipped},
        {"another format", wrong_magic},
        {"not a cache at all", "{\"hashes\": []}"},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.what);
        Scratch scratch;
        const fs::path file = scratch.path() / duplicates::hash_cache_file_name;
        ASSERT_TRUE(platform::replace_whole_file(file, damage.bytes));
        auto cache = HashCache::load(scratch.path(), duplicates::first_block_size, today);
        EXPECT_EQ(cache.size(), 0u);
        ASSERT_TRUE(cache.set_aside());
        EXPECT_EQ(test::read_all(*cache.set_aside()), damage.bytes);
        EXPECT_FALSE(fs::exists(file));
        // Rebuilt: the next save writes a sound file that reads back.
        cache.remember(some_state, {digest_of('z'), true, digest_of('z')});
        ASSERT_TRUE(cache.save());
        auto again = HashCache::load(scratch.path(), duplicates::first_block_size, today);
        EXPECT_FALSE(again.set_aside());
        EXPECT_NE(again.find(some_state), nullptr);
    }
    HashCache back(duplicates::first_block_size, today);
    EXPECT_TRUE(back.decode(sound));
    EXPECT_EQ(back.size(), 10u);
}

// A search that keeps its digests in `cache`, trusting every file's times (the files of a test
// are only milliseconds old).
struct Searched {
    std::vector<DuplicateGroup> groups;
    SearchProgress last;
};
// The cache is handed over as the commands hand it: made while the walk runs.
Searched search(const fs::path& dir, HashCache* cache, FinderServices services = {}) {
    services.load_cache = [cache] { return cache; };
    services.remember_changed_before_ns = std::numeric_limits<std::int64_t>::max();
    Searched run;
    std::mutex lock;
    services.progress = [&](const SearchProgress& p) {
        std::lock_guard guard(lock);
        run.last = p;
    };
    run.groups = duplicates::find_duplicates(dir, services);
    return run;
}

std::vector<std::vector<std::string>> sets_of(const std::vector<DuplicateGroup>& groups) {
    std::vector<std::vector<std::string>> sets;
    for (const auto& g : groups) sets.push_back(g.files);
    return sets;
}

// A tree of sets of copies, each content of its own length or sharing lengths with others,
// some files long enough to be read whole.
void make_tree(const Scratch& scratch, int sets) {
    for (int i = 0; i < sets; ++i) {
        const std::size_t length =
            i % 3 == 0 ? 3 * duplicates::first_block_size + i % 7 : 10 + i % 5;
        std::string content(length, static_cast<char>('a' + i % 26));
        content += std::to_string(i);
        for (int copy = 0; copy < 2 + i % 3; ++copy)
            scratch.text("tree/d" + std::to_string(copy) + "/f" + std::to_string(i), content);
    }
}

// Writes over a file in place: the same file (identity) with new content.
void overwrite(const fs::path& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

void write_keeping_write_time(const fs::path& file, const std::string& content) {
    const auto written = fs::last_write_time(file);
    overwrite(file, content);
    fs::last_write_time(file, written);
}

TEST(HashCache, ASecondSearchOfAnUnchangedTreeReadsNothing) {
    Scratch scratch;
    make_tree(scratch, 30);
    HashCache cache(duplicates::first_block_size, today);
    const Searched first = search(scratch / "tree", &cache);
    EXPECT_GT(first.last.files_hashed, 0u);
    EXPECT_EQ(first.last.files_remembered, 0u);
    const Searched second = search(scratch / "tree", &cache);
    EXPECT_EQ(sets_of(second.groups), sets_of(first.groups));
    EXPECT_EQ(second.groups.size(), 30u);
    EXPECT_EQ(second.last.files_hashed, 0u);
    EXPECT_EQ(second.last.bytes_hashed, 0u);
    EXPECT_EQ(
        second.last.files_remembered, first.last.files_hashed - [&] {
            // Files read twice (first block, then whole) are remembered once.
            std::uint64_t whole = 0;
            for (const auto& g : first.groups)
                if (g.size > duplicates::first_block_size) whole += g.files.size();
            return whole;
        }());
    for (std::size_t i = 0; i < first.groups.size(); ++i)
        EXPECT_EQ(second.groups[i].hash, first.groups[i].hash);
}

TEST(HashCache, AChangedFileIsReadAgain) {
    struct Case {
        const char* what;
        // Changes tree/a/x, a copy of tree/b/x, so that it is no longer one.
        void (*change)(const fs::path& file);
        bool copies_after;
    };
    const Case cases[] = {
        {"content of the same length, write time put back (the change time tells)",
         [](const fs::path& f) { write_keeping_write_time(f, std::string(5000, 'Q')); }, false},
        {"write time alone",
         [](const fs::path& f) {
             fs::last_write_time(f, fs::last_write_time(f) - std::chrono::hours(30));
         },
         true},
        {"another file in its place, times put back",
         [](const fs::path& f) {
             const auto written = fs::last_write_time(f);
             const fs::path other = fs::path(f).replace_filename("other");
             overwrite(other, std::string(5000, 'Q'));
             fs::last_write_time(other, written);
             fs::rename(other, f);
         },
         false},
        {"length", [](const fs::path& f) { write_keeping_write_time(f, std::string(5001, 'P')); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        const std::string content(5000, 'P');
        scratch.text("tree/a/x", content);
        scratch.text("tree/b/x", content);
        scratch.text("tree/c/y", std::string(5000, 'Q'));
        scratch.text("tree/c/z", std::string(5001, 'R'));  // a length the last case gives x
        HashCache cache(duplicates::first_block_size, today);
        const Searched first = search(scratch / "tree", &cache);
        ASSERT_EQ(first.groups.size(), 1u);
        // The change must fall on another tick of the file system's clock than the writing.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        c.change(scratch / "tree/a/x");
        const Searched second = search(scratch / "tree", &cache);
        const auto fresh = duplicates::find_duplicates(scratch / "tree");
        EXPECT_EQ(sets_of(second.groups), sets_of(fresh));
        if (c.copies_after) {
            ASSERT_EQ(second.groups.size(), 1u);
            EXPECT_EQ(second.groups[0].files.size(), 2u);
        } else {
            for (const auto& g : second.groups) EXPECT_NE(g.files[0], utf8(scratch / "tree/b/x"));
        }
        EXPECT_GE(second.last.files_hashed, 1u);
        EXPECT_LE(second.last.files_remembered, 2u);
    }
}

TEST(HashCache, OnePercentChangedFindsWhatAFreshSearchFinds) {
    Scratch scratch;
    make_tree(scratch, 200);  // 600 files
    HashCache cache(duplicates::first_block_size, today);
    const Searched first = search(scratch / "tree", &cache);
    ASSERT_EQ(first.groups.size(), 200u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Six files change: copies made different (same length and write time), files made copies
    // of others, a file removed and one added.
    write_keeping_write_time(scratch / "tree/d0/f3", std::string(3 * 4096 + 3, 'd') + "3x");
    write_keeping_write_time(scratch / "tree/d1/f10", std::string(10, 'k') + "1y");
    write_keeping_write_time(scratch / "tree/d0/f1", test::read_all(scratch / "tree/d0/f16"));
    write_keeping_write_time(scratch / "tree/d2/f5", test::read_all(scratch / "tree/d0/f20"));
    fs::remove(scratch / "tree/d1/f4");
    scratch.text("tree/d3/new", test::read_all(scratch / "tree/d0/f4"));
    const Searched second = search(scratch / "tree", &cache);
    const auto fresh = duplicates::find_duplicates(scratch / "tree");
    EXPECT_EQ(sets_of(second.groups), sets_of(fresh));
    for (std::size_t i = 0; i < fresh.size() && i < second.groups.size(); ++i)
        EXPECT_EQ(second.groups[i].hash, fresh[i].hash);
    EXPECT_GT(second.last.files_remembered, 500u);
    // A third search, with nothing changed since, agrees again and reads nothing.
    const Searched third = search(scratch / "tree", &cache);
    EXPECT_EQ(sets_of(third.groups), sets_of(fresh));
    EXPECT_EQ(third.last.bytes_hashed, 0u);
}

TEST(HashCache, FilesChangedJustBeforeTheSearchAreNotRemembered) {
    Scratch scratch;
    make_tree(scratch, 5);
    HashCache cache(duplicates::first_block_size, today);
    FinderServices services;
    services.cache = &cache;  // the default: only files older than two seconds
    duplicates::find_duplicates(scratch / "tree", services);
    EXPECT_EQ(cache.size(), 0u);
}

TEST(DuplicateFinder, APausedSearchHoldsAndGivesTheSameAnswerWhenResumed) {
    Scratch scratch;
    make_tree(scratch, 40);
    const auto unpaused = duplicates::find_duplicates(scratch / "tree");
    std::atomic<bool> paused{true};
    std::atomic<bool> stop{false};
    FinderServices services;
    services.paused = &paused;
    services.cancel = &stop;
    std::mutex lock;
    std::vector<SearchProgress> reports;
    services.progress = [&](const SearchProgress& p) {
        std::lock_guard guard(lock);
        reports.push_back(p);
    };
    std::vector<DuplicateGroup> groups;
    std::thread searching(
        [&] { groups = duplicates::find_duplicates(scratch / "tree", services); });
    // Held from the start: reports come, all paused, and nothing is read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        {
            std::lock_guard guard(lock);
            if (reports.size() >= 3) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    {
        std::lock_guard guard(lock);
        for (const auto& r : reports) {
            EXPECT_TRUE(r.paused);
            EXPECT_EQ(r.files_hashed, 0u);
        }
    }
    paused = false;
    searching.join();
    EXPECT_EQ(sets_of(groups), sets_of(unpaused));
    EXPECT_FALSE(reports.back().paused);
    EXPECT_EQ(Json(reports.back())["paused"], false);

    // A paused search that is stopped ends without waiting for a resume.
    paused = true;
    std::thread held([&] { duplicates::find_duplicates(scratch / "tree", services); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    held.join();
}

TEST(DuplicateFinder, MarksTheCopiesInTheOriginalsFolders) {
    Scratch scratch;
    scratch.text("tree/originals/photo.jpg", "one picture");
    scratch.text("tree/originals/deeper/song.ogg", "one song, long");
    scratch.text("tree/originals-old/photo.jpg", "one picture");  // a name that only begins alike
    scratch.text("tree/copies/photo.jpg", "one picture");
    scratch.text("tree/copies/song.ogg", "one song, long");
    scratch.text("tree/elsewhere/a.txt", "text only in copies");
    scratch.text("tree/copies/a.txt", "text only in copies");
    FinderServices services;
    // Given with a trailing separator and a detour, as a person may type them; one outside the
    // searched folder marks nothing.
    services.originals = {scratch / "tree/originals/", scratch / "tree/copies/../originals",
                          scratch / "elsewhere"};
    auto groups = duplicates::find_duplicates(scratch / "tree", services);
    ASSERT_EQ(groups.size(), 3u);
    for (const auto& g : groups) {
        ASSERT_EQ(g.original.size(), g.files.size());
        for (std::size_t i = 0; i < g.files.size(); ++i) {
            const bool expected =
                g.files[i].find(std::string("originals") +
                                static_cast<char>(fs::path::preferred_separator)) !=
                std::string::npos;
            EXPECT_EQ(g.original[i], expected) << g.files[i];
        }
    }
    EXPECT_EQ(Json(groups[0])["original"].size(), groups[0].files.size());
}

}  // namespace
}  // namespace klarix

namespace klarix {
namespace {

TEST(DuplicateFinder, ASearchOfTheHomeLeavesOutTheCataloguesCaches) {
    Scratch scratch;
    const fs::path home = scratch / "home";
    // Copies in program caches the catalogue knows, and the person's own in Downloads and the
    // home: only the latter are offered.
    const char* cached[] = {".npm/_cacache/x",
                            ".cargo/registry/cache/x",
                            ".gradle/caches/x",
                            ".m2/repository/x",
                            ".var/app/org.example.App/cache/x",
                            ".config/google-chrome/Default/Service Worker/CacheStorage/x"};
    for (const char* rel : cached) scratch.text(fs::path("home") / rel, "one content");
    scratch.text("home/Downloads/x", "one content");
    scratch.text("home/Documents/x", "one content");
    platform::UserFolders folders;
    folders.profile = home;
    folders.local_app_data = home / ".cache";
    folders.roaming_app_data = home / ".config";
    folders.data_home = home / ".local/share";
    folders.downloads = home / "Downloads";
    auto files = platform::system_file_system();
    const auto categories =
        rules::build_categories({folders, *files, platform::FolderLayout::Freedesktop});
    FinderServices services;
    services.left_out = duplicates::catalogue_caches(categories);
    // The whole home is never among them, though a category takes files directly in it.
    for (const auto& folder : services.left_out) EXPECT_NE(folder, home);
    auto groups = duplicates::find_duplicates(home, services);
    ASSERT_EQ(groups.size(), 1u);
    std::vector<std::string> found = groups[0].files;
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{utf8(home / "Documents" / "x"),
                                               utf8(home / "Downloads" / "x")}));
}

}  // namespace
}  // namespace klarix
