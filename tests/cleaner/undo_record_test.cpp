#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "cleaner/cleaner_support.hpp"
#include "cleaner/undo.hpp"
#include "commands/trash_paths.hpp"
#include "platform/folders.hpp"
#include "platform/system.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

using namespace klarix::test;
namespace fs = std::filesystem;

fs::path u8p(const std::string& text) { return platform::path_from_utf8(text); }

// A name with a line break where the system allows one; Windows names cannot hold one.
#ifdef _WIN32
const std::string broken_name = "two lines";
#else
const std::string broken_name = "two\nlines";
#endif

// A trash folder made by hand (files/ beside info/), holding files as a Trash clean leaves them,
// so that the record's logic is tried the same way on every system.
struct HandTrash {
    const Scratch& s;
    fs::path trash = s.folder("bin");

    explicit HandTrash(const Scratch& scratch) : s(scratch) {
        s.folder("bin/files");
        s.folder("bin/info");
    }
    // Puts `content` in the Trash as `name`, as if it had been at `original` (relative to the
    // scratch folder); returns the record entry.
    undo::TrashedFile put(const std::string& original, const std::string& name,
                          const std::string& content) const {
        s.text(fs::path("bin/files") / u8p(name), content);
        s.text(fs::path("bin/info") / u8p(name + ".trashinfo"), "[Trash Info]\n");
        return {s / u8p(original), trash, u8p(name).native()};
    }
    bool holds(const std::string& name) const {
        return fs::exists(trash / "files" / u8p(name)) ||
               fs::exists(trash / "info" / u8p(name + ".trashinfo"));
    }
};

// Puts files back from a HandTrash as the system's Trash would, so that what the record holds
// and what becomes of each entry is tried the same way on every system (the system's own
// Trash, with its checks of each file, is tried in linux/undo_test.cpp). Entries of any other
// trash folder are not its own.
class HandTrashRestore final : public platform::TrashRestore {
  public:
    explicit HandTrashRestore(const HandTrash& bin) : m_bin(bin) {}
    platform::Restore put_back(const platform::TrashedItem& item) override {
        if (item.trash != m_bin.trash) return platform::Restore::NotOurs;
        const fs::path in_trash = item.trash / "files" / item.name;
        std::error_code error;
        if (!fs::exists(in_trash, error)) return platform::Restore::Gone;
        if (fs::exists(item.original, error)) return platform::Restore::Conflict;
        fs::create_directories(item.original.parent_path(), error);
        fs::rename(in_trash, item.original, error);
        if (error) return platform::Restore::Conflict;
        fs::remove(item.trash / "info" / (fs::path(item.name).native() + fs::path(".trashinfo").native()), error);
        return platform::Restore::Restored;
    }

  private:
    const HandTrash& m_bin;
};

std::variant<undo::RestoreResult, std::string> restore_from(const HandTrash& bin,
                                                            const fs::path& config) {
    HandTrashRestore trash(bin);
    return undo::restore(config, trash, nullptr);
}

std::string line_of(const undo::TrashedFile& file) { return Json(file).dump() + "\n"; }

void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> lines_of(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(utf8(entry.path().filename()));
    return names;
}

