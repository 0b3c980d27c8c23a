/*
 * Checks what a scan reports: the largest files kept for a category, the order and totals of the
 * categories, and the progress events sent on the way. The first two tests drive TopFiles and
 * TopCandidates directly. The others lay out files of chosen sizes and ages in a scratch folder,
 * then call measure for one category or run_scan for a whole machine. Results of measure, taken
 * category by category, are the yardstick for run_scan with several workers. Events are gathered
 * by RecordingEmitter and examined after run_scan has returned.
 */
#include "commands/scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <numeric>
#include <mutex>
#include <random>

#include "cleaner/cleaner_support.hpp"

namespace klarix {
namespace {

using namespace klarix::test;

// Keeps events in the order they arrive. The lock lets emit be called from several threads at
// once; the tests read `events` without it, so they must wait until run_scan has returned.
class RecordingEmitter final : public Emitter {
  public:
    void emit(const std::string& name, const Json& payload) override {
        std::lock_guard lock(m_lock);
        events.push_back({name, payload});
    }
    std::vector<std::pair<std::string, Json>> events;

  private:
    std::mutex m_lock;
};

TEST(TopFiles, KeepsFiftyLargestAndTheTieRule) {
    scan::TopFiles top;
    // Starting at f10 keeps every name at two digits, f10 to f59, so path order and number order
    // agree and f10 is the smallest path among the equal sizes.
    for (int i = 0; i < 50; ++i) top.offer(10, fs::path("f" + std::to_string(i + 10)));
    // A 51st file only as large as the smallest is not taken...
    top.offer(10, fs::path("a-first-by-name"));
    auto held = top.largest_first();
    ASSERT_EQ(held.size(), 50u);
    EXPECT_TRUE(std::none_of(held.begin(), held.end(),
                             [](auto& e) { return e.second == "a-first-by-name"; }));
    // ...a larger one replaces the smallest entry: size 10 with the smallest path (f10).
    top.offer(11, fs::path("larger"));
    held = top.largest_first();
    ASSERT_EQ(held.size(), 50u);
    EXPECT_EQ(held.front(), std::make_pair(std::uint64_t{11}, fs::path("larger")));
    EXPECT_TRUE(std::none_of(held.begin(), held.end(), [](auto& e) { return e.second == "f10"; }));
    // One entry in, one entry out: f11, next in path order after f10, must still be held.
    EXPECT_TRUE(std::any_of(held.begin(), held.end(), [](auto& e) { return e.second == "f11"; }));
}

// Files found by parts of a walk, in any grouping and any order, and then put back in walk
// order must end in the very TopFiles of the sequential walk: equal sizes on the boundary
// are where a careless merge goes wrong, so sizes come from small ranges.
TEST(TopCandidates, PartsInAnyOrderKeepWhatTheSequentialWalkKeeps) {
    // A constant seed repeats the same rounds with the same standard library, so the round number
    // in a failure message is enough to find the case again.
    std::mt19937 random(20261214);
    for (int round = 0; round < 3000; ++round) {
        // From no files at all, through fewer than the fifty that are kept, to several times as
        // many.
        const int count = std::uniform_int_distribution<int>(0, 220)(random);
        // The upper bound is 0, 10, 20 and so on to 60. With 0 every size is equal and the tie
        // rule alone decides; with 60 up to 220 files share 61 sizes, so ties at the cut stay
        // likely.
        const int largest_size = std::uniform_int_distribution<int>(0, 6)(random) * 10;
        const int groups = std::uniform_int_distribution<int>(1, 5)(random);
        std::vector<scan::TopCandidates::File> files;
        scan::TopFiles sequential;
        for (int i = 0; i < count; ++i) {
            auto size = static_cast<std::uint64_t>(
                std::uniform_int_distribution<int>(0, largest_size)(random));
            // Names in an order of their own, so the tie rule's order differs from the walk's.
            fs::path path("f" + std::to_string(random() % 100000) + "-" + std::to_string(i));
            sequential.offer(size, path);
            // The two numbers are the file's place in the walk: file 15 gets {2, 1}, file 16 gets
            // {2, 2}. Compared from the left they rise with i, which is what lets replay restore
            // the walk order after the shuffle. The "-i" at the end of the name keeps paths
            // distinct when the random number repeats.
            files.push_back({size,
                             {static_cast<std::uint32_t>(i / 7), static_cast<std::uint32_t>(i % 7)},
                             path});
        }
        // Shuffled only after `sequential` was offered the files in walk order, so the parts get
        // them in an order unrelated to it.
        std::shuffle(files.begin(), files.end(), random);
        std::vector<scan::TopCandidates> parts(static_cast<std::size_t>(groups));
        for (auto& file : files) {
            auto& part = parts[random() % parts.size()];
            // The question is asked by size alone, before the file is offered. A file turned down
            // here never reaches the merge, so a wrong refusal shows up as a difference from
            // `sequential`.
            if (part.wanted(file.size)) part.offer(file);
        }
        scan::TopCandidates merged;
        // With few files and up to five groups some parts stay empty, so merging an empty part is
        // covered too.
        for (const auto& part : parts) merged.merge(part);
        ASSERT_EQ(merged.replay().largest_first(), sequential.largest_first()) << "round " << round;
    }
}

// The scan hands folders of a category to idle workers. Whatever the split, each category must
// come out as its sequential walk measures it.
TEST(Scan, WalkedInPartsGivesTheSequentialResults) {
    Scratch s;
    ScratchMachine m(s);
    std::mt19937 random(7);
    for (int folder = 0; folder < 12; ++folder) {
        // Twelve "e" folders spread over three "d" folders, so there are subfolders at two levels
        // to split: folder 7 becomes temp/d1/e7.
        std::string base = "temp/d" + std::to_string(folder % 3) + "/e" + std::to_string(folder);
        for (int i = 0; i < 15; ++i) {
            auto size = static_cast<std::uintmax_t>(random() % 4);  // plenty of equal sizes
            set_age(s.file(base + "/f" + std::to_string(random() % 1000) + "-" + std::to_string(i),
                           size),
                    std::chrono::hours(48));
        }
        set_age(s.file(base + "/young", 9), std::chrono::hours(1));
    }
    set_age(s.file("temp/top-level", 3), std::chrono::hours(48));
    set_age(s.file("local/Google/Chrome/User Data/Default/Cache/c", 5), std::chrono::hours(48));

    std::vector<Json> sequential;
    for (const auto& category : rules::build_categories(m.machine()))
        sequential.push_back(scan::measure(category, m.machine()));
    // The sort must be stable: categories with equal bytes, the empty ones above all, keep the
    // order of build_categories, and the results are compared index by index below.
    std::stable_sort(sequential.begin(), sequential.end(), [](const Json& a, const Json& b) {
        return a["bytes"].get<std::uint64_t>() > b["bytes"].get<std::uint64_t>();
    });
    // The front category must hold far more than fifty files, or the cut in top_files would go
    // untested. Temp gets 12 * 15 + 1 = 181 old files; the young ones do not count.
    ASSERT_GT(sequential.front()["files"].get<std::uint64_t>(), 150u);

    for (std::size_t workers : {1u, 2u, 3u}) {
        for (bool every_folder : {false, true}) {
            RecordingEmitter events;
            auto summary = scan::run_scan(m.machine(), events, {workers, every_folder});
            ASSERT_EQ(summary.categories.size(), sequential.size());
            // Compared as Json, so every member a category writes has to agree, the list of
            // largest files included.
            for (std::size_t i = 0; i < sequential.size(); ++i)
                EXPECT_EQ(Json(summary.categories[i]), sequential[i])
                    << workers << " workers, every folder " << every_folder;
            EXPECT_EQ(events.events.size(), sequential.size());
            // Told in the order of their figures, however the workers finish: what was found
            // never seems to shrink, and the last event holds the whole scan's.
            for (std::size_t i = 1; i < events.events.size(); ++i) {
                const Json& before = events.events[i - 1].second;
                const Json& after = events.events[i].second;
                EXPECT_EQ(after.at("done").get<std::uint64_t>(), before.at("done").get<std::uint64_t>() + 1);
                EXPECT_LE(before.at("bytes_so_far").get<std::uint64_t>(), after.at("bytes_so_far").get<std::uint64_t>());
                EXPECT_LE(before.at("files_so_far").get<std::uint64_t>(), after.at("files_so_far").get<std::uint64_t>());
            }
            // back() on an empty vector is undefined, so the test stops here if no event came.
            ASSERT_FALSE(events.events.empty());
            EXPECT_EQ(events.events.back().second.at("bytes_so_far"), summary.total_bytes);
            EXPECT_EQ(events.events.back().second.at("files_so_far"), summary.total_files);
        }
    }
}

TEST(Scan, NothingFoundGivesEveryCategoryEmptyInCatalogueOrder) {
    Scratch s;
    ScratchMachine m(s);
    RecordingEmitter events;
    auto summary = scan::run_scan(m.machine(), events);

    const auto& catalogue = rules::catalogue(platform::folder_layout());
    const std::size_t count = catalogue.size();
    ASSERT_GT(count, 11u);
    ASSERT_EQ(summary.categories.size(), count);
    std::uint64_t bin_bytes = 0, bin_files = 0;
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(catalogue[i].id);
        EXPECT_EQ(summary.categories[i].id, catalogue[i].id);
        // A category without patterns is not measured from the scratch folders, so its figures are
        // noted rather than expected to be zero. The totals below must then equal them, since all
        // the others add nothing.
        if (catalogue[i].patterns.empty()) {
            // The Recycle Bin is the system's own, whatever the scratch folders hold.
            bin_bytes = summary.categories[i].bytes;
            bin_files = summary.categories[i].files;
            continue;
        }
        EXPECT_EQ(summary.categories[i].bytes, 0u);
        EXPECT_EQ(summary.categories[i].files, 0u);
        EXPECT_TRUE(summary.categories[i].top_files.empty());
    }
    EXPECT_EQ(summary.total_bytes, bin_bytes);
    EXPECT_EQ(summary.total_files, bin_files);

