#include <gtest/gtest.h>

#include "system/system_support.hpp"

namespace klarix {
namespace {

using test::SystemFixture;
using Calls = std::vector<std::vector<std::string>>;

const system::Item& item_of(const std::string& id) {
    return *system::find_item(platform::FolderLayout::Windows, id);
}

Json answer(const std::string& out, int rc = 0) { return Json{{"out", out}, {"rc", rc}}; }

const std::string analysis =
    "\r\nDeployment Image Servicing and Management tool\r\nVersion: 10.0.19041.3636\r\n\r\n"
    "Image Version: 10.0.19045.3803\r\n\r\n[==========================100.0%==========================]\r\n"
    "\r\nComponent Store (WinSxS) information:\r\n\r\n"
    "Windows Explorer Reported Size of Component Store : 8.07 GB\r\n\r\n"
    "Actual Size of Component Store : 7.87 GB\r\n\r\n"
    "    Shared with Windows : 5.73 GB\r\n"
    "    Backups and Disabled Features : 1.50 GB\r\n"
    "    Cache and Temporary Data :  256.00 MB\r\n\r\n"
    "Date of Last Cleanup : 2023-11-14 09:41:08\r\n\r\n"
    "Number of Reclaimable Packages : 2\r\n"
    "Component Store Cleanup Recommended : Yes\r\n\r\n"
    "The operation completed successfully.\r\n";

const std::string analyse = "/Online /English /Cleanup-Image /AnalyzeComponentStore";
const std::string cleanup = "/Online /English /Cleanup-Image /StartComponentCleanup";

// The component store is analysed first; its estimate is what the scan shows.
TEST(SystemTools, ComponentStoreScanShowsDismsEstimate) {
    SystemFixture f;
    f.fake_tool("dism.exe", {{analyse, answer(analysis)}});
    auto scan = system::scan_item(item_of("component_store"), f.context());
    EXPECT_TRUE(scan.available);
    EXPECT_EQ(scan.size, system::SizeState::Measured);
    EXPECT_EQ(scan.bytes, 1792ull * 1024 * 1024);
    EXPECT_EQ(f.calls(), (Calls{{"dism.exe", "/Online", "/English", "/Cleanup-Image",
                                 "/AnalyzeComponentStore"}}));
}

// The clean runs the analysis and then the component cleanup, never /ResetBase.
TEST(SystemTools, ComponentStoreCleanRunsDismWithTheFixedArguments) {
    SystemFixture f;
    f.fake_tool("dism.exe", {{analyse, answer(analysis)},
                             {cleanup, answer("The operation completed successfully.\r\n")}});
    auto clean = system::clean_item(item_of("component_store"), f.context());
    EXPECT_TRUE(clean.available);
    EXPECT_TRUE(clean.errors.empty()) << clean.errors.front();
    EXPECT_EQ(f.calls(),
              (Calls{{"dism.exe", "/Online", "/English", "/Cleanup-Image", "/AnalyzeComponentStore"},
                     {"dism.exe", "/Online", "/English", "/Cleanup-Image", "/StartComponentCleanup"}}));
}

// Without the administrator DISM refuses to look: the size waits for the permission.
TEST(SystemTools, ComponentStoreWithoutElevationNeedsAccess) {
    SystemFixture f;
    f.fake_tool("dism.exe",
                {{analyse, answer("\r\nError: 740\r\n\r\nElevated permissions are required to run DISM.\r\n", 740)}});
    auto scan = system::scan_item(item_of("component_store"), f.context());
    EXPECT_TRUE(scan.available);
    EXPECT_EQ(scan.size, system::SizeState::NeedsAccess);
}

// Wine's dism.exe prints nothing and ends with 0 whatever it is asked: that is no DISM, and
// nothing but the analysis is ever run. No dism.exe at all is the same.
TEST(SystemTools, ADismThatPrintsNothingIsNotAvailable) {
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "silent stand-in" : "missing");
        SystemFixture f;
        if (present) f.fake_tool("dism.exe", Json::object());
        EXPECT_FALSE(system::scan_item(item_of("component_store"), f.context()).available);
        auto clean = system::clean_item(item_of("component_store"), f.context());
        EXPECT_FALSE(clean.available);
        for (const auto& call : f.calls()) EXPECT_EQ(call.back(), "/AnalyzeComponentStore");
    }
}

}  // namespace
}  // namespace klarix