TEST(UndoRecord, EveryFormOfTheRecordIsReadEntryByEntry) {
    // Each case: the record's bytes, built from three files a, b, c put in the Trash; which of
    // them come back; and the error text when the record as a whole cannot be read.
    struct Case {
        const char* what;
        std::function<std::string(const std::vector<undo::TrashedFile>&)> record;
        std::set<std::string> restored;
        const char* error;
        std::uint64_t passed_over = 0;  // lines that are not entries, counted
    };
    auto header = std::string("{\"version\":2}\n");
    std::vector<Case> cases = {
        {"the streamed form", [&](const auto& f) { return header + line_of(f[0]) + line_of(f[1]) + line_of(f[2]); },
         {"a", "b", "c"}, ""},
        {"the whole-document form written before",
         [](const auto& f) {
             Json doc = {{"version", 1}, {"files", Json::array()}};
             for (const auto& file : f) doc["files"].push_back(Json(file));
             return doc.dump();
         },
         {"a", "b", "c"}, ""},
        {"the whole-document form, indented over many lines",
         [](const auto& f) {
             Json doc = {{"version", 1}, {"files", {Json(f[0]), Json(f[2])}}};
             return doc.dump(2);
         },
         {"a", "c"}, ""},
        {"cut short by a crash inside the last line",
         [&](const auto& f) {
             std::string last = line_of(f[2]);
             return header + line_of(f[0]) + line_of(f[1]) + last.substr(0, last.size() / 2);
         },
         {"a", "b"}, ""},
        {"the last line complete but without its end",
         [&](const auto& f) {
             std::string last = line_of(f[2]);
             return header + line_of(f[0]) + last.substr(0, last.size() - 1);
         },
         {"a", "c"}, ""},
        {"garbage between the entries",
         [&](const auto& f) {
             return header + "not json at all\n" + line_of(f[0]) + "\n\n[1,2,3]\n" +
                    R"({"path":7,"trash":"x","name":"y"})" "\n" + std::string("\x01\xff\xfe", 3) +
                    "\n" + line_of(f[1]) + "{\"path\":\n" + line_of(f[2]);
         },
         {"a", "b", "c"}, "", 5},
        {"entries naming something outside files/ or a relative place",
         [&](const auto& f) {
             Json escape = Json(f[0]);
             escape["name"] = "../info/a.trashinfo";
             Json relative = Json(f[1]);
             relative["path"] = "b";
             Json untrashed = Json(f[2]);
             untrashed["trash"] = "bin";
             return header + escape.dump() + "\n" + relative.dump() + "\n" + untrashed.dump() +
                    "\n" + line_of(f[2]);
         },
         {"c"}, "", 3},
        {"a U+0000 inside a path or a name",
         [&](const auto& f) {
             // Cut at the U+0000, each text would name the real file; whole, it names none.
             Json path = Json(f[0]);
             path["path"] = path["path"].get<std::string>() + std::string("\0.elsewhere", 10);
             Json name = Json(f[1]);
             name["name"] = name["name"].get<std::string>() + std::string("\0.x", 3);
             return header + path.dump() + "\n" + name.dump() + "\n" + line_of(f[2]);
         },
         {"c"}, "", 2},
        {"only a header", [&](const auto&) { return header; }, {}, ""},
        {"a later version", [&](const auto& f) { return "{\"version\":3}\n" + line_of(f[0]); }, {},
         "The record of the last clean cannot be read."},
        {"an empty file", [](const auto&) { return std::string(); }, {},
         "The record of the last clean cannot be read."},
        {"a document cut short", [](const auto&) { return std::string("{\"files\":"); }, {},
         "The record of the last clean cannot be read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        HandTrash bin(s);
        std::vector<undo::TrashedFile> files = {bin.put("home/a", "a", "alpha"),
                                                bin.put("home/deep/b", "b", "beta"),
                                                bin.put("home/c", "c", "gamma")};
        const fs::path config = s.folder("config");
        write_bytes(config / undo::record_name, c.record(files));
        auto outcome = restore_from(bin, config);
        if (*c.error != '\0') {
            ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
            EXPECT_EQ(std::get<std::string>(outcome), c.error);
            // Nothing moved, and the record is left for a later try.
            for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(bin.holds(name)) << name;
            EXPECT_TRUE(fs::exists(config / undo::record_name));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<undo::RestoreResult>(outcome));
        auto result = std::get<undo::RestoreResult>(outcome);
        EXPECT_EQ(result.restored, c.restored.size());
        EXPECT_EQ(result.already_gone, 0u);
        EXPECT_TRUE(result.conflicts.empty());
        EXPECT_EQ(result.passed_over, c.passed_over);
        const std::map<std::string, std::pair<std::string, std::string>> all = {
            {"a", {"home/a", "alpha"}}, {"b", {"home/deep/b", "beta"}}, {"c", {"home/c", "gamma"}}};
        for (const auto& [name, place] : all) {
            bool back = c.restored.contains(name);
            EXPECT_EQ(read_all(s / place.first), back ? place.second : "") << name;
            // A restored file's Trash record goes with it; the others stay whole.
            EXPECT_EQ(bin.holds(name), !back) << name;
        }
        // Nothing left to put back: the record is gone.
        EXPECT_FALSE(fs::exists(config / undo::record_name));
    }
}

TEST(UndoRecord, FilesThatCannotGoBackStayInTheTrashAndInTheRecord) {
    Scratch s;
    HandTrash bin(s);
    const fs::path config = s.folder("config");
    // A name with a line break and one outside ASCII: each entry still takes one line.
    std::vector<undo::TrashedFile> files = {bin.put("home/a", "a", "alpha"),
                                            bin.put("home/" + broken_name, broken_name, "beta"),
                                            bin.put("home/\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", "gamma"),
                                            bin.put("home/gone", "gone", "delta")};
    // An entry of a trash that is not this system's: passed over, and kept for a later try.
    undo::TrashedFile elsewhere = files[0];
    elsewhere.trash = s / "other-bin";
    files.push_back(elsewhere);
    ASSERT_EQ(undo::write_record(config, files), "");
    EXPECT_EQ(lines_of(config / undo::record_name).size(), 6u);
    // Something took two of the paths meanwhile; one file was emptied from the Trash.
    s.text(u8p("home/" + broken_name), "new");
    s.text(u8p("home/\xc3\xa9t\xc3\xa9"), "new");
    fs::remove(bin.trash / "files" / "gone");

    auto first = std::get<undo::RestoreResult>(restore_from(bin, config));
    EXPECT_EQ(first.restored, 1u);
    EXPECT_EQ(first.already_gone, 1u);
    EXPECT_EQ(first.passed_over, 1u);
    EXPECT_EQ(first.conflicts, (std::vector<std::string>{utf8(s / u8p("home/" + broken_name)),
                                                         utf8(s / u8p("home/\xc3\xa9t\xc3\xa9"))}));
    EXPECT_EQ(read_all(s / "home/a"), "alpha");
    EXPECT_EQ(read_all(s / u8p("home/" + broken_name)), "new");
    EXPECT_TRUE(bin.holds(broken_name));
    // The record now names exactly the ones that stayed, in the streamed form.
    auto lines = lines_of(config / undo::record_name);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(Json::parse(lines[0]), Json({{"version", 2}}));
    EXPECT_EQ(Json::parse(lines[1]), Json(files[1]));
    EXPECT_EQ(Json::parse(lines[2]), Json(files[2]));
    EXPECT_EQ(Json::parse(lines[3]), Json(elsewhere));

    // Once one path is free again, the next undo brings that one back and keeps the others.
    fs::remove(s / u8p("home/" + broken_name));
    auto second = std::get<undo::RestoreResult>(restore_from(bin, config));
    EXPECT_EQ(second.restored, 1u);
    EXPECT_EQ(second.conflicts.size(), 1u);
    EXPECT_EQ(read_all(s / u8p("home/" + broken_name)), "beta");
    EXPECT_EQ(lines_of(config / undo::record_name).size(), 3u);
}

// A clean's record takes the last one's place before the clean's first move, and holds every
// entry written out so far whenever the clean stops, however it stops: an undo after it puts
// back part of that clean, never the clean before.
TEST(UndoRecord, TheRecordOfACleanTakesTheLastOnesPlaceBeforeItsFirstMove) {
    Scratch s;
    HandTrash bin(s);
    const fs::path config = s.folder("config");
    auto a = bin.put("home/a", "a", "alpha");
    auto b = bin.put("home/b", "b", "beta");
    ASSERT_EQ(undo::write_record(config, {a}), "");
    const std::string before = read_all(config / undo::record_name);
    const std::set<std::string> files = {undo::record_name, undo::lock_name};

    // A writer given nothing touches nothing: a clean that moved nothing leaves the last record.
    { undo::RecordWriter idle(config); }
    EXPECT_EQ(read_all(config / undo::record_name), before);

    {
        undo::RecordWriter writer(config);
        ASSERT_EQ(writer.begin(), "");
        // Begun, before any entry: the last record is gone, for an empty one of this clean.
        EXPECT_EQ(lines_of(config / undo::record_name), std::vector<std::string>{"{\"version\":2}"});
        for (int i = 0; i < 5000; ++i) writer.add(b);  // more than one block
        EXPECT_EQ(writer.entries(), 5000u);
        EXPECT_EQ(writer.flush(), "");
        EXPECT_EQ(writer.written(), 5000u);
        EXPECT_EQ(lines_of(config / undo::record_name).size(), 5001u);
        writer.add(b);
        // Dropped without its commit (a clean ended by an exception): what it had is written.
    }
    EXPECT_EQ(lines_of(config / undo::record_name).size(), 5002u);
    EXPECT_EQ(names_in(config), files);

    undo::RecordWriter writer(config);
    writer.add(b);
    EXPECT_EQ(writer.commit(), "");
    EXPECT_EQ(names_in(config), files);
    auto lines = lines_of(config / undo::record_name);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Json::parse(lines[1]), Json(b));
    auto result = std::get<undo::RestoreResult>(restore_from(bin, config));
    EXPECT_EQ(result.restored, 1u);
    EXPECT_TRUE(bin.holds("a"));
    EXPECT_EQ(read_all(s / "home/b"), "beta");
}