    ASSERT_EQ(events.events.size(), count);
    std::vector<std::uint64_t> done;
    for (const auto& [name, payload] : events.events) {
        EXPECT_EQ(name, "scan://progress");
        EXPECT_EQ(payload.at("total"), count);
        done.push_back(payload.at("done").get<std::uint64_t>());
        // Members in their wire order.
        std::vector<std::string> keys;
        // The keys are read in the order the payload holds them and compared as a list, so moving
        // a member fails the test as surely as dropping one.
        for (auto it = payload.begin(); it != payload.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"done", "total", "category_id", "category_name",
                                                  "bytes_so_far", "files_so_far", "walking_id",
                                                  "walking_name"}));
    }
    // Sorted and compared with 1 to count, this shows that each number is used once with no gaps;
    // it says nothing about the order of arrival.
    std::sort(done.begin(), done.end());
    std::vector<std::uint64_t> expected(count);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(done, expected);

    // The category named as being walked has not ended yet: its own event comes later, and
    // the last event names none.
    std::map<std::string, std::uint64_t> ended_at;
    // Filled completely before the check, because an event names a category whose own event comes
    // later. An event with done 3, for example, must name one that ends at 4 or above.
    for (const auto& [name, payload] : events.events)
        ended_at[payload.at("category_id").get<std::string>()] = payload.at("done").get<std::uint64_t>();
    for (const auto& [name, payload] : events.events) {
        auto walking = payload.at("walking_id").get<std::string>();
        auto at = payload.at("done").get<std::uint64_t>();
        if (at == count) {
            EXPECT_EQ(walking, "");
            EXPECT_EQ(payload.at("walking_name"), "");
            continue;
        }
        // Checked first because operator[] on the next line would insert an unknown id with the
        // value 0.
        ASSERT_TRUE(ended_at.count(walking)) << walking;
        EXPECT_GT(ended_at[walking], at) << walking;
        auto named = std::find_if(catalogue.begin(), catalogue.end(),
                                  [&](const auto& c) { return c.id == walking; });
        ASSERT_NE(named, catalogue.end());
        EXPECT_EQ(payload.at("walking_name"), std::string(named->name));
    }
}

