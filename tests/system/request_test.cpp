/*
 * Checks the request path of the system program from both ends. The parser is called directly with
 * both layouts' item tables, then the built program is started with the same bad arguments to show
 * that it refuses them too. On the launching side, run_elevated_request gets a fake runner in
 * place of real elevation, so each outcome can be played without asking for permission. The
 * refusal list is shared by the parser and program tests, so a row added there reaches both,
 * unless the program test filters it out.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/process.hpp"
#include "system/launcher.hpp"
#include "system/program.hpp"

namespace klarix {
namespace {

using platform::FolderLayout;
namespace fs = std::filesystem;

std::vector<std::string> ten_thousand(const std::string& id) { return std::vector<std::string>(10000, id); }

// Takes its list by value, so putting the action in front leaves the caller's ids unchanged; later
// comparisons rely on that.
std::vector<std::string> clean_of(std::vector<std::string> ids) {
    ids.insert(ids.begin(), "clean");
    return ids;
}

// Everything that is not `scan` or `clean` with known ids, each once, is refused, on both
// systems' tables.
struct Refusal {
    // Names the case in a failure's trace; it is not passed to the parser.
    const char* what;
    std::vector<std::string> args;
};

std::vector<Refusal> refusals(FolderLayout layout) {
    // A real id from the layout's own table, so rows such as "../" + known or known + "/x" differ
    // from a valid request only in the part under test.
    const std::string known(system::items(layout).front().id);
    return {
        {"nothing", {}},
        {"an empty request", {""}},
        {"an unknown request", {"remove"}},
        {"a request in other letters", {"Scan"}},
        {"an option", {"--help"}},
        {"scan with an argument", {"scan", known}},
        {"clean without ids", {"clean"}},
        {"an absolute path", {"clean", "/var/tmp"}},
        {"a Windows path", {"clean", "C:\\Windows\\Temp"}},
        {"a parent reference", {"clean", ".."}},
        {"an id behind a parent reference", {"clean", "../" + known}},
        {"an id with a separator", {"clean", known + "/x"}},
        {"an option among ids", {"clean", known, "--force"}},
        {"an option as id", {"clean", "-rf"}},
        {"an empty id", {"clean", ""}},
        {"an id with a shell's separator", {"clean", known + ";rm"}},
        {"an id in other letters", {"clean", "CORE_DUMPS"}},
        {"an id with a line end", {"clean", known + "\n"}},
        {"an id twice", {"clean", known, known}},
        {"ten thousand ids", clean_of(ten_thousand(known))},
        {"scan then clean", {"scan", "clean", known}},
        {"an id of the other system", {"clean", layout == FolderLayout::Windows ? "journal" : "windows_temp"}},
    };
}

TEST(SystemRequest, RefusesEverythingButKnownIds) {
    for (auto layout : {FolderLayout::Freedesktop, FolderLayout::Windows}) {
        for (const auto& refusal : refusals(layout)) {
            SCOPED_TRACE(refusal.what);
            auto parsed = system::parse_request(refusal.args, layout);
            // The parser returns either a Request or a string, and the string is the reason for
            // refusing.
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
            EXPECT_FALSE(std::get<std::string>(parsed).empty());
        }
    }
}

TEST(SystemRequest, TakesScanAndEveryKnownIdOnceInTheOrderGiven) {
    for (auto layout : {FolderLayout::Freedesktop, FolderLayout::Windows}) {
        auto scan = system::parse_request({"scan"}, layout);
        ASSERT_TRUE(std::holds_alternative<system::Request>(scan));
        EXPECT_EQ(std::get<system::Request>(scan).action, system::Action::Scan);

        std::vector<std::string> ids;
        // Inserting at the front reverses the table's order. The comparison below would therefore
        // fail if the parser sorted the ids back into table order instead of keeping the caller's.
        for (const auto& item : system::items(layout)) ids.insert(ids.begin(), std::string(item.id));
        auto clean = system::parse_request(clean_of(ids), layout);
        ASSERT_TRUE(std::holds_alternative<system::Request>(clean));
        EXPECT_EQ(std::get<system::Request>(clean).action, system::Action::Clean);
        EXPECT_EQ(std::get<system::Request>(clean).ids, ids);
    }
}

TEST(SystemRequest, ItemIdsAreUniqueAndPlain) {
    for (auto layout : {FolderLayout::Freedesktop, FolderLayout::Windows}) {
        std::set<std::string_view> seen;
        for (const auto& item : system::items(layout)) {
            // insert() reports false in `second` when the id is already there, which is how a
            // duplicate shows.
            EXPECT_TRUE(seen.insert(item.id).second) << item.id;
            // With only lower-case letters and underscores, an id can hold no separator, dot or
            // leading dash, so it cannot be read as a path or an option.
            for (char c : item.id) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << item.id;
            EXPECT_FALSE(item.description.empty());
            EXPECT_FALSE(item.takes_away.empty());
        }
    }
}

// The program itself: a refused request ends with status 2, says why on the error stream and
// answers nothing.
TEST(SystemProgram, RefusesBadArgumentsBeforeAnything) {
    const fs::path program = fs::absolute(KLARIX_SYSTEM_PATH);
    std::vector<std::vector<std::string>> cases;
    // Only the running system's table is used, since the program is built for that system.
    for (const auto& refusal : refusals(platform::folder_layout())) {
        // A command line holds at most 32,767 characters on Windows: ten thousand short ids.
        if (refusal.args.size() > 100) continue;
        if (refusal.args.size() == 1 && refusal.args[0].empty()) continue;  // cannot be passed alone
        cases.push_back(refusal.args);
    }
    // Brings back a request of ten thousand ids in a form that fits: one letter and one space each
    // make about 20,000 characters, below the Windows limit.
    cases.push_back(clean_of(ten_thousand("a")));
    for (const auto& args : cases) {
        // Shows just the first argument and the count, which keeps the ten thousand ids out of the
        // trace.
        SCOPED_TRACE(args.empty() ? std::string("(none)") : args.front() + " ... (" + std::to_string(args.size()) + ")");
        std::string error;
        auto run = platform::run_program(program, args, std::nullopt, {}, &error);
        ASSERT_TRUE(run) << error;
        EXPECT_EQ(run->exit_code, 2);
        // Output must stay empty on refusal, so a caller parsing it cannot mistake the reason for
        // an answer.
        EXPECT_EQ(run->out, "");
        EXPECT_TRUE(run->err.starts_with("klarix-system: ")) << run->err;
    }
}

// How the unelevated side reads what the elevation gave.
TEST(SystemLauncher, TurnsEachOutcomeIntoAnAnswer) {
    // The program's output format: brackets on lines of their own and one record per line, so a
    // record can be read before the list is complete.
    const std::string two_items =
        "[\n{\"id\":\"a\",\"bytes_freed\":1},\n{\"id\":\"b\",\"bytes_freed\":2}\n]\n";
    // `items` counts the records in the final answer, `reported` those handed over while the
    // output was still arriving. The two differ when a run breaks off.
    struct Case {
        const char* what;
        platform::ElevatedRun run;
        std::string outcome;
        std::size_t items;
        std::size_t reported;
    };
    using enum platform::ElevatedOutcome;
    // In the part-answer row the record "a" arrives as a full line and is reported, but the run
    // ends with status 1 and an unclosed list, so the answer holds 0 items. In the last row the
    // single line is an object and is reported, yet the output as a whole is not a list, so status
    // 0 still becomes "failed".
    const Case cases[] = {
        {"dismissed", {Cancelled, -1, "", "The administrator's permission was not given."}, "cancelled", 0, 0},
        {"not authorised", {Refused, -1, "", "not allowed"}, "refused", 0, 0},
        {"not started", {Failed, -1, "", "no pkexec"}, "failed", 0, 0},
        {"answered", {Finished, 0, two_items, ""}, "done", 2, 2},
        {"answered part and failed", {Finished, 1, "[\n{\"id\":\"a\"},\n", "broke"}, "failed", 0, 1},
        {"answered nothing", {Finished, 0, "", ""}, "failed", 0, 0},
        {"answered no list", {Finished, 0, "{\"id\":1}", ""}, "failed", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> seen_args;
        std::size_t reported = 0;
        system::Request request{system::Action::Clean, {"a", "b"}};
        auto answer = system::run_elevated_request(
            request,
            [&](const std::vector<std::string>& args, const platform::LineSink& on_line) {
                seen_args = args;
                // Plays the output line by line, as a real run would deliver it. Without a final
                // line end, find() gives npos: substr then passes on all that is left, and `rest`
                // is emptied to end the loop.
                std::string_view rest = c.run.out;
                while (!rest.empty()) {
                    auto end = rest.find('\n');
                    on_line(rest.substr(0, end));
                    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
                }
                return c.run;
            },
            [&](const Json&) { ++reported; });
        // The ids must follow the action in the request's order, as separate arguments.
        EXPECT_EQ(seen_args, (std::vector<std::string>{"clean", "a", "b"}));
        EXPECT_EQ(answer.outcome, c.outcome);
        EXPECT_EQ(answer.items.size(), c.items);
        EXPECT_EQ(reported, c.reported);
        if (c.outcome != "done") {
            // Holds even for rows whose run left its error text empty, such as "answered nothing",
            // so the launcher has to supply a message itself.
            EXPECT_FALSE(answer.message.empty());
        }
    }
}

}  // namespace
}  // namespace klarix