// Files being written that a killed process left beside the record are removed by whoever takes
// the record's lock next: every record file (its writers all hold the lock), and settings files
// of processes that no longer run. This process's own are its business.
TEST(UndoRecord, WhatKilledWritersLeftIsRemovedUnderTheLock) {
    Scratch s;
    HandTrash bin(s);
    const fs::path config = s.folder("config");
    ASSERT_EQ(undo::write_record(config, {bin.put("home/a", "a", "alpha")}), "");
    // No process has an odd number on Windows, and none runs above Linux's highest.
    const std::string gone = "4194305";
    const fs::path record_left = s.text("config/last-clean.json.new-" + gone + ".1", "{\"version\":2}\n");
    const fs::path record_ours = s.text(utf8(platform::pending_file_name(config / undo::record_name)) + ".7", "");
    const fs::path settings_left = s.text("config/settings.json.new-" + gone, "{}");
    const fs::path settings_ours = platform::pending_file_name(config / "settings.json");
    s.text(settings_ours.lexically_relative(s.path()), "{}");
    const fs::path unrelated = s.text("config/notes.new-" + gone, "mine");

    auto result = std::get<undo::RestoreResult>(restore_from(bin, config));
    EXPECT_EQ(result.restored, 1u);
    EXPECT_FALSE(fs::exists(record_left));
    EXPECT_FALSE(fs::exists(record_ours));
    EXPECT_FALSE(fs::exists(settings_left));
    EXPECT_TRUE(fs::exists(settings_ours));
    EXPECT_TRUE(fs::exists(unrelated));
}