TEST(Scan, SortedBySizeWithTiesInCatalogueOrder) {
    Scratch s;
    ScratchMachine m(s);
    // temp (old enough) and downloads (older than 30 days) get 300 bytes each, spotify 500.
    auto old = std::chrono::hours(24 * 40);
    set_age(s.file("temp/a.tmp", 300), old);
    set_age(s.file("home/Downloads/setup.exe", 300), old);
    fs::path spotify = platform::folder_layout() == platform::FolderLayout::Windows
                           ? *m.folders.local_app_data / "Spotify" / "Data"
                           : *m.folders.local_app_data / "spotify" / "Data";
    fs::create_directories(spotify);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the scan reads it. Its write time is left as it is: the 500 bytes expected below
    // include a file written just now.
    std::ofstream(spotify / "chunk", std::ios::binary) << std::string(500, 'x');

    NullEmitter quiet;
    auto summary = scan::run_scan(m.machine(), quiet);
    std::vector<std::string> order;
    for (const auto& c : summary.categories) order.push_back(c.id);
    // Spotify leads with 500 bytes, temp and downloads tie at 300 and keep catalogue order, and
    // crash_dumps is the first of the empty categories.
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
              (std::vector<std::string>{"spotify", "temp", "downloads", "crash_dumps"}));
    EXPECT_EQ(summary.total_bytes, 1100u);
    EXPECT_EQ(summary.total_files, 3u);
    Json json = summary;
    EXPECT_EQ(json.at("categories").at(0).at("top_files").at(0).at("path"),
              utf8(spotify / "chunk"));
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"categories", "total_bytes", "total_files",
                                              "duration_ms", "cancelled"}));
}

