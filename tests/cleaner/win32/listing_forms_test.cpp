#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cleaner/cleaner_support.hpp"
#include "commands/category_files.hpp"
#include "commands/clean.hpp"
#include "commands/scan.hpp"
#include "duplicates/finder.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/walk_entry.hpp"
#include "space/tree.hpp"
#include "support/win32_files.hpp"

// Every walk (the scan, the review list, the clean's selection, the duplicate finder's listing
// and the disk map) gives the same files and figures whichever form the folders are read in:
// the listing by handle with 128-bit ids (which Wine refuses, so the walk falls back from it),
// the one with 64-bit ids, and the listing by name.
namespace klarix {
namespace {

using namespace klarix::test;
using platform::win32::ListingForm;

struct Form {
    const char* what;
    ListingForm form;
};
constexpr Form forms[] = {
    {"128-bit ids, or what the file system falls back to", ListingForm::IdExtended},
    {"64-bit ids", ListingForm::IdBoth},
    {"by name", ListingForm::ByName},
};

class NoEvents final : public Emitter {
  public:
    void emit(const std::string&, const Json&) override {}
};

constexpr std::int64_t sparse_length = std::int64_t{8} << 20;
constexpr int deep_levels = 40;

// The fixture in the temp folder, all of it old enough to be cleaned: a plain file, a sparse
// file, one file under three names, a copy of that file's content (its one duplicate), and a
// chain of folders whose paths pass 260 characters with one file in each.
struct Fixture {
    std::uint64_t files = 0;  // names the clean would remove
    std::uint64_t bytes = 0;  // their lengths, each name counted
    std::uint64_t map_bytes = 0;      // the map's: a file of several names once
    std::uint64_t map_allocated = 0;  // as the file system reports, each file once
    fs::path deepest;

