// klarix-cli's subcommands on a scratch home: --dry-run changes nothing, --json parses, deleting
// for good needs a yes, exit statuses as documented, and two automatic runs started together
// clean once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "cleaner/linux/environment_guard.hpp"
#include "cli/cli.hpp"
#include "core/json.hpp"
#include "history/history.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using namespace klarix::test;

struct Run {
    int status;
    std::string out;
    std::string err;
};

Run run_cli(std::vector<std::string> args, const std::string& input = "",
            cli::Terminal terminal = {}) {
    std::istringstream in(input);
    std::ostringstream out, err;
    int status = cli::run(args, in, out, err, terminal);
    return {status, out.str(), err.str()};
}

// Every file below a folder with its size and time: what "changes nothing" is checked against.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> snapshot(
    const fs::path& root) {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        auto key = fs::relative(e.path(), root).generic_string();
        files[key] = {e.is_regular_file() ? e.file_size() : 0, e.last_write_time()};
    }
    return files;
}

class CliHome : public ::testing::Test {
  protected:
    void SetUp() override {
        env.set("HOME", utf8(s.folder("home")));
        env.set("XDG_CONFIG_HOME", utf8(s.folder("config")));
        env.set("XDG_CACHE_HOME", utf8(s.folder("cache")));
        env.set("XDG_DATA_HOME", utf8(s.folder("data")));
        env.set("TMPDIR", utf8(s.folder("tmp")));
        // No user manager and no notification service can be reached from the tests.
        env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/klarix-test-bus");
        s.file("cache/thumbnails/normal/a.png", 3000);
        s.file("cache/thumbnails/large/b.png", 1000);
        s.file("tmp/old.tmp", 500);
        set_age(s / "tmp/old.tmp", std::chrono::hours(48));
        s.file("home/Downloads/old.iso", 9000);
        set_age(s / "home/Downloads/old.iso", std::chrono::hours(24 * 90));
    }
    Scratch s;
    EnvironmentGuard env;
};

TEST_F(CliHome, DryRunChangesNothingAndTellsWhatWouldGo) {
    const auto before = snapshot(s.path());
    auto text = run_cli({"clean", "thumbnails", "temp", "--delete", "--dry-run"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out,
              "would clean thumbnails: 2 files, 3.9 KB\n"
              "would clean temp: 1 files, 500 B\n"
              "would clean in total 3 files, 4.4 KB for good; nothing was changed\n");
    auto json = run_cli({"clean", "--dry-run", "--json"});
    EXPECT_EQ(json.status, 0);
    Json parsed = Json::parse(json.out);
    ASSERT_TRUE(parsed.is_array());
    // Without ids: the ticked categories, never Old Downloads (not ticked by default).
    for (const auto& item : parsed) EXPECT_NE(item["category_id"], "downloads");
    EXPECT_EQ(snapshot(s.path()), before);

    auto nothing = run_cli({"clean", "firefox", "--dry-run"});
    EXPECT_EQ(nothing.status, 3);
}

TEST_F(CliHome, DeletingForGoodNeedsAYes) {
    const auto before = snapshot(s.path());
    // Not a terminal and no --yes: refused, nothing touched.
    auto refused = run_cli({"clean", "thumbnails", "--delete"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("add --yes"), std::string::npos);
    // On a terminal the question is asked; anything but yes keeps the files.
    auto declined = run_cli({"clean", "thumbnails", "--delete"}, "n\n", {true, true});
    EXPECT_EQ(declined.status, 1);
    EXPECT_NE(declined.err.find("for good? This cannot be undone. [y/N]"), std::string::npos);
    EXPECT_EQ(snapshot(s.path()), before);

    auto confirmed = run_cli({"clean", "thumbnails", "--delete"}, "y\n", {true, false});
    EXPECT_EQ(confirmed.status, 0) << confirmed.err;
    EXPECT_FALSE(fs::exists(s / "cache/thumbnails/normal/a.png"));
    EXPECT_NE(confirmed.out.find("Deleted 2 files (3.9 KB) for good."), std::string::npos);
    // Nothing left: exit 3.
    EXPECT_EQ(run_cli({"clean", "thumbnails", "--delete", "--yes"}).status, 3);
}

TEST_F(CliHome, JsonOfEverySubcommandParses) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"scan", "--json"},
                                                                  {"list", "--json"},
                                                                  {"clean", "temp", "--json"},
                                                                  {"history", "--json"},
                                                                  {"undo", "--json"},
                                                                  {"auto", "status", "--json"},
                                                                  {"auto", "run", "--json"}}) {
        auto run = run_cli(args);
        EXPECT_LE(run.status, 3) << args[0];
        EXPECT_NE(run.status, 2) << args[0] << run.err;
        Json parsed = Json::parse(run.out, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << args[0] << ": " << run.out;
    }
    Json list = Json::parse(run_cli({"list", "--json"}).out);
    std::map<std::string, bool> safe;
    for (const auto& item : list) safe[item["id"]] = item["safe_unattended"];
    EXPECT_TRUE(safe.at("temp"));
    EXPECT_TRUE(safe.at("thumbnails"));
    EXPECT_FALSE(safe.at("downloads"));
    EXPECT_FALSE(safe.at("trash"));
    EXPECT_FALSE(safe.at("crash_dumps"));
}

