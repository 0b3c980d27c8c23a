#include <gtest/gtest.h>
#include <windows.h>

#include "platform/elevation.hpp"
#include "system/system_support.hpp"

namespace klarix {
namespace {

using test::SystemFixture;
namespace fs = std::filesystem;

bool under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Sets a variable of this process for one test, and takes it away again.
class ScopedVariable {
  public:
    ScopedVariable(const wchar_t* name, const std::wstring& value) : m_name(name) {
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedVariable() { SetEnvironmentVariableW(m_name, nullptr); }

  private:
    const wchar_t* m_name;
};

// "runas" starts the program at once under Wine (on Windows the consent prompt would ask), so
// the whole road runs here: the caller's pipe, the elevated program finding it by its parent,
// the answer line by line, the exit status.
TEST(SystemElevation, TheElevatedProgramAnswersThroughItsCallersChannel) {
    if (!under_wine()) GTEST_SKIP() << "on Windows this would show the consent prompt";
    SystemFixture f;
    fs::path old_file = f.windows() / "Temp" / "old.tmp";
    f.scratch.file(fs::relative(old_file, f.scratch.path()), 77);
    test::set_age(old_file, std::chrono::hours(48));
    // The tests' build takes its prefix from the environment it inherits.
    ScopedVariable prefix(L"KLARIX_SYSTEM_PREFIX", f.root().native());

    std::vector<std::string> lines;
    auto run = platform::run_elevated(fs::absolute(KLARIX_SYSTEM_FIXTURE_PATH), {"clean", "windows_temp"},
                                      [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_EQ(run.outcome, platform::ElevatedOutcome::Finished) << run.message;
    EXPECT_EQ(run.exit_code, 0) << run.message;
    Json answer = Json::parse(run.out);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0]["id"], "windows_temp");
    EXPECT_EQ(answer[0]["bytes_freed"], 77);
    EXPECT_EQ(lines.size(), 3u);  // "[", the item, "]"
    EXPECT_FALSE(fs::exists(old_file));
}

// Wine's own dism.exe prints nothing and ends with 0: the component store is not offered.
TEST(SystemElevation, WinesDismIsNotTakenForDism) {
    if (!under_wine()) GTEST_SKIP() << "only Wine ships the silent stand-in";
    auto places = system::system_places(platform::FolderLayout::Windows, platform::system_folders(),
                                        std::nullopt);
    auto files = platform::system_file_system();
    system::Context context{places, *files, system::program_runner(places),
                            [] { return platform::system_remover(); }};
    auto scan = system::scan_item(*system::find_item(platform::FolderLayout::Windows, "component_store"),
                                  context);
    EXPECT_FALSE(scan.available);
}

}  // namespace
}  // namespace klarix