    Fixture(const Scratch& s, const fs::path& temp) {
        auto add = [&](const fs::path& path, std::uint64_t length) {
            set_age(path, std::chrono::hours(30));
            ++files;
            bytes += length;
        };
        add(s.file(temp / "plain" / "a.bin", 5000), 5000);
        fs::create_directories(temp / "sparse");
        sparse(temp / "sparse" / "holes.img", sparse_length);
        add(temp / "sparse" / "holes.img", sparse_length);
        const fs::path shared = s.file(temp / "links" / "one.bin", 50000, 'l');
        fs::create_directories(temp / "other");
        EXPECT_TRUE(CreateHardLinkW((temp / "links" / "two.bin").c_str(), shared.c_str(), nullptr));
        EXPECT_TRUE(
            CreateHardLinkW((temp / "other" / "three.bin").c_str(), shared.c_str(), nullptr));
        add(shared, 50000);
        ++files;  // the other two names: the same file, already aged
        ++files;
        bytes += 2 * 50000;
        add(s.file(temp / "copy" / "same.bin", 50000, 'l'), 50000);
        map_bytes = 5000 + sparse_length + 50000 + 50000;
        map_allocated = allocated_of(temp / "plain" / "a.bin") +
                        allocated_of(temp / "sparse" / "holes.img") + allocated_of(shared) +
                        allocated_of(temp / "copy" / "same.bin");
        const FILETIME old = file_time_ago(std::chrono::hours(30));
        fs::path folder = temp;
        for (int level = 1; level <= deep_levels; ++level) {
            folder /= L"level" + std::to_wstring(level) + L"-abcd";
            CreateDirectoryW(platform::win32::extended_path(folder.native()).c_str(), nullptr);
            const fs::path file = folder / L"d.tmp";
            // Four bytes of its own in each, so that they are no duplicates of each other.
            char text[8];
            std::snprintf(text, sizeof text, "%04d", level);
            write_file(file.native(), std::string_view(text, 4), old);
            ++files;
            bytes += 4;
            map_bytes += 4;
            map_allocated += allocated_of(file);
        }
        deepest = folder;
        EXPECT_GT(deepest.native().size(), 300u);
    }
};

struct Seen {
    std::uint64_t scan_files = 0, scan_bytes = 0;
    std::uint64_t listed_files = 0, listed_bytes = 0;
    std::vector<std::string> listed;
    std::vector<duplicates::DuplicateGroup> twins;
    std::uint64_t map_files = 0, map_bytes = 0, map_allocated = 0, map_errors = 0;
    std::uint64_t cleaned_files = 0, cleaned_bytes = 0, cleaned_on_disk = 0;
};

const scan::CategoryScan& temp_of(const scan::ScanSummary& summary) {
    for (const auto& c : summary.categories)
        if (c.id == "temp") return c;
    throw std::runtime_error("no temp category");
}

// Whether the walks are also taken in a reordered walk (every folder handed to another worker),
// and the clean run last (it removes the files).
// ListingsOnly leaves the disk map out: listed by name, the map still opens every file (the
// listing has no allocation to give), which the small fixture's case covers in every form.
enum class Walks { Each, EachReorderedAndClean, ListingsOnly };

// Every walk over the temp folder, read in `form`.
Seen walk_all(const ScratchMachine& m, ListingForm form, Walks walks) {
    const bool thorough = walks == Walks::EachReorderedAndClean;
    auto files = platform::win32::file_system_listing(form);
    const rules::Machine machine = m.machine(*files);
    const fs::path temp = *m.folders.temp;
    Seen seen;
    NoEvents events;
    for (bool split : {false, true}) {
        if (split && !thorough) break;
        const auto& scanned = temp_of(scan::run_scan(machine, events, {2, split}));
        EXPECT_EQ(scanned.walk_errors.total(), 0u);
        if (!split) {
            seen.scan_files = scanned.files;
            seen.scan_bytes = scanned.bytes;
        } else {
            EXPECT_EQ(scanned.files, seen.scan_files);
            EXPECT_EQ(scanned.bytes, seen.scan_bytes);
        }
    }
    // Paths are compared below the temp folder, which each case makes anew.
    const std::string prefix = utf8(temp);
    auto below = [&](const std::string& path) {
        return path.starts_with(prefix) ? path.substr(prefix.size()) : path;
    };
    // The review list inside the temp folder: its folders with what the clean would remove below.
    auto page = listing::list_category_files({"temp", prefix, 0, listing::max_page}, machine);
    if (auto* listed = std::get_if<listing::CategoryFiles>(&page)) {
        seen.listed_files = listed->total_files;
        seen.listed_bytes = listed->total_bytes;
        for (const auto& entry : listed->entries)
            seen.listed.push_back(below(entry.path) + " " + std::to_string(entry.files) + " " +
                                  std::to_string(entry.bytes));
    } else {
        ADD_FAILURE() << std::get<std::string>(page);
    }
    duplicates::FinderServices services;
    services.files = files.get();
    services.workers = 1;
    seen.twins = duplicates::find_duplicates(temp, services);
    for (auto& group : seen.twins)
        for (auto& path : group.files) path = below(path);
    for (std::size_t workers : {1, 2}) {
        if (walks == Walks::ListingsOnly) break;
        if (workers == 2 && !thorough) break;
        space::MeasureOptions options;
        options.workers = workers;
        options.split_every_folder = workers == 2;
        auto tree = space::measure(*files, temp, options);
        if (!tree) {
            ADD_FAILURE() << "no map";
            continue;
        }
        const space::Summary& sum = tree->summary();
        if (workers == 1) {
            seen.map_files = sum.files;
            seen.map_bytes = sum.bytes;
            seen.map_allocated = sum.allocated;
            seen.map_errors = sum.errors;
        } else {
            EXPECT_EQ(sum.bytes, seen.map_bytes);
            EXPECT_EQ(sum.allocated, seen.map_allocated);
        }
    }
    if (thorough) {
        auto cleaned = clean::run_clean({"temp"}, clean::Removal::Delete, machine,
                                        [] { return platform::system_remover(); });
        if (auto* results = std::get_if<std::vector<clean::CleanResult>>(&cleaned)) {
            seen.cleaned_files = results->at(0).files_removed;
            seen.cleaned_bytes = results->at(0).bytes_freed;
            seen.cleaned_on_disk = results->at(0).freed_on_disk;
        } else {
            ADD_FAILURE() << "the clean failed";
        }
    }
    return seen;
}

TEST(ListingFormsWindows, EveryWalkGivesTheSameFilesAndFiguresInEveryForm) {
    std::vector<Seen> seen;
    for (const Form& form : forms) {
        SCOPED_TRACE(form.what);
        Scratch s;
        ScratchMachine m(s);
        const fs::path temp = *m.folders.temp;
        struct Removal {
            fs::path root;
            ~Removal() { remove_tree(root.native()); }
        } removal{temp};
        const Fixture fixture(s, temp);
        Seen got = walk_all(m, form.form, Walks::EachReorderedAndClean);
        EXPECT_EQ(got.scan_files, fixture.files);
        EXPECT_EQ(got.scan_bytes, fixture.bytes);
        EXPECT_EQ(got.listed_files, fixture.files);
        EXPECT_EQ(got.listed_bytes, fixture.bytes);
        EXPECT_EQ(got.listed.size(), 6u);  // plain, sparse, links, other, copy, the deep chain
        // The file of three names counts once in the map, whichever name came first.
        EXPECT_EQ(got.map_files, fixture.files);
        EXPECT_EQ(got.map_bytes, fixture.map_bytes);
        EXPECT_EQ(got.map_allocated, fixture.map_allocated);
        EXPECT_EQ(got.map_errors, 0u);
        // Its three names are one file: with the copy, one pair.
        ASSERT_EQ(got.twins.size(), 1u);
        EXPECT_EQ(got.twins[0].size, 50000u);
        EXPECT_EQ(got.twins[0].files.size(), 2u);
        // A clean leaves the file of three names (removing one name would free nothing) and
        // takes everything else.
        EXPECT_EQ(got.cleaned_files, fixture.files - 3);
        EXPECT_EQ(got.cleaned_bytes, fixture.bytes - 3 * 50000);
        // What it freed is the blocks of the files it took, the sparse file's few among them,
        // as the listing tells them; a listing by name alone tells only lengths.
        EXPECT_EQ(got.cleaned_on_disk, form.form == ListingForm::ByName
                                           ? got.cleaned_bytes
                                           : fixture.map_allocated - allocated_of(temp / "links" / "one.bin"));
        std::uint64_t left = 0;
        for (fs::path at = fixture.deepest; at != temp; at = at.parent_path())
            left += GetFileAttributesW(
                        platform::win32::extended_path((at / L"d.tmp").native()).c_str()) !=
                    INVALID_FILE_ATTRIBUTES;
        EXPECT_EQ(left, 0u);
        seen.push_back(std::move(got));
    }
    // The review list and the duplicate sets are the same lists, path for path.
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].listed, seen[0].listed) << forms[i].what;
        ASSERT_EQ(seen[i].twins.size(), seen[0].twins.size());
        for (std::size_t g = 0; g < seen[0].twins.size(); ++g)
            EXPECT_EQ(seen[i].twins[g].files, seen[0].twins[g].files) << forms[i].what;
    }
}