// A clean to the Trash from the command line is undone by `undo`, and both are in the history.
TEST_F(CliHome, CleanToTheTrashUndoAndHistory) {
    auto cleaned = run_cli({"clean", "thumbnails", "--json"});
    ASSERT_EQ(cleaned.status, 0) << cleaned.err;
    Json results = Json::parse(cleaned.out);
    EXPECT_EQ(results[0]["files_removed"], 2);
    EXPECT_EQ(results[0]["moved_to_trash"], true);
    EXPECT_FALSE(fs::exists(s / "cache/thumbnails/normal/a.png"));

    auto undone = run_cli({"undo"});
    EXPECT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(undone.out, "Put back 2 files.\n");
    EXPECT_TRUE(fs::exists(s / "cache/thumbnails/normal/a.png"));
    EXPECT_EQ(run_cli({"undo"}).status, 3);

    auto history = Json::parse(run_cli({"history", "--json"}).out);
    // The undo is recorded too, newest first, and taken off the totals.
    ASSERT_EQ(history["records"].size(), 2u);
    EXPECT_EQ(history["records"][0]["trigger"], "undo");
    EXPECT_EQ(history["records"][0]["files"], 2);
    EXPECT_EQ(history["records"][0]["bytes"], history["records"][1]["bytes"]);
    EXPECT_EQ(history["records"][1]["trigger"], "manual");
    EXPECT_EQ(history["records"][1]["categories"][0]["to_trash"], true);
    EXPECT_EQ(history["runs"], 1);
    EXPECT_EQ(history["bytes"], 0);
    EXPECT_EQ(history["tally"]["restored_files"], 2);
    auto text = run_cli({"history"});
    EXPECT_NE(text.out.find("manual"), std::string::npos);
    EXPECT_NE(text.out.find("-3.9 KB"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("In total 0 B in 1 cleans."), std::string::npos) << text.out;
}

TEST_F(CliHome, AutoRunIsQuietWhenThereIsNothingToDo) {
    auto first = run_cli({"auto", "run"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "Freed 4.4 KB in 3 files.\n");
    EXPECT_TRUE(fs::exists(s / "home/Downloads/old.iso"));
    auto second = run_cli({"auto", "run"});
    EXPECT_EQ(second.status, 3);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");
    // The timer's runs do nothing while automatic cleaning is off.
    for (const char* occasion : {"--scheduled", "--if-low-space", "--if-due"}) {
        auto timer = run_cli({"auto", "run", occasion});
        EXPECT_EQ(timer.status, 3) << occasion;
        EXPECT_EQ(timer.out + timer.err, "") << occasion;
    }
}

// Here no user manager answers: turning it on says so, leaves nothing written and exits 1; the
// login check then stands in, and off takes it away.
TEST_F(CliHome, AutoOnWithoutAUserManagerThenWithTheLoginCheck) {
    const auto before = snapshot(s / "config");
    auto on = run_cli({"auto", "on", "--daily", "--below", "15%"});
    EXPECT_EQ(on.status, 1);
    EXPECT_NE(on.out.find("No systemd user manager answers here"), std::string::npos) << on.out;
    EXPECT_NE(on.out.find("auto on --login-check"), std::string::npos);
    EXPECT_FALSE(fs::exists(s / "config/systemd/user/klarix-auto.timer"));

    auto status = Json::parse(run_cli({"auto", "status", "--json"}).out);
    EXPECT_EQ(status["settings"]["enabled"], true);
    EXPECT_EQ(status["settings"]["schedule"], "daily");
    EXPECT_EQ(status["settings"]["low_space_below"], Json({{"percent", 15}}));
    EXPECT_EQ(status["schedule"]["scheduler"], "none");

    auto login = run_cli({"auto", "on", "--login-check"});
    EXPECT_EQ(login.status, 0) << login.out << login.err;
    EXPECT_TRUE(fs::exists(s / "config/autostart/klarix-auto.desktop"));
    auto off = run_cli({"auto", "off"});
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.out, "Automatic cleaning is off.\n");
    EXPECT_FALSE(fs::exists(s / "config/autostart/klarix-auto.desktop"));
    // Only the settings file is new.
    auto after = snapshot(s / "config");
    after.erase("klarix/settings.json");
    after.erase("klarix");
    after.erase("autostart");
    EXPECT_EQ(after, before);
}

// Two automatic runs started at the same moment: one cleans, the other stands aside (already
// running) or, if it came after, finds nothing; the history holds one run.
TEST_F(CliHome, TwoRunsStartedTogetherCleanOnce) {
    for (int i = 0; i < 2000; ++i) s.file("cache/thumbnails/normal/" + std::to_string(i), 10);
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // What each says is not looked at; the exit status and the history are.
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            execl(KLARIX_CLI_PATH, KLARIX_CLI_PATH, "auto", "run", static_cast<char*>(nullptr));
            _exit(127);
        }
        children.push_back(child);
    }
    std::vector<int> codes;
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        codes.push_back(WEXITSTATUS(status));
    }
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<int>{0, 3}));
    auto contents = history::Journal(s / "config/klarix").read();
    ASSERT_EQ(contents.records.size(), 1u);
    EXPECT_EQ(contents.records[0].files(), 2003u);
}

}  // namespace
}  // namespace klarix
