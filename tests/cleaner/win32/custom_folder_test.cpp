/*
 * Checks which folders may be added as a custom clean root under Windows path rules. The protected
 * folders, the settings path and each candidate go to custom_folder_refusal as text, and a row
 * says whether a refusal must come back.
 */
#include <gtest/gtest.h>

#include "rules/custom.hpp"

namespace klarix {
namespace {

TEST(CustomFolderWindows, RefusalTable) {
    platform::UserFolders folders;
    folders.temp = L"C:\\Users\\ann\\AppData\\Local\\Temp\\";
    folders.profile = L"C:\\Users\\ann";
    folders.documents = L"C:\\Users\\ann\\Documents";
    folders.local_app_data = L"C:\\Users\\ann\\AppData\\Local";
    folders.roaming_app_data = L"C:\\Users\\ann\\AppData\\Roaming";
    folders.system_protected = {L"C:\\Windows", L"C:\\Program Files", L"C:\\ProgramData"};
    // The row ending in Roaming\klarix is refused because of this path: it holds the settings file
    // once case is ignored.
    const platform::Path settings = L"C:\\Users\\ann\\AppData\\Roaming\\Klarix\\settings.json";
    struct Case {
        const wchar_t* folder;
        bool refused;
    } cases[] = {
        {L"", true},
        {L"Users\\ann\\stuff", true},
        {L"C:\\", true},
        {L"D:\\", true},
        {L"C:\\Users", true},  // above the home
        {L"c:\\users\\ANN\\", true},
        {L"C:\\Users\\ann\\Documents", true},
        {L"C:\\Users\\ann\\AppData", true},  // above Local and Roaming
        {L"C:\\Users\\ann\\AppData\\Roaming\\klarix", true},
        {L"C:\\Windows\\Temp", false},
        {L"C:\\Program Files", true},
        {L"D:\\Users", false},  // another drive holds no protected folder
        {L"C:\\Users\\ann\\Documents\\old builds", false},
        {L"C:\\Users\\ann\\Downloads\\installers", false},
        {L"C:\\Users\\annex", false},
    };
    // A protected folder and what lies above it are refused, while a folder below one may pass.
    // Names compare whole: "annex" merely begins like the profile folder, so it is accepted.
    for (const auto& c : cases) {
        auto refusal = rules::custom_folder_refusal(c.folder, folders, settings,
                                                    platform::FolderLayout::Windows);
        EXPECT_EQ(refusal.has_value(), c.refused)
            << platform::path_text(c.folder) << ": " << refusal.value_or("");
    }
}

}  // namespace
}  // namespace klarix