// Measured again after an undo: only the categories named, ids the catalogue does not know
// passed over; the progress counts the files of the whole operation.
TEST(Scan, OnlyTheNamedCategories) {
    Scratch s;
    ScratchMachine m(s);
    auto old = std::chrono::hours(24 * 40);
    set_age(s.file("temp/a.tmp", 300), old);
    set_age(s.file("temp/b.tmp", 20), old);
    set_age(s.file("home/Downloads/setup.exe", 300), old);
    RecordingEmitter events;
    scan::ScanOptions options;
    // Named in another order than the result: temp with 320 bytes comes before downloads with 300.
    // The unknown "retired" is left out of the event total as well, which stays 2.
    options.only = {"downloads", "temp", "retired"};
    auto summary = scan::run_scan(m.machine(), events, options);
    std::vector<std::string> ids;
    for (const auto& c : summary.categories) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"temp", "downloads"}));
    EXPECT_EQ(summary.total_bytes, 620u);
    ASSERT_EQ(events.events.size(), 2u);
    std::uint64_t most = 0;
    for (const auto& [name, payload] : events.events) {
        EXPECT_EQ(payload.at("total"), 2u);
        most = std::max(most, payload.at("files_so_far").get<std::uint64_t>());
    }
    // Two files in temp and one in downloads: the highest count reaches 3 only if files add up
    // across categories.
    EXPECT_EQ(most, 3u);
}

TEST(Scan, SixtyFilesKeepFiftyLargest) {
    Scratch s;
    ScratchMachine m(s);
    for (int i = 1; i <= 60; ++i)
        set_age(s.file("temp/f" + std::to_string(i), static_cast<std::uintmax_t>(i)),
                std::chrono::hours(48));
    // A young file is not counted by the temp category.
    set_age(s.file("temp/young", 1000), std::chrono::hours(1));
    // The age limit of 24 lies between the 48 hours given to the numbered files and the 1 hour
    // given to the young one.
    rules::Category temp{"temp", "Temporary files", "", rules::CategoryGroup::System,
                         24,     {*m.folders.temp}};
    auto result = scan::measure(temp, m.machine());
    EXPECT_EQ(result.files, 60u);
    // The sum of 1 to 60 is 1830, so the ten files dropped from top_files still count in the
    // totals.
    EXPECT_EQ(result.bytes, 60u * 61u / 2u);
    ASSERT_EQ(result.top_files.size(), 50u);
    // Sizes run from 60 down to 11. Had the young file been counted, its 1000 bytes would stand
    // first.
    for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(result.top_files[i].size, 60u - i);
}

TEST(Scan, RefusedRootIsListedButAddsNothing) {
    Scratch s;
    ScratchMachine m(s);
    // With a file in the root and an age limit of 0 below, a result of zero files comes from the
    // refusal, not from an empty folder or a file too young.
    s.file("local/cache.bin", 50);
    rules::Category c{
        "x", "x", "", rules::CategoryGroup::Apps, 0, {*m.folders.local_app_data, s / "missing"}};
    auto result = scan::measure(c, m.machine());
    EXPECT_EQ(result.files, 0u);
    // Both roots are listed in the order given, even the one that does not exist.
    EXPECT_EQ(result.roots,
              (std::vector<std::string>{utf8(*m.folders.local_app_data), utf8(s / "missing")}));
}

}  // namespace
}  // namespace klarix
