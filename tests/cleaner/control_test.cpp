/*
 * Checks how run_clean honours a clean::CleanControl, meaning its cancel flag and its progress
 * callback. The stop tests raise the flag from inside the run, one through a StoppingRemover and
 * the other through the progress callback, so the stopping point is exact and needs no second
 * thread. They then compare the results, the events and the files left on disk. A category that
 * the run no longer reaches still gets a result, with zero figures and marked cancelled.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "cleaner/cleaner_support.hpp"
#include "commands/clean.hpp"

namespace klarix {
namespace {

using namespace klarix::test;
using clean::Removal;

// The temp category needs this age. The spotify files below are left fresh and are still expected
// to go when the clean reaches them.
void old(const fs::path& file) { set_age(file, std::chrono::hours(30)); }

// Deletes through the system's remover and raises the stop flag after `stop_after` files.
class StoppingRemover final : public platform::Remover {
  public:
    // The flag is held by reference and must be the one that control.cancel points to, otherwise
    // raising it stops nothing.
    StoppingRemover(std::atomic<bool>& stop, std::size_t stop_after)
        : m_stop(stop), m_stop_after(stop_after) {}
    platform::Fate delete_file(const platform::Candidate& f) override {
        auto fate = m_real->delete_file(f);
        // Raised after the deletion, so with stop_after 10 the tenth file is gone and counted, and
        // the eleventh must not be started. Calls are counted whatever their fate.
        if (++m_done == m_stop_after) m_stop = true;
        return fate;
    }
    // Trash operations do not advance the count, so this remover raises the flag in Delete mode
    // only.
    void trash(std::span<const platform::Candidate> files,
               std::span<platform::TrashOutcome> outcomes) override {
        m_real->trash(files, outcomes);
    }
    void trash_whole(std::span<const platform::Candidate> entries,
                     std::span<platform::TrashOutcome> outcomes) override {
        m_real->trash_whole(entries, outcomes);
    }
    bool exists(const platform::Candidate& f) override { return m_real->exists(f); }
    void remove_empty_folder(const platform::Path& root, const platform::Path& path) override {
        m_real->remove_empty_folder(root, path);
    }

  private:
    std::atomic<bool>& m_stop;
    std::size_t m_stop_after;
    std::size_t m_done = 0;
    std::unique_ptr<platform::Remover> m_real = platform::system_remover();
};

std::size_t count_files(const fs::path& root) {
    std::size_t n = 0;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) ++n;
    return n;
}

TEST(CleanControl, StoppedBetweenTwoFilesLeavesTheRestWhole) {
    Scratch s;
    ScratchMachine m(s);
    // The remainder spreads the files over d0 to d6, with 86 in each of the first five and 85 in
    // each of the last two.
    for (int i = 0; i < 600; ++i) old(s.file("temp/d" + std::to_string(i % 7) + "/f" + std::to_string(i), 2));
    fs::path spotify = s.file("local/spotify/Data/cached.bin", 9);
    std::atomic<bool> stop{false};
    clean::CleanControl control;
    control.cancel = &stop;
    auto outcome = clean::run_clean(
        {"temp", "spotify"}, Removal::Delete, m.machine(),
        [&] { return std::make_unique<StoppingRemover>(stop, 10); }, {}, control);
    ASSERT_TRUE(std::holds_alternative<std::vector<clean::CleanResult>>(outcome));
    auto results = std::get<std::vector<clean::CleanResult>>(outcome);
    ASSERT_EQ(results.size(), 2u);
    // The category in progress reports what it did; the next one is not touched.
    EXPECT_EQ(results[0].files_removed, 10u);
    // Ten files of 2 bytes each, which leaves 600 - 10 = 590. The files never reached do not count
    // as skipped.
    EXPECT_EQ(results[0].bytes_freed, 20u);
    EXPECT_EQ(results[0].files_skipped, 0u);
    EXPECT_TRUE(results[0].cancelled);
    EXPECT_EQ(count_files(s / "temp"), 590u);
    // Comparing the dumped text pins the order of the keys as well as their values.
    EXPECT_EQ(Json(results[1]).dump(),
              R"({"category_id":"spotify","bytes_freed":0,"files_removed":0,"files_skipped":0,)"
              R"("skipped":{"in_use":0,"no_trash":0,"denied":0,"changed":0},)"
              R"("moved_to_trash":false,"cancelled":true,"walk_errors":{},"freed_on_disk":0})");
    EXPECT_TRUE(fs::exists(spotify));
    // A stopped delete removes no emptied folders either.
    for (int d = 0; d < 7; ++d) EXPECT_TRUE(fs::is_directory(s / "temp" / ("d" + std::to_string(d))));
}

TEST(CleanControl, StoppedAtACategorysEndKeepsItsResultAndTouchesNoMore) {
    for (Removal removal : {Removal::Delete, Removal::ToTrash}) {
        Scratch s;
        ScratchMachine m(s);
        // In ToTrash mode the files really land in the trash, which may hold those of earlier
        // runs, so their names carry the scratch folder's own.
        std::string unique = utf8(s.path().filename());
        std::uint64_t on_disk = 0;
        for (int i = 0; i < 5; ++i) {
            fs::path file = s.file("temp/" + unique + "-" + std::to_string(i), 3);
            old(file);
            // Summed up before the clean, while the listing still shows the files.
            on_disk += listed_allocation(file);
        }
        fs::path spotify = s.file("local/spotify/Data/" + unique + "-cached.bin", 9);
        std::atomic<bool> stop{false};
        std::vector<clean::CleanProgress> events;
        clean::CleanControl control;
        control.cancel = &stop;
        control.progress = [&](const clean::CleanProgress& p) {
            events.push_back(p);
            // Raises the flag from within the callback once all 5 temp files are done, so the run
            // has to notice it before it starts on spotify.
            if (p.category_id == "temp" && p.files_total == 5 && p.files_done == 5) stop = true;
        };
        auto outcome = clean::run_clean({"temp", "spotify"}, removal, m.machine(),
                                        platform::system_remover, {}, control);
        auto results = std::get<std::vector<clean::CleanResult>>(outcome);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].files_removed, 5u);
        EXPECT_EQ(results[0].bytes_freed, 15u);
        EXPECT_TRUE(results[1].cancelled);
        EXPECT_EQ(results[1].files_removed, 0u);
        EXPECT_TRUE(fs::exists(spotify));
        // The last event must belong to temp, which also shows that the untouched spotify sent
        // none after the stop.
        ASSERT_FALSE(events.empty());
        // The category's last event gives its final figures.
        EXPECT_EQ(Json(events.back()).dump(),
                  R"({"category_id":"temp","files_done":5,"files_total":5,"bytes_done":15,)"
                  R"("freed_on_disk":)" + std::to_string(on_disk) + "}");
        for (const auto& e : events) EXPECT_LE(e.files_done, e.files_total);
    }
}

TEST(CleanControl, EveryCategoryEndsWithItsFinalFigures) {
    Scratch s;
    ScratchMachine m(s);
    for (int i = 0; i < 40; ++i) old(s.file("temp/f" + std::to_string(i), 4));
    s.file("local/spotify/Data/a.bin", 6);
    std::map<std::string, clean::CleanProgress> last;
    std::vector<std::string> order;
    clean::CleanControl control;
    control.progress = [&](const clean::CleanProgress& p) {
        // Repeated events of one category collapse into one entry, but a category that reports
        // again after another has begun would be listed twice and fail the comparison. Chrome has
        // no files here and must still send an event to be listed.
        if (order.empty() || order.back() != p.category_id) order.push_back(p.category_id);
        last[p.category_id] = p;
    };
    auto outcome = clean::run_clean({"temp", "spotify", "chrome"}, Removal::Delete, m.machine(),
                                    platform::system_remover, {}, control);
    auto results = std::get<std::vector<clean::CleanResult>>(outcome);
    EXPECT_EQ(order, (std::vector<std::string>{"temp", "spotify", "chrome"}));
    for (const auto& r : results) {
        EXPECT_FALSE(r.cancelled);
        // Progress counts skipped files as done, so the final figure is the sum of both and equals
        // the total.
        EXPECT_EQ(last[r.category_id].files_done, r.files_removed + r.files_skipped);
        EXPECT_EQ(last[r.category_id].files_total, r.files_removed + r.files_skipped);
        EXPECT_EQ(last[r.category_id].bytes_done, r.bytes_freed);
    }
    // 40 files of 4 bytes each.
    EXPECT_EQ(last["temp"].bytes_done, 160u);
    EXPECT_EQ(last["spotify"].bytes_done, 6u);
}

}  // namespace
}  // namespace klarix