// Under Wine, the files of the large folder are made by the host's shell: made one by one
// through Wine, each costs several round trips to its server, minutes for the lot. False where
// there is no host (Windows itself), which makes them quickly enough.
bool make_on_host(const fs::path& folder, int count) {
    using ToUnix = char*(CDECL*)(LPCWSTR);
    auto convert = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (convert == nullptr) return false;
    char* text = convert(folder.c_str());
    if (text == nullptr) return false;
    const std::string unix_folder(text);
    HeapFree(GetProcessHeap(), 0, text);
    const std::string last = std::to_string(count - 1);
    const std::string script = "cd '" + unix_folder + "' && for i in $(seq 0 100 " + last +
                               "); do printf %s $i > file-$i.tmp; done && seq 0 " + last +
                               " | sed 's/.*/file-&.tmp/' | xargs touch -d '30 hours ago'";
    std::wstring command = L"Z:\\bin\\sh -c \"" + platform::win32::to_wide(script) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code == 0;
}

// A folder of 100,000 files is read in many batches (and, listed by name, in many calls), and
// every walk still meets each file once. One case per form: under Wine each takes minutes.
class HundredThousandFiles : public testing::TestWithParam<Form> {};

TEST_P(HundredThousandFiles, EveryWalkMeetsEachFileOnce) {
    constexpr int count = 100000;
    Scratch s;
    ScratchMachine m(s);
    const fs::path many = *m.folders.temp / "many";
    fs::create_directories(many);
    std::uint64_t bytes = 0;
    // Most files empty (as most files of a real tree are small), every hundredth holding its
    // own number, so that no two have the same content.
    for (int i = 0; i < count; i += 100) bytes += std::to_string(i).size();
    if (!make_on_host(many, count)) {
        const FILETIME old = file_time_ago(std::chrono::hours(30));
        for (int i = 0; i < count; ++i)
            write_file(many.native() + L"\\file-" + std::to_wstring(i) + L".tmp",
                       i % 100 == 0 ? std::to_string(i) : std::string(), old);
    }
    const bool by_name = GetParam().form == ListingForm::ByName;
    Seen got = walk_all(m, GetParam().form, by_name ? Walks::ListingsOnly : Walks::Each);
    EXPECT_EQ(got.scan_files, static_cast<std::uint64_t>(count));
    EXPECT_EQ(got.scan_bytes, bytes);
    EXPECT_EQ(got.listed_files, static_cast<std::uint64_t>(count));
    EXPECT_EQ(got.listed_bytes, bytes);
    if (!by_name) {
        EXPECT_EQ(got.map_files, static_cast<std::uint64_t>(count));
        EXPECT_EQ(got.map_bytes, bytes);
        EXPECT_EQ(got.map_errors, 0u);
    }
    EXPECT_TRUE(got.twins.empty());
}

