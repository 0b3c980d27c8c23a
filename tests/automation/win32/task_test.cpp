// The Task Scheduler task through ITaskService: turning automatic cleaning on registers it (Wine
// keeps its XML in the task store, system32\tasks\NAME), turning it off removes it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "automation/schedule.hpp"
#include "platform/scheduler.hpp"
#include "platform/win32/text.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;

fs::path task_file(const std::string& name) {
    wchar_t system[MAX_PATH];
    UINT length = GetSystemDirectoryW(system, MAX_PATH);
    return fs::path(std::wstring(system, length)) / L"Tasks" / platform::win32::to_wide(name);
}

// The task store's file as text, whichever encoding it was written in (UTF-16 or UTF-8).
std::string stored_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::wstring wide((bytes.size() - 2) / 2, L'\0');
        std::memcpy(wide.data(), bytes.data() + 2, wide.size() * 2);
        return platform::win32::to_utf8(wide);
    }
    return bytes;
}

TEST(TaskScheduler, OnRegistersTheTaskAndOffRemovesIt) {
    auto host = automation::system_schedule_host();
    ASSERT_EQ(host.layout, platform::FolderLayout::Windows);
    // The test program lies beside klarix-cli.exe, which the task runs.
    ASSERT_TRUE(host.cli.has_value());

    automation::AutoSettings settings;
    settings.enabled = true;
    settings.schedule = automation::Schedule::Weekly;
    settings.low_space = true;
    auto status = automation::apply_schedule(settings, host);
    ASSERT_TRUE(status.active) << status.message;
    EXPECT_EQ(status.scheduler, "task_scheduler");
    const std::string name = automation::task_name();
    EXPECT_TRUE(platform::task_exists(name));
    const fs::path stored = task_file(name);
    ASSERT_TRUE(fs::exists(stored)) << stored.string();
    // Wine 8 writes the task store's file from its own reading of the definition, which keeps
    // the registration and the settings but not the triggers nor the program (it writes
    // <Triggers/> and <Exec/> for any task, through schtasks as well): what the definition
    // holds is checked where it is made (Schedule.TheTaskHasBothTriggersAndGoesWhenTurnedOff),
    // the registration here.
    const std::string xml = stored_text(stored);
    EXPECT_NE(xml.find("<Description>Klarix automatic cleaning."), std::string::npos) << xml;
    EXPECT_NE(xml.find("<StartWhenAvailable>true</StartWhenAvailable>"), std::string::npos);
    EXPECT_NE(xml.find("<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"),
              std::string::npos);
    EXPECT_NE(xml.find("<ExecutionTimeLimit>PT2H</ExecutionTimeLimit>"), std::string::npos);
    EXPECT_EQ(automation::schedule_status(settings, host).scheduler, "task_scheduler");

    // Turned on again with other settings, the one task is replaced, not added beside.
    settings.schedule = automation::Schedule::Daily;
    ASSERT_TRUE(automation::apply_schedule(settings, host).active);
    EXPECT_TRUE(fs::exists(stored));
    std::size_t ours = 0;
    for (const auto& entry : fs::directory_iterator(stored.parent_path()))
        if (entry.path().filename().string().starts_with("Klarix automatic cleaning")) ++ours;
    EXPECT_EQ(ours, 1u);

    settings.enabled = false;
    status = automation::apply_schedule(settings, host);
    EXPECT_FALSE(status.active);
    EXPECT_FALSE(platform::task_exists(name));
    EXPECT_FALSE(fs::exists(stored));
    EXPECT_EQ(automation::schedule_status(settings, host).scheduler, "none");
    // Removing what is not there is no error.
    EXPECT_EQ(platform::delete_task(name), "");
}

}  // namespace
}  // namespace klarix
