/*
 * Starts shell commands through start_in_interpreter and checks that the text arrives unchanged,
 * that the call returns before the command ends, and that the exit code is reported. Results
 * arrive later, so the tests poll with wait_for. child_states reads /proc to show that finished
 * shells are reaped.
 */
#include "platform/launch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <mutex>
#include <optional>
#include <functional>
#include <sstream>
#include <thread>

#include "support/scratch.hpp"

namespace klarix::platform {
namespace {
namespace fs = std::filesystem;

// The states of this process's children, as the kernel lists them ("Z" for a zombie).
std::vector<std::string> child_states() {
    std::vector<std::string> states;
    // The kernel lists children under the thread that started them, so the threads are walked one
    // by one.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        pid_t pid = 0;
        while (children >> pid) {
            // A child may be gone by now; the line then stays empty and is skipped below.
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            // The line reads like "12 (sh) Z 1". The name may itself contain spaces or
            // parentheses, so the last ")" is the marker, and the state stands two characters
            // after it.
            auto close = line.rfind(')');
            if (close != line.npos && close + 2 < line.size())
                states.push_back(line.substr(close + 2, 1));
        }
    }
    return states;
}

bool wait_for(const std::function<bool()>& done) {
    // 400 rounds of 25 ms give about ten seconds, with one more check after the last sleep.
    for (int i = 0; i < 400; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return done();
}

TEST(Uninstall, RunsTheTextInTheShellAndLeavesNoZombie) {
    ASSERT_TRUE(fs::exists(fs::path("/proc/self/task") / std::to_string(getpid()) / "children"))
        << "the kernel must list children for this test to see zombies";
    test::Scratch scratch;
    fs::path marker = scratch / "ran.txt";
    // Quotes, a pipe and a variable: the text reaches the shell as one string, as written.
    std::string text = "printf '%s|%s' \"$0\" 'a b' | cat > '" + marker.string() + "'";
    auto launch = start_in_interpreter(text);
    ASSERT_TRUE(launch.started()) << launch.error;
    // The redirection creates the file before cat writes to it, so existence alone could mean
    // reading it empty.
    ASSERT_TRUE(wait_for([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }));
    std::ifstream in(marker);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "/bin/sh|a b");
    EXPECT_TRUE(wait_for([] { return child_states().empty(); })) << "the finished shell is reaped";
}

TEST(Uninstall, ReturnsWithoutWaitingForTheCommand) {
    test::Scratch scratch;
    fs::path gate = scratch / "gate";
    fs::path marker = scratch / "done.txt";
    // Opening a FIFO for reading blocks until a writer opens it, which keeps cat, and the touch
    // after it, waiting.
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    // The shell blocks until this test opens the gate, so the call can only have returned
    // without waiting for the command.
    auto launch = start_in_interpreter("cat '" + gate.string() + "' >/dev/null; touch '" +
                                       marker.string() + "'");
    ASSERT_TRUE(launch.started()) << launch.error;
    EXPECT_FALSE(fs::exists(marker));
    { std::ofstream open_gate(gate); }
    EXPECT_TRUE(wait_for([&] { return fs::exists(marker); }));
    EXPECT_TRUE(wait_for([] { return child_states().empty(); }));
}

TEST(Uninstall, ReportsHowTheCommandEnded) {
    struct Case {
        std::string text;
        int exit_code;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"klarix-test-no-such-uninstaller --remove", 127},  // the shell's "not found"
        {"kill -TERM $$", 128 + SIGTERM},
    };
    // A shell killed by a signal is reported as 128 plus its number: SIGTERM is 15, so 143.
    for (const auto& c : cases) {
        std::mutex lock;
        std::optional<int> ended;
        // The callback can run on another thread, so ended is written and read under the lock.
        auto launch = start_in_interpreter(c.text + " 2>/dev/null", [&](int code) {
            std::lock_guard guard(lock);
            ended = code;
        });
        ASSERT_TRUE(launch.started()) << launch.error;
        ASSERT_TRUE(wait_for([&] {
            std::lock_guard guard(lock);
            return ended.has_value();
        })) << c.text;
        std::lock_guard guard(lock);
        EXPECT_EQ(*ended, c.exit_code) << c.text;
    }
}

}  // namespace
}  // namespace klarix::platform
