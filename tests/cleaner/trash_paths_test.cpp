// Moving named files and folders to the Trash: what is refused before anything moves, what a
// move reports, and the copies of a file of which one must stay.
#include <gtest/gtest.h>

#include "cleaner/cleaner_support.hpp"
#include "commands/trash_paths.hpp"
#include "rules/selection.hpp"

namespace klarix {
namespace {

using namespace klarix::test;
using trashing::TrashPathsResult;
using trashing::TrashRequest;

// The two lists grow together, so the same index in both describes one moved entry.
struct Moved {
    std::vector<std::string> originals;
    std::vector<platform::TrashPlace> places;
};

// Runs a request through the platform's own remover, so accepted paths really leave the scratch
// folder. The variant holds either the counts of a move that ran or the text of a refusal, and a
// test has to check which before it calls std::get.
std::variant<TrashPathsResult, std::string> move(const ScratchMachine& m,
                                                 const TrashRequest& request,
                                                 Moved* moved = nullptr) {
    auto remover = platform::system_remover();
    return trashing::trash_paths(
        request, m.folders, *remover,
        [&](const platform::Candidate& entry, const platform::TrashPlace& place) {
            if (moved) {
                moved->originals.push_back(utf8(fs::path(entry.path)));
                moved->places.push_back(place);
            }
        });
}

TEST(TrashPaths, RefusesUnsafePathsBeforeAnythingMoves) {
    Scratch s;
    ScratchMachine m(s);
    fs::path keep = s.text("home/pics/a.jpg", "alpha");
    s.text("home/Documents/letter.txt", "dear");
    // The NUL is appended as a string of length one because a literal with "\0" in it would end
    // there when converted. Code that stopped at the NUL would read this path as home/pics, a
    // whole folder that also holds the good file.
    const std::string nul_path = utf8(s / "home" / "pics") + std::string(1, '\0') + "a.jpg";
    // Three spellings of the home folder, plain, with a trailing slash and as home/pics/.., expect
    // the same refusal, so comparing the text as typed would not be enough.
    struct Case {
        std::string path;
        std::string refusal;  // how the error starts
    } cases[] = {
        {"pics/a.jpg", "Not an absolute path: "},
        {nul_path, "A path holds a NUL character"},
        {utf8(s.path().root_path()), "A drive's root is never moved: "},
        {utf8(s / "home"), "The home folder is never moved: "},
        {utf8(s / "home") + "/", "The home folder is never moved: "},
        {utf8(s / "home" / "pics" / ".."), "The home folder is never moved: "},
        {utf8(s / "home" / "Documents"), "A protected folder, or a folder holding one"},
        {utf8(s / "home" / "Downloads"), "A protected folder, or a folder holding one"},
        {utf8(s / "temp"), "A protected folder, or a folder holding one"},
        // Above the home folder: the folder that holds it, and so on up.
        {utf8(s.path()), "A protected folder, or a folder holding one"},
        {utf8(s.path().parent_path()), "A protected folder, or a folder holding one"},
    };
    for (const auto& c : cases) {
        // A refused path refuses the whole request: the good path beside it stays too.
        auto outcome = move(m, {{utf8(keep), c.path}, {}});
        ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << c.path;
        EXPECT_TRUE(std::get<std::string>(outcome).starts_with(c.refusal))
            << c.path << ": " << std::get<std::string>(outcome);
        // Read after each case rather than once at the end, so that a failure names the path that
        // let the file go.
        EXPECT_EQ(read_all(keep), "alpha") << c.path;
    }
    EXPECT_EQ(read_all(s / "home" / "Documents" / "letter.txt"), "dear");
}

TEST(TrashPaths, MovesFilesAndWholeFoldersAndSaysWhatStayed) {
    Scratch s;
    ScratchMachine m(s);
    fs::path a = s.file("home/pics/a.jpg", 1000);
    fs::path b = s.file("home/pics/b.jpg", 1000);
    fs::path folder = s.folder("home/old-project");
    s.file("home/old-project/x.bin", 300);
    s.file("home/old-project/deep/y.bin", 20);
    fs::path missing = s / "home" / "pics" / "never-there.jpg";

    Moved moved;
    auto outcome = move(m, {{utf8(a), utf8(folder), utf8(missing), utf8(folder / "x.bin")}, {}},
                        &moved);
    ASSERT_TRUE(std::holds_alternative<TrashPathsResult>(outcome))
        << std::get<std::string>(outcome);
    const auto& result = std::get<TrashPathsResult>(outcome);
    // The file inside the folder goes with the folder, not on its own.
    EXPECT_EQ(result.moved, 2u);
    EXPECT_EQ(result.bytes, 1000u + 300u + 20u);
    EXPECT_EQ(result.skipped.changed, 1u);
    EXPECT_EQ(result.skipped.in_use + result.skipped.no_trash + result.skipped.denied, 0u);
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0].path, utf8(missing));
    EXPECT_EQ(result.failed[0].reason, "No such file or folder.");
    EXPECT_FALSE(result.cancelled);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(b));
    // Where each moved entry is now, so the disk map can keep a Trash inside what it measured.
    // The Recycle Bin keeps the place to itself: there it is empty.
    ASSERT_EQ(result.moved_to.size(), 2u);
    for (const auto& to : result.moved_to) {
#ifdef _WIN32
        EXPECT_EQ(to, "");
#else
        EXPECT_TRUE(fs::exists(fs::u8path(to))) << to;
#endif
    }

    Json wire = result;
    EXPECT_EQ(wire.dump().substr(0, 60),
              R"({"moved":2,"bytes":1320,"skipped":{"in_use":0,"no_trash":0,")");
    EXPECT_EQ(wire["failed"][0]["reason"], "No such file or folder.");
    EXPECT_EQ(wire["cancelled"], false);
}

