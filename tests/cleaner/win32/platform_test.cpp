#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <sstream>
#include <stdexcept>

#include "cleaner/cleaner_support.hpp"
#include "cli/cli.hpp"
#include "commands/clean.hpp"
#include "rules/custom.hpp"
#include "core/json.hpp"
#include "platform/win32/text.hpp"
#include "support/win32_files.hpp"

namespace klarix::test {
namespace {

// Wine's own conversions between its drive letters and host paths; absent on Windows.
using ToUnix = char*(CDECL*)(const wchar_t*);
using ToDos = wchar_t*(CDECL*)(const char*);

// Returns null when kernel32 has no export of that name, which is how callers detect plain
// Windows. F must match the export's real signature and calling convention, since the cast checks
// neither.
template <class F>
F wine_function(const char* name) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(kernel, name)))
                  : nullptr;
}

// Throws where the Wine export is absent, so code that also runs on Windows has to branch first,
// as host_link does. The text is copied before its process heap buffer is freed.
std::string unix_path(const fs::path& path) {
    auto convert = wine_function<ToUnix>("wine_get_unix_file_name");
    if (!convert) throw std::runtime_error("not running under Wine");
    char* text = convert(fs::absolute(path).c_str());
    std::string result(text ? text : "");
    HeapFree(GetProcessHeap(), 0, text);
    return result;
}

// Wine cannot make links itself (CreateSymbolicLinkW does nothing there), so the host's `ln`
// makes them; Wine then lists a link to a folder with the reparse attribute.
void host_link(const fs::path& target, const fs::path& link) {
    // Lets a test name a link in a folder that does not exist yet, such as "dir/link" in the
    // listing test.
    fs::create_directories(link.parent_path());
    if (!wine_function<ToUnix>("wine_get_unix_file_name")) {
        // Windows fixes the kind of a symbolic link when it is made, so the directory flag has to
        // follow the target. The target must therefore exist before the link does.
        DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE |
                      (fs::is_directory(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
        if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags))
            throw std::runtime_error("cannot make a link");
        return;
    }
    // Both paths are quoted so that one with spaces stays a single argument of ln.
    std::wstring command = L"Z:\\bin\\ln -s \"" + platform::win32::to_wide(unix_path(target)) +
                           L"\" \"" + platform::win32::to_wide(unix_path(link)) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the buffer of a local string and
    // not a literal.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        throw std::runtime_error("cannot start ln");
    // The exit code of ln is not read: a link that was not made is noticed by the lookup below.
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // The listing must show the link before a test relies on it.
    for (int i = 0; i < 100 && !fs::exists(fs::symlink_status(link)); ++i) Sleep(10);
    // The loop above gives up after 100 waits of 10 ms, about a second, without failing. This
    // lookup decides: it asks for the directory entry of the link and throws if there is none.
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(link.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) throw std::runtime_error("link not made");
    FindClose(find);
}

// Keeps a file open without FILE_SHARE_DELETE, so other handles may read and write it but deleting
// or renaming it fails with a sharing violation for as long as the object lives.
class OpenWithoutDeleteSharing final : public HeldOpen {
  public:
    explicit OpenWithoutDeleteSharing(const fs::path& file)
        : m_handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr)) {
        // A constructor that throws never reaches the destructor, so CloseHandle only ever sees a
        // valid handle.
        if (m_handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open file");
    }
    ~OpenWithoutDeleteSharing() override { CloseHandle(m_handle); }

  private:
    HANDLE m_handle;
};

}  // namespace

void make_folder_link(const fs::path& target, const fs::path& link) { host_link(target, link); }
void make_file_link(const fs::path& target, const fs::path& link) { host_link(target, link); }

// The file stays blocked until the returned pointer is destroyed, so a test must keep it in a
// variable across the operation it checks.
std::unique_ptr<HeldOpen> hold_open(const fs::path& file) {
    return std::make_unique<OpenWithoutDeleteSharing>(file);
}