#ifdef _WIN32
constexpr int disk_full = 112;  // ERROR_DISK_FULL
#else
constexpr int disk_full = 28;   // ENOSPC
#endif

// A move whose record cannot be written stops before moving more and says so: the files moved
// and recorded before come back with Undo, the one moved but not recorded stays in the Trash,
// and nothing after it moves.
TEST(UndoRecord, AMoveWhoseRecordCannotBeWrittenStopsAndSaysSo) {
    Scratch s;
    ScratchMachine m(s);
    const std::string unique = utf8(s.path().filename());
    std::vector<fs::path> files;
    for (char c : std::string("abcde"))
        files.push_back(s.text("home/pics/" + unique + "-" + c + ".jpg", std::string(1, c)));
    const fs::path config = s / "config";
    // The disk fills up at the third write: the entries of a and b reach the record.
    int writes = 0;
    undo::RecordedMoves record(config, undo::BySize::No, nullptr,
                               [&](platform::File& file, std::span<const std::uint8_t> bytes) {
                                   if (++writes >= 3)
                                       return platform::OsStatus(platform::OsError::system(disk_full));
                                   return file.write_all(bytes);
                               });
    auto remover = record.wrap(platform::system_remover());
    trashing::TrashRequest request;
    for (const auto& f : files) request.paths.push_back(utf8(f));
    auto outcome = trashing::trash_paths(request, m.folders, *remover, record.sink());
    const std::string error = record.finish();
    const std::string bin =
        std::string(platform::platform_name()) == "windows" ? "Recycle Bin" : "Trash";
    EXPECT_EQ(error, "The record of the clean could not be written: " +
                         platform::system_error_text(disk_full) +
                         ". Nothing more was moved, and 1 file moved to the " + bin +
                         " before that cannot be put back by Undo: put them back from the " +
                         bin + " itself.");
    ASSERT_TRUE(std::holds_alternative<trashing::TrashPathsResult>(outcome));
    EXPECT_EQ(std::get<trashing::TrashPathsResult>(outcome).moved, 3u);
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(fs::exists(files[i]), i >= 3) << i;

    auto result = std::get<undo::RestoreResult>(undo::restore(config));
    EXPECT_EQ(result.restored, 2u);
    // What came back, measured where it is again: one byte each.
    EXPECT_EQ(result.bytes, 2u);
    EXPECT_EQ(read_all(files[0]), "a");
    EXPECT_EQ(read_all(files[1]), "b");
    EXPECT_FALSE(fs::exists(files[2]));
    // The one moved without its entry is left in the Trash for the person to take back.
    empty_from_trash(unique);
}