TEST(TrashPaths, NeverTakesTheLastCopyOfASet) {
    Scratch s;
    ScratchMachine m(s);
    fs::path a = s.text("home/pics/a.jpg", "same");
    fs::path b = s.text("home/pics/b.jpg", "same");
    fs::path c = s.text("home/other/c.jpg", "same");
    // The three paths are declared copies of one file. Naming home/pics and c.jpg covers all
    // three, two through the folder and one directly, so it is refused like naming each file.
    const std::vector<std::string> set{utf8(a), utf8(b), utf8(c)};
    struct Case {
        std::vector<std::string> paths;
        bool refused;
    } cases[] = {
        {{utf8(a), utf8(b), utf8(c)}, true},
        // The folder takes a and b with it, and c is named too.
        {{utf8(s / "home" / "pics"), utf8(c)}, true},
        {{utf8(s / "home" / "pics") + "/", utf8(c)}, true},
    };
    for (const auto& cs : cases) {
        auto outcome = move(m, {cs.paths, {set}});
        ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
        EXPECT_TRUE(std::get<std::string>(outcome).starts_with(
            "Every copy of a file would go: keep at least one of "))
            << std::get<std::string>(outcome);
        // A refusal has to leave all three files in place, which the next case and the final move
        // also rely on.
        for (const auto& f : {a, b, c}) EXPECT_EQ(read_all(f), "same");
    }
    // All but one may go.
    auto outcome = move(m, {{utf8(a), utf8(c)}, {set, {}}});
    // The second set in this request is empty. None of its copies stay, simply because it has
    // none, and that must not count as losing every copy.
    ASSERT_TRUE(std::holds_alternative<TrashPathsResult>(outcome))
        << std::get<std::string>(outcome);
    EXPECT_EQ(std::get<TrashPathsResult>(outcome).moved, 2u);
    EXPECT_EQ(read_all(b), "same");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(c));
}

}  // namespace
}  // namespace klarix