// An empty path means there is no scratch bin, either because Wine's function is absent or because
// XDG_DATA_HOME is unset. Tests that fill or empty the bin skip themselves on it. With
// XDG_DATA_HOME at /tmp/x, the host path /tmp/x/Trash/files is converted to its drive letter form.
fs::path trash_files_folder() {
    // Wine's recycle bin is the host's freedesktop Trash under $XDG_DATA_HOME.
    auto to_dos = wine_function<ToDos>("wine_get_dos_file_name");
    const char* data = std::getenv("XDG_DATA_HOME");
    if (!to_dos || !data) return {};
    std::string trash = std::string(data) + "/Trash/files";
    wchar_t* text = to_dos(trash.c_str());
    fs::path result(text ? text : L"");
    HeapFree(GetProcessHeap(), 0, text);
    return result;
}

namespace {
// Wine deletes for good instead of moving to the Trash when the data folder it would hold the
// Trash in does not exist yet.
class TrashHome final : public testing::Environment {
  public:
    void SetUp() override {
        fs::path files = trash_files_folder();
        if (!files.empty()) fs::create_directories(files);
    }
};
// Registered during static initialisation, before the tests start. GoogleTest owns the environment
// and deletes it, so nothing here may; the variable exists only to make the call happen.
[[maybe_unused]] testing::Environment* const trash_home =
    testing::AddGlobalTestEnvironment(new TrashHome);
}  // namespace

}  // namespace klarix::test

