#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process.hpp"
#include "system/system_support.hpp"

#ifdef _WIN32
extern char** _environ;
#else
extern char** environ;
#endif

namespace klarix {
namespace {

using test::SystemFixture;
namespace fs = std::filesystem;

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
#ifdef _WIN32
    char** entries = _environ;
#else
    char** entries = environ;
#endif
    std::vector<std::string> environment;
    for (char** entry = entries; entry != nullptr && *entry != nullptr; ++entry) {
        std::string text(*entry);
        if (text.starts_with("KLARIX_SYSTEM_PREFIX=") || text.starts_with("PKEXEC_UID=")) continue;
        environment.push_back(text);
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

// The item whose files both systems' tests plant the same way: a crash report.
struct Sample {
    std::string id;
    fs::path file;
    fs::path beside;
};

Sample sample(const SystemFixture& f) {
    if (platform::folder_layout() == platform::FolderLayout::Windows)
        return {"error_reports", f.program_data() / "Microsoft/Windows/WER/ReportQueue/q/Report.wer",
                f.program_data() / "Microsoft/Windows/WER/keep.txt"};
    return {"crash_reports", f.root() / "var/crash/app.crash", f.root() / "var/keep.txt"};
}

// The tests' build of the program works on the prefix it is given: it answers a JSON list with
// one record per line, and cleans the item there and nothing beside it.
TEST(SystemProgram, TheFixtureBuildCleansItsPrefix) {
    SystemFixture f;
    Sample s = sample(f);
    f.scratch.file(fs::relative(s.file, f.scratch.path()), 40);
    f.scratch.file(fs::relative(s.beside, f.scratch.path()), 4);
    auto env = environment_with({"KLARIX_SYSTEM_PREFIX=" + f.root().string()});
    const fs::path program = fs::absolute(KLARIX_SYSTEM_FIXTURE_PATH);

    std::vector<std::string> lines;
    auto scan = platform::run_program(program, {"scan"}, env,
                                      [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->exit_code, 0) << scan->err;
    Json items = Json::parse(scan->out);
    ASSERT_TRUE(items.is_array());
    EXPECT_EQ(items.size(), system::items(platform::folder_layout()).size());
    EXPECT_EQ(lines.size(), items.size() + 2);  // "[", one line per item, "]"
    for (const auto& item : items)
        if (item["id"] == s.id) {
            EXPECT_EQ(item["bytes"], 40);
        }

    auto clean = platform::run_program(program, {"clean", s.id}, env);
    ASSERT_TRUE(clean);
    EXPECT_EQ(clean->exit_code, 0) << clean->err;
    Json cleaned = Json::parse(clean->out);
    ASSERT_EQ(cleaned.size(), 1u);
    EXPECT_EQ(cleaned[0]["id"], s.id);
    EXPECT_EQ(cleaned[0]["bytes_freed"], 40);
    EXPECT_EQ(cleaned[0]["files_removed"], 1);
    EXPECT_FALSE(fs::exists(s.file));
    EXPECT_TRUE(fs::exists(s.beside));
}

#ifndef _WIN32
// A run through pkexec never takes a prefix, whatever reached its environment; the shipped
// program takes none at all and works on the system's own folders.
TEST(SystemProgram, APrefixIsRefusedUnderPkexecAndIgnoredByTheShippedProgram) {
    SystemFixture f;
    Sample s = sample(f);
    f.scratch.file(fs::relative(s.file, f.scratch.path()), 40961);
    auto env = environment_with({"KLARIX_SYSTEM_PREFIX=" + f.root().string(), "PKEXEC_UID=1000"});
    auto run = platform::run_program(fs::absolute(KLARIX_SYSTEM_FIXTURE_PATH), {"clean", s.id}, env);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, 2);
    EXPECT_EQ(run->out, "");
    EXPECT_TRUE(fs::exists(s.file));

    // The shipped program is only asked to measure: it must not have looked at the prefix.
    auto shipped = platform::run_program(fs::absolute(KLARIX_SYSTEM_PATH), {"scan"},
                                         environment_with({"KLARIX_SYSTEM_PREFIX=" + f.root().string()}));
    ASSERT_TRUE(shipped);
    EXPECT_EQ(shipped->exit_code, 0) << shipped->err;
    EXPECT_EQ(shipped->out.find(f.root().string()), std::string::npos);
    for (const auto& item : Json::parse(shipped->out))
        if (item["id"] == s.id) {
            EXPECT_NE(item["bytes"], 40961);
        }
}
#endif

}  // namespace
}  // namespace klarix
