#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "cleaner/cleaner_support.hpp"
#include "cli/cli.hpp"
#include "platform/system.hpp"
#include "commands/clean.hpp"
#include "cleaner/undo.hpp"

#include "cleaner/linux/environment_guard.hpp"

namespace klarix {
namespace {

using namespace klarix::test;

void old(const fs::path& file) { set_age(file, std::chrono::hours(30)); }

// A Trash clean, its record written as the command writes it.
std::vector<undo::TrashedFile> trash_clean(const ScratchMachine& m, const fs::path& record_folder) {
    std::vector<undo::TrashedFile> trashed;
    undo::RecordWriter record(record_folder);
    auto outcome = clean::run_clean(
        {"temp"}, clean::Removal::ToTrash, m.machine(), platform::system_remover,
        [&](const platform::Candidate& file, const platform::TrashPlace& place) {
            trashed.push_back(undo::trashed_entry(file, place, undo::BySize::Yes));
            record.add(trashed.back());
        });
    EXPECT_TRUE(std::holds_alternative<std::vector<clean::CleanResult>>(outcome));
    EXPECT_EQ(record.commit(), "");
    return trashed;
}

TEST(UndoLinux, RestoresEveryFileAndLeavesOneThatReappearedAlone) {
    Scratch s;
    ScratchMachine m(s);
    std::string unique = utf8(s.path().filename());
    fs::path a = s.text("temp/deep/er/" + unique + "-a.txt", "alpha");
    fs::path b = s.text("temp/" + unique + "-b.txt", "beta");
    fs::path c = s.text("temp/deep/" + unique + "-c.txt", "gamma");
    for (const auto& f : {a, b, c}) old(f);
    const fs::path config = s / "config" / "klarix";
    auto trashed = trash_clean(m, config);
    ASSERT_EQ(trashed.size(), 3u);
    for (const auto& f : {a, b, c}) ASSERT_FALSE(fs::exists(f));
    // The clean of the folders: "deep" and "deep/er" are gone too.
    fs::remove_all(s / "temp" / "deep");
    // A new file took b's place meanwhile.
    s.text("temp/" + unique + "-b.txt", "new beta");

    auto outcome = undo::restore(config);
    ASSERT_TRUE(std::holds_alternative<undo::RestoreResult>(outcome));
    auto result = std::get<undo::RestoreResult>(outcome);
    EXPECT_EQ(result.restored, 2u);
    EXPECT_EQ(result.already_gone, 0u);
    EXPECT_EQ(result.conflicts, std::vector<std::string>{utf8(b)});
    EXPECT_EQ(read_all(a), "alpha");
    EXPECT_EQ(read_all(c), "gamma");
    EXPECT_EQ(read_all(b), "new beta");
    for (const auto& file : trashed) {
        fs::path info = file.trash / "info" / (fs::path(file.name).string() + ".trashinfo");
        const bool is_b = file.original == b;
        // Restored files leave the Trash with their records; b stays there, whole.
        EXPECT_EQ(fs::exists(file.trash / "files" / file.name), is_b) << file.original;
        EXPECT_EQ(fs::exists(info), is_b) << file.original;
        if (is_b) {
            EXPECT_EQ(read_all(file.trash / "files" / file.name), "beta");
        }
    }

    // The record now holds only b: once the path is free, a second undo brings it back.
    fs::remove(b);
    auto again = std::get<undo::RestoreResult>(undo::restore(config));
    EXPECT_EQ(again.restored, 1u);
    EXPECT_TRUE(again.conflicts.empty());
    EXPECT_EQ(read_all(b), "beta");
    EXPECT_FALSE(fs::exists(config / undo::record_name));
    // Nothing left to restore.
    auto none = std::get<undo::RestoreResult>(undo::restore(config));
    EXPECT_EQ(Json(none).dump(), R"({"restored":0,"already_gone":0,"conflicts":[],"passed_over":0,"bytes":0,"bytes_on_disk":0})");
}

TEST(UndoLinux, FilesEmptiedFromTheTrashAreCountedAsGone) {
    Scratch s;
    ScratchMachine m(s);
    std::string unique = utf8(s.path().filename());
    fs::path a = s.text("temp/" + unique + "-a.txt", "alpha");
    fs::path b = s.text("temp/" + unique + "-b.txt", "beta");
    old(a);
    old(b);
    const fs::path config = s / "config";
    auto trashed = trash_clean(m, config);
    ASSERT_EQ(trashed.size(), 2u);
    fs::remove(trashed[0].trash / "files" / trashed[0].name);
    auto result = std::get<undo::RestoreResult>(undo::restore(config));
    EXPECT_EQ(result.restored, 1u);
    EXPECT_EQ(result.already_gone, 1u);
}

TEST(UndoLinux, ARecordThatCannotBeReadIsAClearError) {
    Scratch s;
    s.text("config/last-clean.json", "{\"files\":");
    auto outcome = undo::restore(s / "config");
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
    EXPECT_EQ(std::get<std::string>(outcome), "The record of the last clean cannot be read.");
    // Entries that name something outside files/ are passed over, never followed.
    Json record = Json::parse(R"({"version":1,"files":[]})");
    record["files"].push_back({{"path", utf8(s / "x")}, {"trash", utf8(s.path())}, {"name", "../config/last-clean.json"}});
    s.text("config/last-clean.json", record.dump());
    auto result = std::get<undo::RestoreResult>(undo::restore(s / "config"));
    EXPECT_EQ(result.restored, 0u);
    EXPECT_FALSE(fs::exists(s / "x"));
}

// Where one moved file lies in the Trash.
struct InTrash {
    fs::path file;
    fs::path info;
};
InTrash in_trash(const undo::TrashedFile& t) {
    return {t.trash / "files" / t.name, t.trash / "info" / (t.name + ".trashinfo")};
}

void write_info(const fs::path& info, const std::string& original, const std::string& date) {
    std::ofstream(info, std::ios::trunc) << "[Trash Info]\nPath=" << original
                                         << "\nDeletionDate=" << date << "\n";
}

std::string deletion_date(const fs::path& info) {
    std::istringstream lines(read_all(info));
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("DeletionDate=")) return line.substr(13);
    return {};
}

// One old file at `relative` (below the scratch, its name made unique) cleaned to the Trash, the
// record written in the scratch's config folder.
struct CleanedOne {
    fs::path original;
    undo::TrashedFile entry;
    InTrash in_trash;
    fs::path config;
};
CleanedOne clean_one(const Scratch& s, const std::string& relative, const std::string& content) {
    ScratchMachine m(s);
    const fs::path f = s.text(relative + utf8(s.path().filename()) + "-f.txt", content);
    old(f);
    const fs::path config = s / "config";
    auto trashed = trash_clean(m, config);
    EXPECT_EQ(trashed.size(), 1u);
    if (trashed.empty()) return {f, {}, {}, config};
    return {f, trashed[0], in_trash(trashed[0]), config};
}

// The Trash's names may be reused once it is emptied, by the file manager or by gio: undo puts
// back only the very file the clean moved, never one that took its name there later.
TEST(UndoLinux, PutsBackOnlyTheVeryFileTheCleanMoved) {
    struct Case {
        const char* what;
        std::function<void(const InTrash& moved, const fs::path& original)> after;
        bool back;
    };
    const std::vector<Case> cases = {
        {"left as it was", [](const InTrash&, const fs::path&) {}, true},
        {"emptied, and a file from another folder took its name",
         [](const InTrash& t, const fs::path&) {
             fs::remove(t.file);
             fs::remove(t.info);
             std::ofstream(t.file) << "someone's photo";
             write_info(t.info, "/home/ann/Pictures/photo.jpg", "2024-05-01T10:00:00");
         },
         false},
        {"emptied, and a new file of the same path took its name",
         [](const InTrash& t, const fs::path& original) {
             const std::string date = deletion_date(t.info);
             fs::remove(t.file);
             fs::remove(t.info);
             std::ofstream(t.file) << "cache bytes";  // even the same length
             write_info(t.info, original.string(), date);
         },
         false},
        {"changed in the Trash",
         [](const InTrash& t, const fs::path&) { std::ofstream(t.file, std::ios::app) << "+"; },
         false},
        {"its info file written again, with another date",
         [](const InTrash& t, const fs::path& original) {
             write_info(t.info, original.string(), "2001-01-01T00:00:00");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        const auto [f, entry, t, config] = clean_one(s, "temp/", "cache bytes");
        const std::string before = read_all(t.file);
        c.after(t, f);
        const std::string there = read_all(t.file);

        auto result = std::get<undo::RestoreResult>(undo::restore(config));
        EXPECT_EQ(result.restored, c.back ? 1u : 0u);
        EXPECT_EQ(result.already_gone, c.back ? 0u : 1u);
        EXPECT_TRUE(result.conflicts.empty());
        EXPECT_EQ(read_all(f), c.back ? before : "");
        // What took the name stays in the Trash, with its record.
        EXPECT_EQ(fs::exists(t.file), !c.back);
        EXPECT_EQ(fs::exists(t.info), !c.back);
        if (!c.back) {
            EXPECT_EQ(read_all(t.file), there);
        }
        fs::remove(t.file);
        fs::remove(t.info);
    }
}

// Undo makes the folders above a file again where they are missing, and puts the file only into
// a folder that is the user's own and that nobody else may change: never through a link that
// took a folder's place, never into a folder writable by everyone.
TEST(UndoLinux, PutsBackOnlyIntoFoldersOfTheUsersOwn) {
    struct Case {
        const char* what;
        std::function<void(const Scratch&)> after;
        bool back;
    };
    const std::vector<Case> cases = {
        {"the folders above were removed",
         [](const Scratch& s) { fs::remove_all(s / "temp" / "in"); }, true},
        {"a folder on the way became a link to another folder of the user's",
         [](const Scratch& s) {
             fs::remove_all(s / "temp" / "in");
             s.folder("elsewhere/deep");
             fs::create_directory_symlink(s / "elsewhere", s / "temp" / "in");
         },
         false},
        {"a folder on the way became writable by everyone",
         [](const Scratch& s) { ::chmod((s / "temp" / "in").c_str(), 0777); }, false},
        {"its folder is shared, with the sticky bit, as /tmp is",
         [](const Scratch& s) { ::chmod((s / "temp" / "in" / "deep").c_str(), 01777); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        const auto [f, entry, t, config] = clean_one(s, "temp/in/deep/", "data");
        c.after(s);

        auto result = std::get<undo::RestoreResult>(undo::restore(config));
        EXPECT_EQ(result.restored, c.back ? 1u : 0u);
        EXPECT_EQ(result.conflicts,
                  c.back ? std::vector<std::string>{} : std::vector<std::string>{utf8(f)});
        EXPECT_EQ(read_all(f), c.back ? "data" : "");
        EXPECT_FALSE(fs::exists(s / "elsewhere" / "deep" / f.filename()));
        EXPECT_EQ(fs::exists(t.file), !c.back);
        EXPECT_EQ(fs::exists(t.info), !c.back);
        if (c.back) {
            // Folders made again are the user's alone.
            struct stat st {};
            ASSERT_EQ(::stat(f.parent_path().c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, ::geteuid());
            if (std::string(c.what).starts_with("the folders above")) {
                EXPECT_EQ(st.st_mode & 07777, 0700u);
            }
        }
        fs::remove(t.file);
        fs::remove(t.info);
    }
}

// A folder of the original path made again by another user in a shared sticky folder (as anyone
// may in /tmp) is that user's: the file stays in the Trash. The shared folder itself, where
// nobody else may move or remove what is ours, takes its files back.
TEST(UndoLinux, AFolderAnotherUserMadeInASharedFolderIsNotEntered) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs an administrator";
    Scratch s;
    ScratchMachine m(s);
    const fs::path shared = s.folder("temp/shared");
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string unique = utf8(s.path().filename());
    const fs::path f = s.text("temp/shared/cache/" + unique + "-f.txt", "mine");
    const fs::path g = s.text("temp/shared/" + unique + "-g.txt", "mine too");
    old(f);
    old(g);
    const fs::path config = s / "config";
    auto trashed = trash_clean(m, config);
    ASSERT_EQ(trashed.size(), 2u);
    fs::remove_all(shared / "cache");
    fs::create_directory(shared / "cache");
    const uid_t other = 64000;
    ASSERT_EQ(::chown((shared / "cache").c_str(), other, other), 0);
    ASSERT_EQ(::chmod((shared / "cache").c_str(), 0777), 0);

    auto result = std::get<undo::RestoreResult>(undo::restore(config));
    EXPECT_EQ(result.restored, 1u);
    EXPECT_EQ(result.conflicts, std::vector<std::string>{utf8(f)});
    EXPECT_EQ(read_all(g), "mine too");
    EXPECT_FALSE(fs::exists(f));
    for (const auto& file : trashed) {
        const InTrash t = in_trash(file);
        EXPECT_EQ(fs::exists(t.file), file.original == f);
        fs::remove(t.file);
        fs::remove(t.info);
    }
}

// The record names the Trash each file went to; a record edited by hand may name anything. Only
// the Trash Klarix itself uses for the file's path is taken: the file stays where the record
// says it is, and so does its info file.
TEST(UndoLinux, ARecordNamesOnlyTheTrashKlarixUses) {
    struct Case {
        const char* what;
        fs::path folder;     // where the files/ and info/ of the "trash" are
        std::string record;  // the trash folder as the edited record names it
    };
    Scratch s;
    const fs::path home_trash = trash_files_folder().parent_path();
    const std::vector<Case> cases = {
        {"a folder of the user's made to look like a Trash", s / "bin", utf8(s / "bin")},
        {"the Trash's own path climbing out of it", s / "work",
         utf8(home_trash) + "/../../" + utf8(s.path().filename()) + "/work"},
        {"a top-directory trash of a folder that is not the top of its file system",
         s / (".Trash-" + std::to_string(::geteuid())),
         utf8(s / (".Trash-" + std::to_string(::geteuid())))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [f, moved, t, config] = clean_one(s, "temp/", "data");
        const InTrash planted{c.folder / "files" / t.file.filename(),
                              c.folder / "info" / t.info.filename()};
        fs::create_directories(planted.file.parent_path());
        fs::create_directories(planted.info.parent_path());
        fs::rename(t.file, planted.file);
        fs::rename(t.info, planted.info);
        Json entry = Json(moved);
        entry["trash"] = c.record;
        std::ofstream(config / undo::record_name, std::ios::trunc)
            << "{\"version\":2}\n" << entry.dump() << "\n";

        auto result = std::get<undo::RestoreResult>(undo::restore(config));
        EXPECT_EQ(result.restored, 0u);
        EXPECT_FALSE(fs::exists(f));
        EXPECT_EQ(read_all(planted.file), "data");
        EXPECT_TRUE(fs::exists(planted.info));
        fs::remove_all(c.folder);
    }
}

// A clean whose record cannot be written (the disk full) stops before moving more, and says how
// many of the files it moved the record lacks; the ones it recorded come back with Undo.
TEST(UndoLinux, ACleanWhoseRecordCannotBeWrittenStops) {
    Scratch s;
    ScratchMachine m(s);
    const std::string unique = utf8(s.path().filename());
    for (int i = 0; i < 600; ++i) old(s.text("temp/" + unique + "-" + std::to_string(i), "x"));
    const fs::path config = s / "config";
    std::atomic<bool> stop{false};
    bool full = false;
    undo::RecordedMoves record(config, undo::BySize::Yes, &stop,
                               [&](platform::File& file, std::span<const std::uint8_t> bytes) {
                                   if (full) return platform::OsStatus(platform::OsError::system(ENOSPC));
                                   return file.write_all(bytes);
                               });
    // The disk fills up as the second batch moves: its entries never reach the record.
    int batches = 0;
    auto remover = record.remover([&] {
        auto watched = std::make_unique<WatchedRemover>();
        watched->allow_trash = [&](std::span<const platform::Candidate>) {
            full = full || ++batches == 2;
            return true;
        };
        return std::unique_ptr<platform::Remover>(std::move(watched));
    });
    clean::CleanControl control;
    control.cancel = &stop;
    auto outcome = clean::run_clean({"temp"}, clean::Removal::ToTrash, m.machine(), remover,
                                    record.sink(), control);
    const std::string error = record.finish();
    EXPECT_EQ(error, "The record of the clean could not be written: " +
                         platform::system_error_text(ENOSPC) +
                         ". Nothing more was moved, and 256 files moved to the Trash before that "
                         "cannot be put back by Undo: put them back from the Trash itself.");
    auto results = std::get<std::vector<clean::CleanResult>>(outcome);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].cancelled);
    EXPECT_EQ(results[0].files_removed, 512u);
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(s / "temp")) ++left;
    EXPECT_EQ(left, 600u - 512u);

    auto undone = std::get<undo::RestoreResult>(undo::restore(config));
    EXPECT_EQ(undone.restored, 256u);
    empty_from_trash(unique);
}

// Info files whose file never arrived in files/ (a clean killed between the two) are removed when
// a clean next opens that Trash, once no move of any program can still be under way; one just
// written, and one whose file is there, stay.
TEST(UndoLinux, InfoFilesWhoseFileNeverArrivedAreRemovedLater) {
    Scratch s;
    ScratchMachine m(s);
    const std::string unique = utf8(s.path().filename());
    const fs::path files = trash_files_folder();
    const fs::path info = files.parent_path() / "info";
    fs::create_directories(files);
    fs::create_directories(info);
    const fs::path orphan = info / (unique + "-killed.trashinfo");
    const fs::path fresh = info / (unique + "-moving.trashinfo");
    const fs::path whole = info / (unique + "-whole.trashinfo");
    for (const auto& record : {orphan, fresh, whole}) write_info(record, "/x", "2024-05-01T10:00:00");
    std::ofstream(files / (unique + "-whole")) << "in the Trash";
    set_age(orphan, std::chrono::hours(2));
    set_age(whole, std::chrono::hours(2));
    old(s.text("temp/" + unique + "-f.txt", "x"));
    auto trashed = trash_clean(m, s / "config");
    ASSERT_EQ(trashed.size(), 1u);

    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(whole));
    empty_from_trash(unique);
}

// A clean stopped dead (the process killed) leaves the record of what it moved so far, and the
// next undo puts back those files, never the files of the clean before it.
TEST(UndoLinux, AfterACleanKilledMidwayUndoPutsBackOnlyWhatThatCleanMoved) {
    Scratch s;
    EnvironmentGuard env;
    point_home_at(env, s);
    auto call = [](const std::string& command, const Json& args) {
        std::istringstream in;
        std::ostringstream out, err;
        int status = cli::run({command, args.dump()}, in, out, err);
        return std::make_pair(status, Json::parse(out.str(), nullptr, false));
    };
    const Json clean_args = {{"ids", {"temp"}}, {"useTrash", true}};
    const fs::path files = s / "data" / "Trash" / "files";
    auto in_trash_now = [&](const std::string& prefix) {
        std::size_t n = 0;
        std::error_code ignored;
        for (const auto& e : fs::directory_iterator(files, ignored))
            n += utf8(e.path().filename()).starts_with(prefix) ? 1 : 0;
        return n;
    };
    // The clean before: its files in the Trash, its record written.
    for (int i = 0; i < 3; ++i) old(s.text("tmp/earlier-" + std::to_string(i), "earlier"));
    ASSERT_EQ(call("clean_categories", clean_args).first, 0);
    ASSERT_EQ(in_trash_now("earlier-"), 3u);

    constexpr int many = 2000;
    constexpr std::size_t kill_after = 600;
    for (int i = 0; i < many; ++i) old(s.text("tmp/many/f-" + std::to_string(i), "x"));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::thread([&] {
            while (in_trash_now("f-") < kill_after)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ::kill(::getpid(), SIGKILL);
        }).detach();
        call("clean_categories", clean_args);
        ::_exit(3);  // the clean ended before it was killed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::size_t moved = in_trash_now("f-");
    ASSERT_GE(moved, kill_after);
    ASSERT_LT(moved, static_cast<std::size_t>(many));

    auto undone = call("restore_last_clean", Json::object());
    ASSERT_EQ(undone.first, 0) << undone.second;
    // Only the last batch moved before the kill may be missing from the record.
    EXPECT_LE(undone.second["restored"].get<std::size_t>(), moved);
    EXPECT_GE(undone.second["restored"].get<std::size_t>() + clean::recycle_batch_limit, moved);
    EXPECT_EQ(in_trash_now("earlier-"), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(fs::exists(s / "tmp" / ("earlier-" + std::to_string(i))));
    // Nothing of the killed clean's writing is left beside the record.
    for (const auto& e : fs::directory_iterator(s / "config" / "klarix"))
        EXPECT_FALSE(utf8(e.path().filename()).starts_with("last-clean.json.new-")) << e.path();
}

// The space a clean frees is the files' blocks, not their lengths: a sparse file gives back
// little, a small file a whole block, and a file with a second name nothing, as it stays (its
// blocks stay in use through the other name). The clean's reply, the history, the undo's reply
// and the undo's history line all count the same blocks, so the tally is back where it was.
TEST(UndoLinux, CleanUndoAndHistoryCountTheSpaceOnDisk) {
    Scratch s;
    EnvironmentGuard env;
    point_home_at(env, s);
    auto call = [](const std::string& command, const Json& args) {
        std::istringstream in;
        std::ostringstream out, err;
        int status = cli::run({command, args.dump()}, in, out, err);
        EXPECT_EQ(status, 0) << command << ": " << out.str();
        return Json::parse(out.str(), nullptr, false);
    };
    auto blocks = [](const fs::path& file) {
        struct stat st {};
        EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
        return static_cast<std::uint64_t>(st.st_blocks) * 512;
    };
    const fs::path sparse = s / "tmp" / "sparse.img";
    {
        std::ofstream(sparse) << "start";
    }
    fs::resize_file(sparse, 64ull << 20);
    const fs::path small = s.text("tmp/small.log", std::string(100, 's'));
    const fs::path linked = s.text("tmp/linked.bin", std::string(20000, 'l'));
    fs::create_hard_link(linked, s / "tmp" / "linked-again.bin");
    const fs::path other_name = s / "elsewhere.bin";
    const fs::path shared = s.text("tmp/shared.bin", std::string(30000, 'h'));
    fs::create_hard_link(shared, other_name);
    for (const auto& f : {sparse, small, linked, s / "tmp" / "linked-again.bin", shared}) old(f);
    const std::uint64_t lengths = (64ull << 20) + 100;
    const std::uint64_t on_disk = blocks(sparse) + blocks(small);
    ASSERT_LT(blocks(sparse), 1ull << 20) << "the scratch's file system keeps no sparse files";
    ASSERT_GT(blocks(small), 100u);

    Json cleaned = call("clean_categories", {{"ids", {"temp"}}, {"useTrash", true}});
    ASSERT_TRUE(cleaned.is_array()) << cleaned;
    ASSERT_EQ(cleaned.size(), 1u);
    EXPECT_EQ(cleaned[0]["files_removed"], 2u);
    EXPECT_EQ(cleaned[0]["bytes_freed"], lengths);
    EXPECT_EQ(cleaned[0]["freed_on_disk"], on_disk);
    // Every name of a file with several stays: removing one would free nothing.
    EXPECT_EQ(cleaned[0]["skipped"]["changed"], 3u);
    for (const auto& f : {linked, s / "tmp" / "linked-again.bin", shared, other_name})
        EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_FALSE(fs::exists(sparse));
    EXPECT_FALSE(fs::exists(small));

    Json history = call("clean_history", Json::object());
    EXPECT_EQ(history["bytes"], on_disk);
    EXPECT_EQ(history["tally"]["trashed_bytes"], on_disk);
    ASSERT_EQ(history["records"].size(), 1u);
    EXPECT_EQ(history["records"][0]["bytes"], lengths);
    EXPECT_EQ(history["records"][0]["bytes_on_disk"], on_disk);

    Json undone = call("restore_last_clean", Json::object());
    EXPECT_EQ(undone["restored"], 2u);
    EXPECT_EQ(undone["bytes"], lengths);
    EXPECT_EQ(undone["bytes_on_disk"], on_disk);
    EXPECT_EQ(fs::file_size(sparse), 64ull << 20);

    history = call("clean_history", Json::object());
    EXPECT_EQ(history["bytes"], 0u);
    EXPECT_EQ(history["files"], 0u);
    EXPECT_EQ(history["tally"]["restored_bytes"], on_disk);
    ASSERT_EQ(history["records"].size(), 2u);
    EXPECT_EQ(history["records"][0]["trigger"], "undo");
    EXPECT_EQ(history["records"][0]["bytes_on_disk"], on_disk);
}

}  // namespace
}  // namespace klarix
