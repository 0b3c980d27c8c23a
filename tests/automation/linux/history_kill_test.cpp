// A process killed while it writes the history leaves every record whole or absent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "history/history.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using namespace klarix::test;

// Large enough that one write takes many pages, so that a kill can land inside it.
history::Record big_record(std::uint64_t serial) {
    history::Record r;
    r.time = 1781524800;
    r.trigger = history::Trigger::Automatic;
    r.reason = "scheduled";
    for (std::uint64_t i = 0; i < 1500; ++i)
        r.categories.push_back({"category_" + std::to_string(i),
                                std::string(40, 'n'),
                                serial,
                                i,
                                false,
                                {{"in_use", 1}}});
    return r;
}

bool whole(const history::Record& r) {
    if (r.categories.size() != 1500) return false;
    for (std::uint64_t i = 0; i < r.categories.size(); ++i)
        if (r.categories[i].bytes != i || r.categories[i].files != r.categories[0].files)
            return false;
    return true;
}

TEST(HistoryKill, AKilledWriterLeavesRecordsWholeOrAbsent) {
    Scratch s;
    // A clock of its own: records of that moment are never old enough to be summarised.
    history::Journal journal(s.path(), [] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(1781524800));
    });
    std::uint64_t written_before = 0;
    for (int round = 0; round < 4; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (std::uint64_t serial = 0;; ++serial) journal.append(big_record(serial));
            _exit(0);
        }
        // Kill it at a different moment of a write each round, once it has written something.
        const auto size_before = fs::exists(journal.file()) ? fs::file_size(journal.file()) : 0;
        while (!fs::exists(journal.file()) || fs::file_size(journal.file()) <= size_before)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(137 * round));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        auto contents = journal.read();
        ASSERT_GE(contents.records.size(), written_before);
        for (const auto& record : contents.records) ASSERT_TRUE(whole(record));
        written_before = contents.records.size();
    }
    // The next writer after all those kills still adds a record that reads back whole.
    ASSERT_EQ(journal.append(big_record(99)), "");
    auto contents = journal.read();
    ASSERT_EQ(contents.records.size(), written_before + 1);
    EXPECT_EQ(contents.records.back().categories[0].files, 99u);
    for (const auto& record : contents.records) EXPECT_TRUE(whole(record));
}

}  // namespace
}  // namespace klarix
