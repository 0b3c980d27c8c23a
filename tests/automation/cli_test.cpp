// klarix-cli's subcommands as a script sees them: every one has --help, usage errors exit 2, and
// the COMMAND JSON form is untouched beside them.
#include "cli/cli.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace klarix {
namespace {

// Runs klarix-cli's entry point in process and judges it by what a script can observe: exit
// status, standard output and standard error. run_cli passes an argument list to cli::run with
// string streams in place of the console, and the tests check the Run that comes back. Help and
// command answers are expected on out, usage errors on err with out left empty.
struct Run {
    int status;
    std::string out;
    std::string err;
};

// args holds no program name, so an empty list is a call without arguments. The input is empty
// too: a read from it meets the end at once instead of waiting for someone to type.
Run run_cli(std::vector<std::string> args) {
    std::istringstream in;
    std::ostringstream out, err;
    int status = cli::run(args, in, out, err);
    return {status, out.str(), err.str()};
}

TEST(CliSubcommands, EveryOneHasItsHelp) {
    for (const char* name : {"scan", "list", "clean", "undo", "history", "auto"}) {
        for (const char* flag : {"--help", "-h"}) {
            auto run = run_cli({name, flag});
            EXPECT_EQ(run.status, 0) << name;
            // The usage line has to carry the subcommand's own name, so the general help answering
            // in its place would fail here.
            EXPECT_TRUE(run.out.starts_with(std::string("usage: klarix-cli ") + name)) << run.out;
            EXPECT_NE(run.out.find("Exit status:"), std::string::npos) << name;
            EXPECT_EQ(run.err, "") << name;
        }
    }
    for (const char* general : {"--help", "-h", "help"}) {
        auto run = run_cli({general});
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.out.starts_with("usage: klarix-cli SUBCOMMAND [OPTIONS]\n"));
        EXPECT_NE(run.out.find("COMMAND runs one Klarix command"), std::string::npos);
    }
    // Help comes before anything else is looked at, wherever it stands.
    EXPECT_EQ(run_cli({"clean", "no_such_category", "--help"}).status, 0);
}

TEST(CliSubcommands, BadUsageExitsTwoAndSaysWhy) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // `says` is looked for as a substring, so an entry may hold just the telling part of a
    // message, as "choose one of" does. TEMP is refused although temp is a category: ids are
    // matched with their case.
    const Case cases[] = {
        {{"scan", "--fast"}, "unknown option --fast"},
        {{"scan", "extra"}, "scan takes no arguments"},
        {{"list", "extra"}, "list takes no arguments"},
        {{"clean", "--trash", "--delete"}, "--trash and --delete exclude each other"},
        {{"clean", "--dry-run", "no_such_category"}, "no category has the id no_such_category"},
        {{"clean", "TEMP", "--dry-run"}, "no category has the id TEMP"},
        {{"undo", "now"}, "undo takes no arguments"},
        {{"history", "--limit"}, "--limit needs a value"},
        {{"history", "--limit", "ten"}, "--limit needs a whole number"},
        {{"auto"}, "auto needs one of status, on, off, run"},
        {{"auto", "sideways"}, "unknown auto action sideways"},
        {{"auto", "status", "--daily"}, "--daily does not go with auto status"},
        {{"auto", "run", "--weekly"}, "--weekly does not go with auto run"},
        {{"auto", "run", "--scheduled", "--if-due"}, "choose one of"},
        {{"auto", "on", "--below", "lots"}, "--below needs a size"},
        {{"auto", "on", "--below", "100%"}, "--below needs a size"},
        {{"auto", "on", "--daily", "--weekly"}, "choose one schedule"},
        {{"auto", "on", "--trash-expiry", "0"}, "--trash-expiry needs a number of days"},
        {{"auto", "on", "--no-schedule", "--no-low-space"}, "needs a schedule or a free-space"},
    };
    for (const auto& c : cases) {
        auto run = run_cli(c.args);
        // The case {"auto"} has a single argument, so the label reads args[1] only after checking
        // the size.
        EXPECT_EQ(run.status, 2) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_TRUE(run.err.starts_with("klarix-cli: ")) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("usage: klarix-cli"), std::string::npos);
        EXPECT_EQ(run.out, "");
    }
}

// The subcommands' names are words; command names are snake_case, and both forms keep working.
TEST(CliSubcommands, TheCommandFormStaysAsItWas) {
    auto info = run_cli({"app_info"});
    EXPECT_EQ(info.status, 0);
    EXPECT_TRUE(info.out.starts_with(R"({"version":")"));
    // scan_everything begins with a subcommand's name and must still be taken as a command, so
    // names have to match whole. An unknown command answers on out, as a JSON string with status
    // 1; a usage error is status 2 with its text on err.
    auto unknown = run_cli({"scan_everything"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "\"Command scan_everything not found\"\n");
    auto usage = run_cli({});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("klarix-cli --help lists the subcommands"), std::string::npos);
}

}  // namespace
}  // namespace klarix
