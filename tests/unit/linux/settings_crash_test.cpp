#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "commands/handler.hpp"
#include "commands/settings.hpp"
#include "platform/app_files.hpp"
#include "support/scratch.hpp"
#include "support/command_call.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using namespace klarix::test;

// A process killed after the new settings are written but before they are renamed into place
// leaves the old file whole, and the next start reads it as it was.
TEST(SettingsCrash, KilledBetweenWriteAndRenameLeavesTheOldFile) {
    Scratch s;
    auto store = settings::Store([&]() -> std::optional<fs::path> { return s.path(); });
    Json old_settings = settings::defaults();
    old_settings["keep"].push_back(utf8(s / "old"));
    ASSERT_EQ(store.save(old_settings), "");
    const std::string before = read_all(s / "settings.json");

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        Json new_settings = settings::defaults();
        new_settings["keep"].push_back(utf8(s / "new"));
        platform::replace_whole_file(s / "settings.json", new_settings.dump(), [&] {
            char byte = 1;
            (void)!write(ready[1], &byte, 1);
            for (;;) pause();
        });
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    // The half-done save is there under its own name, the settings file is the old one.
    EXPECT_TRUE(fs::exists(s / ("settings.json.new-" + std::to_string(child))));
    EXPECT_EQ(read_all(s / "settings.json"), before);
    auto restarted = settings::Store([&]() -> std::optional<fs::path> { return s.path(); });
    auto reply = restarted.reply();
    EXPECT_FALSE(reply.notice.has_value());
    EXPECT_EQ(reply.settings["keep"], old_settings["keep"]);
}

// A handler of its own for each call: a restart of the window in between.
Reply call(const std::string& name, const Json& args) { return test::call_command(name, args); }

// The commands read and write the file in the user's config folder, and a new command table
// sees what the last one saved.
TEST(SettingsCommands, RememberedAcrossARestart) {
    Scratch s;
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    std::optional<std::string> saved_env;
    if (previous) saved_env = previous;
    ::setenv("XDG_CONFIG_HOME", (s / "config").c_str(), 1);

    Json settings = settings::defaults();
    settings["keep"].push_back(utf8(s / "keep-this"));
    settings["unselected"].push_back("downloads");
    Reply set = call("settings_set", Json{{"settings", settings}});
    ASSERT_TRUE(set.ok) << set.value;
    EXPECT_TRUE(fs::exists(s / "config" / "klarix" / "settings.json"));
    Reply get = call("settings_get", Json::object());
    ASSERT_TRUE(get.ok);
    EXPECT_EQ(get.value["settings"], settings);
    EXPECT_TRUE(get.value["notice"].is_null());
    Json bad = Json::object();
    bad["keep"] = "x";
    Reply refused = call("settings_set", Json{{"settings", bad}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, Json("The settings member `keep` must be a list of paths."));

    if (saved_env)
        ::setenv("XDG_CONFIG_HOME", saved_env->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace klarix
