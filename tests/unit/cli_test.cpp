/*
 * Runs the command line inside the test process, with string streams in place of the console, and
 * checks the exit status together with the text on each stream. Every test goes through run_cli.
 * Status 0 goes with a successful reply, 1 with an error reply on the output stream, and 2 with
 * arguments that cannot be used, which are explained on the error stream.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/cli.hpp"

namespace klarix {
namespace {

struct Run {
    int status;
    std::string out;
    std::string err;
};

Run run_cli(std::vector<std::string> args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    int status = cli::run(args, in, out, err);
    return {status, out.str(), err.str()};
}

TEST(Cli, RepliesAndExitStatus) {
    auto info = run_cli({"app_info"});
    EXPECT_EQ(info.status, 0);
    EXPECT_TRUE(info.out.starts_with(R"({"version":"0.1.0","platform":")"));
    EXPECT_TRUE(info.out.ends_with("\"}\n"));

    auto unknown = run_cli({"App_info"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "\"Command App_info not found\"\n");

    // The "-" takes the JSON arguments from the input stream. The member x is not an argument of
    // app_info and is ignored, so the reply equals the first one.
    auto from_stdin = run_cli({"app_info", "-"}, R"({"x":[1,2,3]})");
    EXPECT_EQ(from_stdin.status, 0);
    EXPECT_EQ(from_stdin.out, info.out);
}

TEST(Cli, UsageErrors) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"app_info", "[1]"}, {"app_info", "{"}, {"app_info", "-"}, {"a", "{}", "x"}}) {
        auto run = run_cli(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("usage: klarix-cli"), std::string::npos);
    }
}

TEST(Cli, ArgumentsThatAreNotJsonSayWhy) {
    // The text {"x":" takes six bytes, so the bad byte 0xFF is the seventh, which is the column
    // the message must name.
    auto bad_text = run_cli({"app_info", "{\"x\":\"\xff\"}"});
    EXPECT_EQ(bad_text.status, 2);
    EXPECT_TRUE(bad_text.err.starts_with(
        "klarix-cli: the arguments are not valid UTF-8 JSON: parse error at line 1, column 7"))
        << bad_text.err;
    EXPECT_NE(bad_text.err.find("ill-formed UTF-8 byte"), std::string::npos);
    auto not_object = run_cli({"app_info", "[1]"});
    EXPECT_TRUE(not_object.err.starts_with("klarix-cli: the arguments must be one JSON object\n"));
}

}  // namespace
}  // namespace klarix