INSTANTIATE_TEST_SUITE_P(ListingFormsWindows, HundredThousandFiles, testing::ValuesIn(forms),
                         [](const testing::TestParamInfo<Form>& info) {
                             return std::string(info.param.form == ListingForm::IdExtended ? "IdExtended"
                                                : info.param.form == ListingForm::IdBoth ? "IdBoth"
                                                                                         : "ByName");
                         });

// Cloud and link attributes are read alike from every listing, without opening the file: the
// same attributes and tag give the same entry.
TEST(ListingFormsWindows, AttributesReadAlikeFromEveryListing) {
    constexpr DWORD tag_cloud = 0x9000001A;
    constexpr DWORD tag_symlink = 0xA000000C;
    const DWORD cases[][2] = {
        {FILE_ATTRIBUTE_ARCHIVE, 0},
        {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, tag_symlink},
        {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0},
        {FILE_ATTRIBUTE_REPARSE_POINT, tag_cloud},
        {FILE_ATTRIBUTE_REPARSE_POINT | 0x00400000, tag_cloud},  // recall on data access
        {FILE_ATTRIBUTE_REPARSE_POINT | 0x00040000, tag_cloud},  // recall on open
        {FILE_ATTRIBUTE_OFFLINE, 0},
    };
    for (const auto& [attributes, tag] : cases) {
        SCOPED_TRACE(attributes);
        WIN32_FIND_DATAW found{};
        found.dwFileAttributes = attributes;
        found.dwReserved0 = tag;
        found.nFileSizeLow = 7;
        alignas(8) unsigned char extended_bytes[sizeof(FILE_ID_EXTD_DIR_INFO) + 16]{};
        auto& extended = *reinterpret_cast<FILE_ID_EXTD_DIR_INFO*>(extended_bytes);
        extended.FileAttributes = attributes;
        extended.ReparsePointTag = tag;
        extended.EndOfFile.QuadPart = 7;
        extended.AllocationSize.QuadPart = 4096;
        extended.FileId.Identifier[0] = 9;
        alignas(8) unsigned char both_bytes[sizeof(FILE_ID_BOTH_DIR_INFO) + 16]{};
        auto& both = *reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(both_bytes);
        both.FileAttributes = attributes;
        both.EaSize = tag;
        both.EndOfFile.QuadPart = 7;
        both.AllocationSize.QuadPart = 4096;
        both.FileId.QuadPart = 9;
        const platform::Entry by_name = platform::entry_from(found);
        for (const platform::Entry& entry :
             {platform::entry_from(extended), platform::entry_from(both)}) {
            EXPECT_EQ(entry.kind, by_name.kind);
            EXPECT_EQ(entry.reparse, by_name.reparse);
            EXPECT_EQ(entry.reparse_tag, by_name.reparse_tag);
            EXPECT_EQ(entry.size, 7u);
            EXPECT_EQ(entry.allocated, 4096u);
            const bool file = entry.kind == platform::EntryKind::File && !entry.reparse;
            // A file the listing gives an id may have other names; anything else has one.
            EXPECT_EQ(entry.links, file ? 0u : 1u);
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                EXPECT_EQ(entry.id.inode, 9u);
            }
        }
    }
}

}  // namespace
}  // namespace klarix