namespace klarix {
namespace {

using namespace klarix::test;

// The folders are compared by what a spelling resolves to: C:\Temp\..\Users\ann\Documents ends at
// the documents folder and is rejected, while C:\Temp\.\Cache stays below the temporary folder and
// is accepted. Being below a protected folder is no reason to reject, as Program Files\App shows.
TEST(SafeRootWindows, Table) {
    platform::UserFolders folders;
    folders.temp = L"C:\\Temp\\";
    folders.profile = L"C:\\Users\\ann";
    folders.local_app_data = L"C:\\Users\\ann\\AppData\\Local";
    folders.roaming_app_data = L"C:\\Users\\ann\\AppData\\Roaming";
    folders.documents = L"C:\\Users\\ann\\Documents";
    folders.system_protected = {L"C:\\Windows", L"C:\\Program Files", L"C:\\Program Files (x86)",
                                L"C:\\ProgramData"};
    struct Case {
        const wchar_t* path;
        bool safe;
    } cases[] = {
        {L"C:\\", false},
        {L"C:\\Users", false},
        {L"C:\\Users\\", false},
        {L"C:\\Temp", true},  // one component, but the temporary folder
        {L"c:\\temp\\\\", true},
        {L"Temp\\x\\y", false},
        {L"C:relative\\x\\y", false},
        {L"\\no-drive\\x\\y", false},
        {L"C:\\Users\\ann", false},
        {L"c:\\USERS\\ANN\\\\", false},
        {L"C:\\Users\\ann\\AppData\\LOCAL\\", false},
        {L"C:\\Users\\ann\\AppData\\Local\\CrashDumps", true},
        {L"C:\\Users\\ann\\AppData\\Local/", false},  // Windows reads "/" as a separator too
        {L"C:/Users/ann/Documents", false},
        {L"C:\\Users\\ann\\.\\Documents\\.", false},
        {L"C:\\Temp\\..\\Users\\ann\\Documents", false},
        {L"C:\\Users\\\\ann", false},
        {L"C:\\Windows\\System32\\..", false},
        {L"C:\\Temp\\.\\Cache", true},
        {L"C:\\Program Files\\", false},
        {L"C:\\Program Files\\App", true},
        {L"C:\\Users\\ann\\Downloads", true},
        {L"\\\\server\\share\\", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rules::is_safe_root(c.path, folders), c.safe) << utf8(c.path);
}

// The text cannot tell that a short (8.3) name is a protected folder; the folder's identity can.
TEST(SafeRootWindows, AShortNameOfAProtectedFolderIsTheSameFolder) {
    Scratch s;
    fs::path documents = s.folder("home/My Documents Folder");
    fs::path other = s.folder("home/Some Other Long Folder");
    platform::UserFolders folders;
    folders.documents = documents;
    // The second folder also has a short name but is not protected, so rejecting every short name
    // would fail the test too.
    for (const auto& [folder, safe] : {std::pair{documents, false}, std::pair{other, true}}) {
        wchar_t buffer[MAX_PATH + 1];
        DWORD length = GetShortPathNameW(folder.c_str(), buffer, MAX_PATH + 1);
        // GetShortPathNameW returns 0 on failure and the needed size when the buffer is too small;
        // only a length up to MAX_PATH means the buffer holds the name.
        ASSERT_GT(length, 0u);
        ASSERT_LE(length, static_cast<DWORD>(MAX_PATH));
        fs::path short_name(std::wstring(buffer, length));
        // If the volume gave no separate short name, the check below would compare the ordinary
        // spelling and prove nothing.
        ASSERT_NE(short_name.filename(), folder.filename()) << utf8(short_name);
        EXPECT_EQ(rules::is_safe_root(short_name, folders), safe) << utf8(short_name);
    }
}

TEST(FoldersWindows, TempFolderAsTheSystemReportsIt) {
    wchar_t buffer[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    auto folders = platform::user_folders();
    ASSERT_TRUE(folders.temp.has_value());
    // Wine has no GetTempPath2W; for an ordinary user both give the same folder.
    EXPECT_EQ(folders.temp->native(), std::wstring(buffer, length));
    EXPECT_EQ(folders.temp->native().back(), L'\\');
    ASSERT_TRUE(folders.local_app_data.has_value());
    ASSERT_TRUE(folders.downloads.has_value());
    EXPECT_TRUE(folders.profile.has_value());
    EXPECT_EQ(folders.system_protected.size(), 4u);
}

// The entry must be marked as a link even though is_directory follows it and answers for the
// target: a walk that asked only is_directory would go into the target.
TEST(ListingWindows, HostLinkToFolderCarriesTheReparseAttribute) {
    Scratch s;
    s.folder("target");
    make_folder_link(s / "target", s / "dir" / "link");
    auto files = platform::system_file_system();
    std::vector<platform::Entry> entries;
    ASSERT_TRUE(files->list(s / "dir", [&](const platform::Entry& e) { entries.push_back(e); }));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].reparse);
    EXPECT_NE(entries[0].attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_TRUE(files->is_directory(s / "dir" / "link"));
}

TEST(CliWindows, ScanListsAllCategoriesWithProgress) {
    std::istringstream in;
    std::ostringstream out, err;
    ASSERT_EQ(cli::run({"scan_start"}, in, out, err), 0);
    Json summary = Json::parse(out.str());
    std::set<std::string> ids;
    for (const auto& c : summary.at("categories")) ids.insert(c.at("id").get<std::string>());
    std::set<std::string> expected;
    for (const auto& rule : rules::windows_catalogue()) expected.emplace(rule.id);
    EXPECT_EQ(ids, expected);
    std::istringstream lines(err.str());
    std::string line;
    std::vector<std::uint64_t> done;
    while (std::getline(lines, line))
        done.push_back(Json::parse(line).at("payload").at("done").get<std::uint64_t>());
    // Progress lines may come in any order, so the counts are sorted first. With three categories
    // they must then be exactly 1, 2, 3: none missing, none repeated.
    std::sort(done.begin(), done.end());
    std::vector<std::uint64_t> expected_done(expected.size());
    std::iota(expected_done.begin(), expected_done.end(), 1);
    EXPECT_EQ(done, expected_done);
}

}  // namespace
}  // namespace klarix

namespace klarix {
namespace {

using namespace klarix::test;

// The Recycle Bin goes by path: right before it, each file is opened itself and the path the
// system gives for that handle must still lie below the root. A folder swapped for a link to
// another folder holding a file of the same name fails that check.
TEST(CleanWindows, FileWhoseFolderBecameALinkIsRefusedAsChanged) {
    Scratch s;
    ScratchMachine m(s);
    fs::path victim = s.file("outside/victim.tmp", 5);
    fs::path junk = s.file("temp/sub/victim.tmp", 5);
    auto remover = platform::system_remover();
    // The candidate is built while "sub" is still a real folder, so it describes the file as a
    // scan would have found it before the swap.
    auto candidate = platform::Candidate::below(*m.folders.temp, junk.parent_path(),
                                                junk.filename().native(), 5, {});
    EXPECT_TRUE(platform::trash_available(*m.folders.temp));
    fs::rename(s / "temp" / "sub", s / "moved-away");
    // The candidate's path now leads to outside/victim.tmp, which has the same name and the same 5
    // bytes, so neither name nor size can reveal the swap.
    host_link(s / "outside", s / "temp" / "sub");
    EXPECT_EQ(remover->delete_file(candidate), platform::Fate::Changed);
    EXPECT_EQ(trash_one(*remover, candidate).fate, platform::Fate::Changed);
    EXPECT_EQ(read_all(victim), "xxxxx");
    EXPECT_TRUE(fs::exists(s / "moved-away" / "victim.tmp"));
}

// A clean frees the space on disk its files took: a sparse file its few blocks. A file with a
// second name frees nothing when one name goes: a clean leaves it, to the Trash and for good;
// a file the user picked goes all the same.
TEST(CleanWindows, AFileWithASecondNameIsLeftByACleanAndFreesNothing) {
    Scratch s;
    ScratchMachine m(s);
    fs::path alone = s.file("temp/alone.tmp", 5000);
    fs::path linked = s.file("temp/linked.tmp", 7000);
    ASSERT_TRUE(CreateHardLinkW((s / "elsewhere.tmp").c_str(), linked.c_str(), nullptr));
    // A sparse file gives back its blocks, not its length.
    const fs::path holes = s / "temp" / "holes.img";
    sparse(holes, 64ll << 20);
    for (const auto& f : {alone, linked, holes}) set_age(f, std::chrono::hours(30));
    const std::uint64_t on_disk = listed_allocation(alone) + listed_allocation(holes);
    ASSERT_LT(on_disk, 1u << 20);
    for (auto removal : {clean::Removal::ToTrash, clean::Removal::Delete}) {
        auto outcome = clean::run_clean({"temp"}, removal, m.machine(), platform::system_remover);
        const auto& result = std::get<std::vector<clean::CleanResult>>(outcome).at(0);
        EXPECT_EQ(result.skipped.changed, 1u);
        EXPECT_TRUE(fs::exists(linked));
        EXPECT_EQ(result.freed_on_disk, removal == clean::Removal::ToTrash ? on_disk : 0u);
    }
    EXPECT_FALSE(fs::exists(alone));
    EXPECT_FALSE(fs::exists(holes));
    auto remover = platform::system_remover();
    auto picked = platform::Candidate::at(linked.parent_path(), linked.native(), 7000, {});
    std::vector<platform::TrashOutcome> outcomes(1);
    remover->trash_whole(std::span(&picked, 1), outcomes);
    EXPECT_EQ(outcomes[0].fate, platform::Fate::Removed);
    EXPECT_FALSE(fs::exists(linked));
    EXPECT_TRUE(fs::exists(s / "elsewhere.tmp"));
}

// Removes a link host_link() made, as the host's `rm` does: never what it points at.
void host_remove_link(const fs::path& link) {
    std::wstring command = L"Z:\\bin\\rm -f \"" + platform::win32::to_wide(unix_path(link)) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        throw std::runtime_error("cannot start rm");
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

// The same folder reached through Wine's Z: drive (the host's root), Windows' own alias of it.
fs::path through_drive_alias(const fs::path& folder) {
    // A host path /tmp/x becomes Z:\tmp\x: the drive is put in front and the slashes are turned.
    std::string host = unix_path(folder);
    std::wstring alias = L"Z:" + platform::win32::to_wide(host);
    std::replace(alias.begin(), alias.end(), L'/', L'\\');
    return fs::path(alias);
}

fs::path short_name_of(const fs::path& path) {
    wchar_t buffer[MAX_PATH + 1];
    DWORD length = GetShortPathNameW(path.c_str(), buffer, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) throw std::runtime_error("no short name");
    return fs::path(std::wstring(buffer, length));
}

// std::get throws if the clean ended in an AppError, so a failed run cannot pass for one that
// removed 0 files.
std::uint64_t removed_files(const std::variant<std::vector<clean::CleanResult>, AppError>& outcome) {
    std::uint64_t sum = 0;
    for (const auto& r : std::get<std::vector<clean::CleanResult>>(outcome)) sum += r.files_removed;
    return sum;
}

TEST(RootIdentityWindows, AFolderHoldingTheHomeIsRefusedThroughADriveAliasOrATrailingBackslash) {
    Scratch s;
    ScratchMachine m(s);
    fs::path document = s.file("home/Documents/thesis.odt", 700);
    // At 400 days old, the document gives a clean no reason to spare it for its age.
    set_age(document, std::chrono::hours(24 * 400));
    const fs::path settings = s.text("roaming/Klarix/settings.json", "{}");
    const fs::path alias = through_drive_alias(s.path());
    ASSERT_TRUE(fs::exists(alias / "home" / "Documents" / "thesis.odt")) << utf8(alias);
    for (const fs::path& where : {alias, fs::path(alias.native() + L"\\"), alias / "home",
                                  fs::path((alias / "home").native() + L"\\.")}) {
        SCOPED_TRACE(utf8(where));
        EXPECT_TRUE(rules::custom_folder_refusal(where, m.folders, settings,
                                                 platform::FolderLayout::Windows));
        rules::Machine machine = m.machine();
        // The folder is placed in the machine directly, past the refusal checked above, so
        // run_clean has to turn it down by itself.
        machine.custom = {{1, where, "Mine", 0, true}};
        machine.settings_file = settings;
        EXPECT_EQ(removed_files(clean::run_clean({"custom:1"}, clean::Removal::Delete, machine,
                                                 platform::system_remover)),
                  0u);
        EXPECT_TRUE(fs::exists(document));
    }
    // The temporary folder set to the folder above the home, through the alias.
    m.folders.temp = alias;
    EXPECT_EQ(removed_files(clean::run_clean({"temp"}, clean::Removal::Delete, m.machine(),
                                             platform::system_remover)),
              0u);
    EXPECT_TRUE(fs::exists(document));

    // Saved with a trailing backslash, then replaced by a link to the projects.
    fs::path project = s.file("home/Projects/main.cpp", 100);
    set_age(project, std::chrono::hours(24 * 60));
    s.folder("home/renders");
    const fs::path saved((s / "home" / "renders").native() + L"\\");
    // At this point "renders" is an ordinary empty folder, so it must be accepted; only the later
    // swap makes the same saved path unacceptable.
    ASSERT_FALSE(rules::custom_folder_refusal(saved, m.folders, settings,
                                              platform::FolderLayout::Windows));
    fs::remove(s / "home" / "renders");
    host_link(s / "home" / "Projects", s / "home" / "renders");
    // Wine's RemoveDirectoryW follows a host link, so the scratch's removal could not take it:
    // the host removes it, also when a check below fails.
    struct LinkGone {
        fs::path link;
        // Declared after the Scratch, so it is destroyed first and the link is gone before the
        // scratch folder is removed.
        ~LinkGone() { host_remove_link(link); }
    } gone{s / "home" / "renders"};
    rules::Machine machine = m.machine();
    machine.custom = {{2, saved, "Renders", 0, true}};
    machine.settings_file = settings;
    // Relies on the custom folder being the last category built for this machine.
    EXPECT_TRUE(rules::build_categories(machine).back().refused);
    EXPECT_EQ(removed_files(clean::run_clean({"custom:2"}, clean::Removal::Delete, machine,
                                             platform::system_remover)),
              0u);
    EXPECT_TRUE(fs::exists(project));
}

TEST(RootIdentityWindows, KeptPathsHoldUnderADriveAliasOrAShortName) {
    Scratch s;
    ScratchMachine m(s);
    fs::path by_alias = s.file("temp/kept by alias/a.tmp", 10);
    fs::path by_short = s.file("temp/keep-me-long-name.tmp", 10);
    fs::path junk = s.file("temp/junk.tmp", 10);
    // All three files have the same age and size, so only the keep list can tell them apart.
    for (const auto& file : {by_alias, by_short, junk}) set_age(file, std::chrono::hours(72));
    rules::Machine machine = m.machine();
    // One entry keeps a whole folder and the other a single file, each in a spelling that differs
    // from the path below the temporary folder. Only junk.tmp may go, hence the count of 1.
    machine.keep = rules::KeepList({through_drive_alias(by_alias.parent_path()), short_name_of(by_short)});
    EXPECT_EQ(removed_files(clean::run_clean({"temp"}, clean::Removal::Delete, machine,
                                             platform::system_remover)),
              1u);
    EXPECT_TRUE(fs::exists(by_alias));
    EXPECT_TRUE(fs::exists(by_short));
    EXPECT_FALSE(fs::exists(junk));
}

}  // namespace
}  // namespace klarix
