// Stop means stop, the last measurement started is the one kept, a clean that could not look
// everywhere says so, the "keep one copy" guard sees through link spellings, and names that
// are not valid UTF-8 can be kept and left out like any other.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "cleaner/cleaner_support.hpp"
#include "cleaner/linux/environment_guard.hpp"
#include "commands/clean.hpp"
#include "commands/handler.hpp"
#include "commands/scan.hpp"
#include "commands/trash_paths.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "support/command_call.hpp"

namespace klarix {
namespace {

using namespace klarix::test;
using clean::Removal;

constexpr auto days = [](int n) { return std::chrono::hours(24 * n); };

// The running user's folders pointed at a scratch tree, for commands that read them.
struct ScratchUser {
    Scratch s;
    EnvironmentGuard env;
    ScratchUser() {
        env.set("HOME", utf8(s.folder("home")));
        env.set("TMPDIR", utf8(s.folder("temp")));
        env.set("XDG_CONFIG_HOME", utf8(s.folder("home/.config")));
        env.set("XDG_CACHE_HOME", utf8(s.folder("home/.cache")));
        env.set("XDG_DATA_HOME", utf8(s.folder("home/.local/share")));
    }
};

// Sends `first` and, without waiting for its reply, `second`; answers both replies.
std::pair<Reply, Reply> one_after_the_other(Handler& handler, const std::string& first,
                                            const Json& first_args, const std::string& second,
                                            const Json& second_args) {
    std::mutex lock;
    std::condition_variable done;
    std::optional<Reply> a, b;
    auto emitter = std::make_shared<NullEmitter>();
    handler.dispatch(first, first_args.dump(), emitter, [&](Reply r) {
        std::lock_guard guard(lock);
        a = std::move(r);
        done.notify_all();
    });
    handler.dispatch(second, second_args.dump(), emitter, [&](Reply r) {
        std::lock_guard guard(lock);
        b = std::move(r);
        done.notify_all();
    });
    std::unique_lock guard(lock);
    done.wait(guard, [&] { return a && b; });
    return {std::move(*a), std::move(*b)};
}

TEST(StopAndErrors, AStopSentRightAfterAStartStopsIt) {
    struct Case {
        const char* start;
        Json args;
        const char* stop;
    };
    for (const Case& c : {Case{"clean_categories", Json{{"ids", {"temp"}}, {"useTrash", false}},
                                "clean_cancel"},
                           Case{"clean_categories", Json{{"ids", {"temp"}}, {"useTrash", true}},
                                "clean_cancel"}}) {
        ScratchUser user;
        std::vector<fs::path> files;
        for (int i = 0; i < 300; ++i) {
            files.push_back(user.s.file("temp/old-" + std::to_string(i) + ".tmp", 10));
            set_age(files.back(), days(3));
        }
        for (int round = 0; round < 3; ++round) {
            Handler handler(command_table());
            auto [started, stopped] =
                one_after_the_other(handler, c.start, c.args, c.stop, Json::object());
            ASSERT_TRUE(started.ok) << to_compact(started.value);
            for (const auto& result : started.value) {
                EXPECT_TRUE(result["cancelled"].get<bool>());
                EXPECT_EQ(result["files_removed"], 0);
            }
            for (const auto& file : files) ASSERT_TRUE(fs::exists(file)) << utf8(file);
        }
    }
}

TEST(StopAndErrors, OfTwoMeasurementsStartedTogetherTheLastStartedIsKept) {
    ScratchUser user;
    user.s.file("home/big/a.bin", 5000);
    user.s.file("home/small/b.bin", 10);
    Handler handler(command_table());
    auto [older, newer] =
        one_after_the_other(handler, "space_scan_start", Json{{"path", utf8(user.s / "home" / "big")}},
                            "space_scan_start", Json{{"path", utf8(user.s / "home" / "small")}});
    ASSERT_TRUE(newer.ok) << to_compact(newer.value);
    EXPECT_FALSE(older.ok);
    // The tree held is the newer one's, and its root answers.
    auto children = dispatch_and_wait(handler, "space_children", Json{{"node", newer.value["root"]}});
    ASSERT_TRUE(children.ok) << to_compact(children.value);
    EXPECT_NE(to_compact(children.value).find("b.bin"), std::string::npos);
}

// A file system whose walk meets folders it cannot read, as a full disk, a lack of
// descriptors or a failing device make the real one do.
class FailingWalk final : public platform::FileSystem {
  public:
    FailingWalk(const platform::FileSystem& real, std::vector<int> codes)
        : m_real(real), m_codes(std::move(codes)) {}
    bool list(const platform::Path& folder,
              const std::function<void(const platform::Entry&)>& each) const override {
        return m_real.list(folder, each);
    }
    bool is_directory(const platform::Path& path) const override { return m_real.is_directory(path); }
    void walk(const platform::Path& root, platform::WalkVisitor& visitor) const override {
        m_real.walk(root, visitor);
        for (int code : m_codes) {
            platform::Entry entry;
            entry.name = "unreadable";
            entry.kind = platform::EntryKind::Folder;
            entry.error = code;
            visitor.failed(root, entry);
        }
    }
    void walk_inside(const platform::Path& folder, platform::WalkVisitor& visitor) const override {
        m_real.walk_inside(folder, visitor);
    }

