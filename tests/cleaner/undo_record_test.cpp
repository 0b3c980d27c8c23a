#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "commands/undo.hpp"
#include "platform/folders.hpp"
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
         {"a", "b", "c"}, ""},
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
         {"c"}, ""},
        {"a U+0000 inside a path or a name",
         [&](const auto& f) {
             // Cut at the U+0000, each text would name the real file; whole, it names none.
             Json path = Json(f[0]);
             path["path"] = path["path"].get<std::string>() + std::string("\0.elsewhere", 10);
             Json name = Json(f[1]);
             name["name"] = name["name"].get<std::string>() + std::string("\0.x", 3);
             return header + path.dump() + "\n" + name.dump() + "\n" + line_of(f[2]);
         },
         {"c"}, ""},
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
        auto outcome = undo::restore(config);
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
    ASSERT_EQ(undo::write_record(config, files), "");
    EXPECT_EQ(lines_of(config / undo::record_name).size(), 5u);
    // Something took two of the paths meanwhile; one file was emptied from the Trash.
    s.text(u8p("home/" + broken_name), "new");
    s.text(u8p("home/\xc3\xa9t\xc3\xa9"), "new");
    fs::remove(bin.trash / "files" / "gone");

    auto first = std::get<undo::RestoreResult>(undo::restore(config));
    EXPECT_EQ(first.restored, 1u);
    EXPECT_EQ(first.already_gone, 1u);
    EXPECT_EQ(first.conflicts, (std::vector<std::string>{utf8(s / u8p("home/" + broken_name)),
                                                         utf8(s / u8p("home/\xc3\xa9t\xc3\xa9"))}));
    EXPECT_EQ(read_all(s / "home/a"), "alpha");
    EXPECT_EQ(read_all(s / u8p("home/" + broken_name)), "new");
    EXPECT_TRUE(bin.holds(broken_name));
    // The record now names exactly the two that stayed, in the streamed form.
    auto lines = lines_of(config / undo::record_name);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Json::parse(lines[0]), Json({{"version", 2}}));
    EXPECT_EQ(Json::parse(lines[1]), Json(files[1]));
    EXPECT_EQ(Json::parse(lines[2]), Json(files[2]));

    // Once one path is free again, the next undo brings that one back and keeps the other.
    fs::remove(s / u8p("home/" + broken_name));
    auto second = std::get<undo::RestoreResult>(undo::restore(config));
    EXPECT_EQ(second.restored, 1u);
    EXPECT_EQ(second.conflicts.size(), 1u);
    EXPECT_EQ(read_all(s / u8p("home/" + broken_name)), "beta");
    EXPECT_EQ(lines_of(config / undo::record_name).size(), 2u);
}

TEST(UndoRecord, TheWriterReplacesTheRecordOnlyWhenCommitted) {
    Scratch s;
    HandTrash bin(s);
    const fs::path config = s.folder("config");
    auto a = bin.put("home/a", "a", "alpha");
    auto b = bin.put("home/b", "b", "beta");
    ASSERT_EQ(undo::write_record(config, {a}), "");
    const std::string before = read_all(config / undo::record_name);

    // A clean that stops before its commit (dropped writer) leaves the last record and no
    // file of its own.
    {
        undo::RecordWriter writer(config);
        for (int i = 0; i < 5000; ++i) writer.add(b);  // more than one block
        EXPECT_EQ(writer.entries(), 5000u);
    }
    EXPECT_EQ(read_all(config / undo::record_name), before);
    EXPECT_EQ(names_in(config), std::set<std::string>{undo::record_name});

    // A writer given nothing touches nothing.
    { undo::RecordWriter idle(config); }
    EXPECT_EQ(names_in(config), std::set<std::string>{undo::record_name});

    // Committed, it takes the record's place whole.
    undo::RecordWriter writer(config);
    writer.add(b);
    EXPECT_EQ(read_all(config / undo::record_name), before);  // not before the commit
    EXPECT_EQ(writer.commit(), "");
    EXPECT_EQ(names_in(config), std::set<std::string>{undo::record_name});
    auto lines = lines_of(config / undo::record_name);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Json::parse(lines[1]), Json(b));

    // Committed with no entry (a move whose places the system keeps to itself): the record is
    // replaced by an empty one, so an undo never puts back the files of the clean before.
    undo::RecordWriter empty(config);
    EXPECT_EQ(empty.commit(), "");
    EXPECT_EQ(lines_of(config / undo::record_name), std::vector<std::string>{"{\"version\":2}"});
    auto none = std::get<undo::RestoreResult>(undo::restore(config));
    EXPECT_EQ(none.restored, 0u);
    EXPECT_TRUE(bin.holds("a"));
    EXPECT_TRUE(bin.holds("b"));
}

TEST(UndoRecord, WhatACrashedWriterLeftIsRemovedOnlyWhenAbandoned) {
    Scratch s;
    HandTrash bin(s);
    const fs::path config = s.folder("config");
    // Files of writers of other processes: one from long ago, one still being written.
    const fs::path old_one = s.text("config/last-clean.json.new-999999.1", "{\"version\":2}\n");
    const fs::path live = s.text("config/last-clean.json.new-999998.1", "{\"version\":2}\n");
    const fs::path settings = s.text("config/settings.json.new-999999", "{}");
    fs::last_write_time(old_one, fs::file_time_type::clock::now() - std::chrono::hours(48));
    fs::last_write_time(settings, fs::file_time_type::clock::now() - std::chrono::hours(48));

    ASSERT_EQ(undo::write_record(config, {bin.put("home/a", "a", "alpha")}), "");
    EXPECT_FALSE(fs::exists(old_one));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(settings));  // not the record's
    auto result = std::get<undo::RestoreResult>(undo::restore(config));
    EXPECT_EQ(result.restored, 1u);
}

}  // namespace
}  // namespace klarix