// One undo at a time: while the record's lock is held (a clean being recorded, another undo),
// an undo says so and touches nothing; two undos started together put back every file once,
// with no conflict and no entry left behind.
TEST(UndoRecord, OneUndoAtATime) {
    Scratch s;
    HandTrash bin(s);
    const fs::path config = s.folder("config");
    std::vector<undo::TrashedFile> files;
    for (int i = 0; i < 200; ++i) {
        const std::string name = "f" + std::to_string(i);
        files.push_back(bin.put("home/" + name, name, name));
    }
    ASSERT_EQ(undo::write_record(config, files), "");
    {
        auto held = undo::RecordLock::try_take(config);
        ASSERT_TRUE(std::get<std::optional<undo::RecordLock>>(held).has_value());
        auto busy = restore_from(bin, config);
        ASSERT_TRUE(std::holds_alternative<std::string>(busy));
        EXPECT_EQ(std::get<std::string>(busy), undo::busy_text);
        EXPECT_TRUE(bin.holds("f0"));
        EXPECT_EQ(lines_of(config / undo::record_name).size(), 201u);
    }

    std::vector<std::variant<undo::RestoreResult, std::string>> outcomes(2);
    {
        std::vector<std::jthread> undos;
        for (auto& outcome : outcomes)
            undos.emplace_back([&] { outcome = restore_from(bin, config); });
    }
    std::uint64_t restored = 0;
    for (const auto& outcome : outcomes) {
        if (auto* text = std::get_if<std::string>(&outcome)) {
            EXPECT_EQ(*text, undo::busy_text);
            continue;
        }
        const auto& result = std::get<undo::RestoreResult>(outcome);
        EXPECT_TRUE(result.conflicts.empty());
        restored += result.restored;
    }
    EXPECT_EQ(restored, files.size());
    EXPECT_FALSE(fs::exists(config / undo::record_name));
    for (const auto& f : files) EXPECT_FALSE(bin.holds(utf8(fs::path(f.name))));
}

}  // namespace
}  // namespace klarix