  private:
    const platform::FileSystem& m_real;
    std::vector<int> m_codes;
};

TEST(StopAndErrors, WalkErrorsAreCountedByReasonInTheCleanAndTheScan) {
    Scratch s;
    ScratchMachine m(s);
    set_age(s.file("temp/old.tmp", 10), days(3));
    FailingWalk failing(*m.files, {ENOSPC, EMFILE, EIO, EIO, ENOENT});
    const rules::Machine machine = m.machine(failing);
    for (const auto& category : rules::build_categories(machine)) {
        if (category.id != "temp") continue;
        auto measured = scan::measure(category, machine);
        EXPECT_EQ(to_compact(Json(measured.walk_errors)), R"({"io":2,"no_space":1,"too_many_open":1})");
    }
    auto outcome = clean::run_clean({"temp"}, Removal::Delete, machine, platform::system_remover);
    const auto& result = std::get<std::vector<clean::CleanResult>>(outcome).at(0);
    EXPECT_EQ(result.files_removed, 1u);
    // The vanished entry is no error; the others are, by reason, in the member after the skips
    // (the space freed on disk came later, at the end).
    Json json(result);
    auto names = member_names(json);
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "walk_errors");
    EXPECT_EQ(names.back(), "freed_on_disk");
    EXPECT_EQ(to_compact(json["walk_errors"]), R"({"io":2,"no_space":1,"too_many_open":1})");
}

TEST(StopAndErrors, TheRealWalkReportsFoldersItCannotOpen) {
    // Out of descriptors in a child process: the walk's opens fail with EMFILE.
    // A chain deeper than the descriptors the child may hold: the walk keeps one per level
    // on the way down, so an open fails part of the way.
    Scratch s;
    fs::path level = "tree";
    for (int i = 0; i < 40; ++i) {
        level /= "d" + std::to_string(i);
        set_age(s.file(level / "f.tmp", 5), days(3));
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit low{12, 12};
        setrlimit(RLIMIT_NOFILE, &low);
        auto files = platform::system_file_system();
        rules::WalkErrors errors;
        std::uint64_t found = 0;
        rules::select_files(*files, s / "tree", 0, 0, rules::KeepList(),
                            [&](const rules::SelectedFile&) { ++found; }, nullptr, {}, &errors);
        // The levels above the failure were walked; the failure is counted, not silent.
        const bool told = errors.by_reason["too_many_open"] >= 1 && found > 0 && found < 40;
        _exit(told ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(StopAndErrors, KeepOneCopySeesThroughLinkSpellings) {
    Scratch s;
    ScratchMachine m(s);
    fs::path a = s.file("home/photos/a.jpg", 100);
    fs::path b = s.file("home/backup/a.jpg", 100);
    fs::create_directory_symlink(s / "home", s / "home" / "lnk");
    const std::string through_link = utf8(s / "home" / "lnk" / "photos" / "a.jpg");
    const std::string folder_through_link = utf8(s / "home" / "lnk" / "backup");
    struct Case {
        const char* what;
        std::vector<std::string> paths;
    };
    for (const Case& c : {Case{"one copy spelled through a link", {through_link, utf8(b)}},
                          Case{"the other copy's folder through a link", {utf8(a), folder_through_link}}}) {
        SCOPED_TRACE(c.what);
        trashing::TrashRequest request{c.paths, {{utf8(a), utf8(b)}}};
        auto remover = platform::system_remover();
        auto outcome = trashing::trash_paths(request, m.folders, *remover);
        ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
        EXPECT_NE(std::get<std::string>(outcome).find("Every copy"), std::string::npos);
        EXPECT_TRUE(fs::exists(a));
        EXPECT_TRUE(fs::exists(b));
    }
}

TEST(StopAndErrors, NamesThatAreNotUtf8RoundTripAndCanBeKept) {
    Scratch s;
    ScratchMachine m(s);
    const std::string odd_name = std::string("caf\xE9-") + "\xF4\x8F\xBE\x80" + ".tmp";  // Latin-1 é, then a code point of the escape range
    const fs::path odd = s / "temp" / odd_name;
    s.file("temp/placeholder", 1);
    { std::ofstream(odd) << "x"; }
    set_age(odd, days(3));
    set_age(s / "temp" / "placeholder", days(3));
    const std::string text = platform::path_text(odd);
    // Valid UTF-8, and it names exactly the same bytes again.
    EXPECT_EQ(to_compact(Json(text)).find("\\ufffd"), std::string::npos);
    EXPECT_EQ(platform::path_from_utf8(text).native(), odd.native());
    EXPECT_EQ(platform::path_from_text(text)->native(), odd.native());
    // Kept by the text the page and the settings hold: the clean leaves it.
    rules::Machine machine = m.machine();
    machine.keep = rules::KeepList({platform::path_from_utf8(text)});
    auto outcome = clean::run_clean({"temp"}, Removal::Delete, machine, platform::system_remover);
    EXPECT_EQ(std::get<std::vector<clean::CleanResult>>(outcome).at(0).files_removed, 1u);
    EXPECT_TRUE(fs::exists(odd));
}

}  // namespace
}  // namespace klarix
