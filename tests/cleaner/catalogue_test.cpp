// The grown catalogue on a fixture home that holds every root of this system's catalogue.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "cleaner/cleaner_support.hpp"
#include "commands/clean.hpp"
#include "commands/scan.hpp"
#include "rules/catalogue.hpp"
#include "rules/selection.hpp"

namespace klarix {
namespace {

using namespace klarix::test;
using rules::BaseFolder;
using rules::CategoryKind;
using rules::CleaningRule;

// Follows the system the test runs on, so the scan and clean tests built on it check that system's
// table alone. The table test below reads both catalogues directly instead.
const std::vector<CleaningRule>& this_catalogue() {
    return rules::catalogue(platform::folder_layout());
}

// Hands back the optional itself, and FixtureHome dereferences it unchecked: each base that a
// pattern of this catalogue names must be set in ScratchMachine's folders.
const std::optional<fs::path>& base_of(const platform::UserFolders& f, BaseFolder base) {
    switch (base) {
        case BaseFolder::Temp:
            return f.temp;
        case BaseFolder::LocalAppData:
            return f.local_app_data;
        case BaseFolder::RoamingAppData:
            return f.roaming_app_data;
        case BaseFolder::Downloads:
            return f.downloads;
        case BaseFolder::Profile:
            return f.profile;
        case BaseFolder::FileSystemRoot:
            return f.file_system_root;
        case BaseFolder::DataHome:
            return f.data_home;
    }
    // Reached only by a value without a case above. A new BaseFolder needs its own case, or its
    // fixture files would land in the temporary folder.
    return f.temp;
}

// A pattern made concrete: every "*" becomes a name it matches (with a space, as profile
// folders have).
fs::path concrete(const fs::path& base, std::string_view pattern) {
    fs::path out = base;
    std::string rest(pattern);
    std::size_t start = 0;
    while (start <= rest.size()) {
        auto slash = rest.find('/', start);
        std::string part = rest.substr(start, slash == std::string::npos ? slash : slash - start);
        // Empty parts, from an empty pattern or a doubled or trailing slash, are skipped because
        // appending an empty path would leave a trailing separator on the result.
        if (!part.empty()) out /= platform::path_from_utf8(part == "*" ? "Fixture Profile" : part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

// A name that a file pattern takes: each "*" becomes "0".
std::string file_name_for(std::string_view names) {
    // For example "thumbcache_*.db" becomes "thumbcache_0.db". All other characters are copied
    // unchanged, so the name matches the pattern it came from.
    std::string out;
    for (char c : names) out += c == '*' ? std::string("0") : std::string(1, c);
    return out;
}

struct Figures {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    // Lets one EXPECT_EQ compare bytes and files together, for the scan and for the clean.
    bool operator==(const Figures&) const = default;
};

// Must exceed the minimum age of each category in the catalogue, since all counted files get this
// one age. A category that asks for 40 days or more would find nothing in the fixture and fail the
// figures.
const auto old_age = std::chrono::hours(24 * 40);

// Every root of the catalogue filled with old files of sizes particular to the category, and the
// user's personal files beside them, old and young, which no category may take.
struct FixtureHome {
    // Declared before the machine, which is built from it: members are initialised in the order
    // they are declared.
    Scratch s;
    ScratchMachine m{s};
    // Keyed by category id. The scan and the clean are both held to these same figures, so they
    // must agree with each other too.
    std::map<std::string, Figures> expected;
    // Files that a clean of every category must remove; those in `kept` must survive it with their
    // content unchanged.
    std::vector<fs::path> counted;
    std::vector<fs::path> kept;

    FixtureHome() {
        const auto& rules = this_catalogue();
        for (std::size_t k = 0; k < rules.size(); ++k) {
            // Indexing creates the entry even for a category without patterns, such as the Recycle
            // Bin, which is then expected to report zero. The reference stays valid while later
            // categories are added, because map entries do not move.
            Figures& figures = expected[std::string(rules[k].id)];
            for (std::size_t j = 0; j < rules[k].patterns.size(); ++j) {
                const auto& pattern = rules[k].patterns[j];
                fs::path folder = concrete(*base_of(m.folders, pattern.base), pattern.pattern);
                // The category's place sets the hundreds and the pattern's place the rest: the
                // second pattern (j = 1) of the fifth category (k = 4) gets 501 bytes. A file
                // credited to the wrong category therefore shows in the byte figures, even where
                // the file counts agree.
                const std::uintmax_t size = 100 * (k + 1) + j;
                // Without a file pattern the whole tree is taken, so a second file one folder down
                // checks that the walk descends. Each such root adds size + 7 bytes and 2 files.
                if (pattern.files.empty()) {
                    add_counted(folder / "entry.bin", size, figures);
                    add_counted(folder / "deeper" / "entry 2.bin", 7, figures);
                } else {
                    add_counted(folder / platform::path_from_utf8(file_name_for(pattern.files)),
                                size, figures);
                    // Beside the taken files: others, and the same name one folder down.
                    add_kept(folder / "unrelated.txt", 11);
                    // Its name matches and it is old enough, so it survives only if a root with a
                    // file pattern does not enter subfolders.
                    add_kept(folder / "below" /
                                 platform::path_from_utf8(file_name_for(pattern.files)),
                             13);
                }
            }
        }
        // These are as old as the junk, so what spares them is their place and not their age.
        for (const char* personal : {"Documents/report.docx", "Pictures/photo.jpg",
                                     "Desktop/note.txt", "Music/song.mp3", "Videos/clip.mp4",
                                     ".bashrc", ".config-like/settings.ini"})
            add_kept(*m.folders.profile / personal, 23);
        // A download of last week is the user's; one of two months ago is an old download.
        set_age(s.file(fs::relative(*m.folders.downloads / "new.pdf", s.path()), 29),
                std::chrono::hours(24 * 7));
        // Recorded by hand, because add_kept would make the file 40 days old and so an old
        // download.
        kept.push_back(*m.folders.downloads / "new.pdf");
    }

    // Scratch takes paths relative to its own folder, so the file must lie below it. The totals
    // grow together with the file's creation, which keeps `expected` and `counted` in step.
    void add_counted(const fs::path& file, std::uintmax_t size, Figures& figures) {
        set_age(s.file(fs::relative(file, s.path()), size), old_age);
        figures.bytes += size;
        figures.files += 1;
        counted.push_back(file);
    }
    void add_kept(const fs::path& file, std::uintmax_t size) {
        set_age(s.file(fs::relative(file, s.path()), size), old_age);
        kept.push_back(file);
    }
};

// Whether `inner` is `outer` or lies below it, component by component.
bool at_or_below(const fs::path& inner, const fs::path& outer) {
    // Comparing components rather than text keeps "/a/bc" from passing as part of "/a/b", while
    // "/a/b/c" does pass.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;
        // The end check comes first, as `inner` may be the shorter path; it then lies above
        // `outer`, not below it.
        if (i == inner.end() || !rules::same_path(*i, *o)) return false;
    }
    return true;
}

TEST(GrownCatalogue, TableHoldsTheElevenFirstThenEachSystemsOwn) {
    const auto& windows = rules::windows_catalogue();
    const auto& linux = rules::freedesktop_catalogue();
    // Strictly more, since the trash category comes after the shared ones. The assertions also
    // guard the loop, which indexes both tables up to the shared count.
    ASSERT_GT(windows.size(), rules::shared_category_count);
    ASSERT_GT(linux.size(), rules::shared_category_count);
    for (std::size_t i = 0; i < rules::shared_category_count; ++i) {
        SCOPED_TRACE(windows[i].id);
        // Compared by position, so the shared categories must keep the same order in both tables,
        // not just the same ids.
        EXPECT_EQ(linux[i].id, windows[i].id);
        EXPECT_EQ(linux[i].name, windows[i].name);
        EXPECT_EQ(linux[i].group, windows[i].group);
        EXPECT_EQ(linux[i].min_age_hours, windows[i].min_age_hours);
        EXPECT_EQ(linux[i].kind, CategoryKind::Files);
        // Only the two that name Windows' parts speak Linux there.
        std::string_view linux_text = windows[i].description;
        if (windows[i].id == "crash_dumps") linux_text = "Crash reports left by failed programs.";
        if (windows[i].id == "shader_cache")
            linux_text = "Shader caches of the graphics driver. They rebuild automatically.";
        EXPECT_EQ(linux[i].description, linux_text);
    }

    for (const auto* rules : {&windows, &linux}) {
        // Started afresh for each table: ids must be unique within one system's catalogue, while
        // "trash" and the shared ids appear in both.
        std::set<std::string_view> ids;
        std::map<std::string_view, bool> defaults;
        for (const auto& rule : *rules) {
            SCOPED_TRACE(rule.id);
            EXPECT_TRUE(ids.insert(rule.id).second) << "id given twice";
            EXPECT_FALSE(rule.name.empty());
            EXPECT_FALSE(rule.description.empty());
            defaults[rule.id] = rule.selection == rules::Default::Selected;
            for (const auto& pattern : rule.patterns) {
                // Patterns are joined below their base folder; a leading slash or a ".." could
                // lead out of it.
                EXPECT_FALSE(pattern.pattern.starts_with("/"));
                EXPECT_EQ(std::string_view(pattern.pattern).find(".."), std::string_view::npos);
                // A file pattern must name something: "*" alone would take every file.
                if (!pattern.files.empty()) {
                    // Rejects "**" as well as "*"; "*.log" passes through its dot.
                    EXPECT_NE(pattern.files.find_first_not_of('*'), std::string_view::npos);
                }
            }
        }
        // Personal files and what offline builds need are never junk by default; the Trash is
        // emptied only on request and comes last.
        EXPECT_FALSE(defaults.at("downloads"));
        // at() throws for an id that is absent, so these lines also require both tables to hold
        // the category.
        EXPECT_FALSE(defaults.at("maven"));
        EXPECT_FALSE(defaults.at("trash"));
        EXPECT_TRUE(defaults.at("thumbnails"));
        EXPECT_TRUE(defaults.at("temp"));
        EXPECT_EQ(rules->back().id, "trash");
        EXPECT_EQ(rules->back().kind, CategoryKind::Trash);
        for (std::size_t i = 0; i + 1 < rules->size(); ++i)
            EXPECT_EQ((*rules)[i].kind, CategoryKind::Files) << (*rules)[i].id;
    }
    EXPECT_EQ(windows.back().name, "Recycle Bin");
    EXPECT_TRUE(windows.back().patterns.empty());
    EXPECT_EQ(linux.back().name, "Trash");
}

TEST(GrownCatalogue, FixtureHomeScanFiguresExactPerCategory) {
    FixtureHome home;
    NullEmitter quiet;
    auto summary = scan::run_scan(home.m.machine(), quiet);
    const auto& rules = this_catalogue();
    ASSERT_EQ(summary.categories.size(), rules.size());
    // The pointers refer into summary.categories, which must not change while the map is in use.
    std::map<std::string, const scan::CategoryScan*> by_id;
    for (const auto& c : summary.categories) by_id[c.id] = &c;
    std::uint64_t total = 0;
    for (const auto& rule : rules) {
        SCOPED_TRACE(rule.id);
        const auto& found = *by_id.at(std::string(rule.id));
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((Figures{found.bytes, found.files}), home.expected.at(std::string(rule.id)));
        EXPECT_EQ(found.selected_by_default, rule.selection == rules::Default::Selected);
        EXPECT_EQ(found.kind, rule.kind == CategoryKind::Trash ? "trash" : "files");
        // One root for each pattern, because the fixture gives every "*" a single matching folder.
        EXPECT_EQ(found.roots.size(), rule.patterns.size());
        total += found.bytes;
    }
    EXPECT_EQ(summary.total_bytes, total);

    // The record's members in wire order, the new ones last.
    Json json = summary.categories.front();
    // Relies on Json keeping its members in insertion order; sorted by name, "allocated" could not
    // come last.
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    ASSERT_GE(keys.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
              (std::vector<std::string>{"selected_by_default", "kind", "walk_errors", "allocated"}));
}

TEST(GrownCatalogue, FilePatternRootsShowTheirPatternAndTakeOnlyTheirFiles) {
    FixtureHome home;
    auto categories = rules::build_categories(home.m.machine());
    // Counted so that the test cannot pass by finding no root with a file pattern at all.
    std::size_t pattern_roots = 0;
    for (const auto& category : categories) {
        for (std::size_t i = 0; i < category.folders.size(); ++i) {
            if (category.files_in(i).empty()) continue;
            ++pattern_roots;
            EXPECT_TRUE(rules::root_admitted(category, i, home.m.folders));
            std::string text = rules::root_text(category, i);
            EXPECT_TRUE(text.starts_with(utf8(category.folders[i]))) << text;
            EXPECT_TRUE(text.ends_with(std::string(category.files_in(i)))) << text;
        }
    }
    EXPECT_GT(pattern_roots, 0u);
}

// A file below the roots of two categories could be counted and cleaned under both, which would
// spoil the exact figures.
TEST(GrownCatalogue, RootsOfDifferentCategoriesNeverOverlap) {
    FixtureHome home;
    auto categories = rules::build_categories(home.m.machine());
    struct Root {
        std::string id;
        fs::path folder;
        bool whole;
    };
    std::vector<Root> roots;
    for (const auto& c : categories)
        for (std::size_t i = 0; i < c.folders.size(); ++i)
            roots.push_back({c.id, c.folders[i], c.files_in(i).empty()});
    ASSERT_GT(roots.size(), 20u);
    // Each pair is visited in both orders, so testing whether a lies in b is enough to catch
    // either nesting.
    for (const auto& a : roots) {
        for (const auto& b : roots) {
            if (a.id == b.id) continue;
            // A root that lends a few files from a folder only meets a whole tree there.
            if (!a.whole || !b.whole) {
                // A root with a file pattern takes only files directly in its folder, so whole
                // trees deeper down share nothing with it. Only the very same folder would clash.
                EXPECT_FALSE(rules::same_path(a.folder, b.folder)) << a.id << " and " << b.id;
                continue;
            }
            EXPECT_FALSE(at_or_below(a.folder, b.folder))
                << a.id << " " << utf8(a.folder) << " inside " << b.id << " " << utf8(b.folder);
        }
    }
}

TEST(GrownCatalogue, CleaningEveryCategoryLeavesPersonalFilesAlone) {
    FixtureHome home;
    std::vector<std::string> ids;
    // Takes every id, including those not selected by default, so that personal files face the
    // widest clean possible.
    for (const auto& rule : this_catalogue()) ids.emplace_back(rule.id);
    // Contents are read before the clean, so a file that was emptied or rewritten fails as well as
    // one that is gone.
    std::map<fs::path, std::string> before;
    for (const auto& file : home.kept) before[file] = read_all(file);

    auto outcome = clean::run_clean(ids, clean::Removal::Delete, home.m.machine(),
                                    platform::system_remover);
    ASSERT_TRUE(std::holds_alternative<std::vector<clean::CleanResult>>(outcome));
    const auto& results = std::get<std::vector<clean::CleanResult>>(outcome);
    ASSERT_EQ(results.size(), ids.size());
    for (const auto& result : results) {
        SCOPED_TRACE(result.category_id);
        // The clean removes exactly what the scan counted.
        EXPECT_EQ((Figures{result.bytes_freed, result.files_removed}),
                  home.expected.at(result.category_id));
        // Holds although unrelated.txt and new.pdf lie in cleaned folders: files that a category
        // does not take are not reported as skipped.
        EXPECT_EQ(result.files_skipped, 0u);
    }
    for (const auto& file : home.counted) EXPECT_FALSE(fs::exists(file)) << utf8(file);
    for (const auto& [file, content] : before) {
        ASSERT_TRUE(fs::exists(file)) << utf8(file);
        EXPECT_EQ(read_all(file), content) << utf8(file);
    }
    // The personal folders themselves, and the bases, stay.
    for (const auto& folder : {home.m.folders.documents, home.m.folders.pictures,
                               home.m.folders.desktop, home.m.folders.music,
                               home.m.folders.videos, home.m.folders.downloads,
                               home.m.folders.profile})
        EXPECT_TRUE(fs::is_directory(*folder));
}

TEST(GrownCatalogue, UninstalledProgramsGiveCategoriesWithoutRoots) {
    Scratch s;
    ScratchMachine m(s);
    auto categories = rules::build_categories(m.machine());
    // A category without roots still stays in the list, so its length matches the catalogue on a
    // bare machine.
    ASSERT_EQ(categories.size(), this_catalogue().size());
    for (const auto& category : categories) {
        SCOPED_TRACE(category.id);
        // Only the temporary and Downloads folders exist on a machine without any program.
        if (category.id == "temp" || category.id == "downloads")
            EXPECT_EQ(category.folders.size(), 1u);
        else
            EXPECT_TRUE(category.folders.empty());
    }
    // A home without session logs holds nothing of that category: not even the home is a root.
    s.file("home/.profile", 5);
    // Built again now that the home holds a file, but one that is no session log. The category is
    // looked up by id, so a catalogue without it passes.
    for (const auto& category : rules::build_categories(m.machine()))
        if (category.id == "session_logs") {
            EXPECT_TRUE(category.folders.empty());
        }
}

// Pins the matching rules: a pattern must cover the whole name, ignores case, and its "*" may
// stand for nothing. With a pattern, folders are passed over even when their name matches; without
// one, files are selected and folders entered.
TEST(FilePatterns, JudgeAndAdmissionTable) {
    platform::Entry file;
    file.kind = platform::EntryKind::File;
    platform::Entry folder;
    folder.kind = platform::EntryKind::Folder;
    struct Case {
        std::string name;
        const platform::Entry* like;
        std::string_view names;
        rules::Verdict verdict;
    } cases[] = {
        {".xsession-errors", &file, ".xsession-errors*", rules::Verdict::Select},
        {".xsession-errors.old", &file, ".xsession-errors*", rules::Verdict::Select},
        {".XSESSION-ERRORS", &file, ".xsession-errors*", rules::Verdict::Select},
        {".bashrc", &file, ".xsession-errors*", rules::Verdict::PassOver},
        {".xsession-errors.d", &folder, ".xsession-errors*", rules::Verdict::PassOver},
        {"thumbcache_256.db", &file, "thumbcache_*.db", rules::Verdict::Select},
        {"iconcache_256.db", &file, "thumbcache_*.db", rules::Verdict::PassOver},
        {"thumbcache_256.db-journal", &file, "thumbcache_*.db", rules::Verdict::PassOver},
        {"Xorg.0.log", &file, "*.log", rules::Verdict::Select},
        {"Xorg.0.log.old", &file, "*.log", rules::Verdict::PassOver},
        {"sub", &folder, "", rules::Verdict::Enter},
        {"any", &file, "", rules::Verdict::Select},
    };
    for (const auto& c : cases) {
        // Copied, because the cases share the two prototypes above and only the name differs.
        platform::Entry entry = *c.like;
        entry.name = platform::path_from_utf8(c.name).native();
        EXPECT_EQ(rules::judge(entry, 0, 0, c.names), c.verdict) << c.name << " / " << c.names;
    }

    Scratch s;
    ScratchMachine m(s);
    fs::path home = *m.folders.profile;
    rules::Category category{"x", "x", "", rules::CategoryGroup::System, 0,
                             {home, home, fs::path("relative"), home, home.root_path()}};
    // Paired with the folders by index. The relative folder and the drive root get patterns that
    // do name something, so their refusal comes from the folder alone.
    category.file_patterns = {".xsession-errors*", "", ".x*", "*", "*.log"};
    // The home lends named files; as a whole tree it is refused; a relative folder, a pattern
    // that names nothing and a drive root are refused.
    std::vector<bool> admitted;
    for (std::size_t i = 0; i < category.folders.size(); ++i)
        admitted.push_back(rules::root_admitted(category, i, m.folders));
    EXPECT_EQ(admitted, (std::vector<bool>{true, false, false, false, false}));
    // An index beyond the five folders is refused rather than read.
    EXPECT_FALSE(rules::root_admitted(category, 9, m.folders));
}

}  // namespace
}  // namespace klarix
