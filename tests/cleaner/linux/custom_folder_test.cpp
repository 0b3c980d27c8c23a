#include <gtest/gtest.h>

#include "rules/custom.hpp"

namespace klarix {
namespace {

TEST(CustomFolderLinux, RefusalTable) {
    platform::UserFolders folders;
    folders.temp = "/tmp";
    folders.profile = "/home/ann";
    folders.documents = "/home/ann/Documents";
    folders.pictures = "/home/ann/Pictures";
    folders.local_app_data = "/home/ann/.cache";
    folders.roaming_app_data = "/home/ann/.config";
    folders.system_protected = {"/", "/usr", "/etc", "/var", "/home", "/home/ann/.local/share"};
    const platform::Path settings = "/home/ann/.config/klarix/settings.json";
    struct Case {
        const char* folder;
        bool refused;
    } cases[] = {
        {"", true},
        {"relative/folder", true},
        {"/", true},
        {"/home/ann", true},              // the home itself
        {"/home/ann/", true},
        {"/home/ann/./", true},
        {"/home/ann/Documents/..", true},  // the home, written the long way
        {"/home", true},                  // protected, and above the home
        {"/usr", true},
        {"/usr/share", false},            // below a protected folder: the user's choice
        {"/home/ann/Documents", true},
        {"/home/ann/Pictures", true},
        {"/home/ann/.cache", true},
        {"/home/ann/.local", true},       // above $XDG_DATA_HOME
        {"/home/ann/.local/share", true},
        {"/home/ann/.config", true},
        {"/home/ann/.config/klarix", true},  // holds the settings file
        {"/home/ann/.config/klarix/backups", false},
        {"/home/ann/Documents/old-builds", false},
        {"/home/ann/projects/build-output", false},
        {"/home/ann/documents", false},   // another folder on Linux: letter case counts
        {"/home/annex", false},           // whole components, not text prefixes
        {"/srv/cache", false},
    };
    for (const auto& c : cases) {
        auto refusal = rules::custom_folder_refusal(c.folder, folders, settings,
                                                    platform::FolderLayout::Freedesktop);
        EXPECT_EQ(refusal.has_value(), c.refused) << c.folder << ": " << refusal.value_or("");
        if (refusal) {
            EXPECT_FALSE(refusal->empty());
        }
    }
    EXPECT_EQ(*rules::custom_folder_refusal("/home/ann", folders, settings,
                                            platform::FolderLayout::Freedesktop),
              "Your home folder itself cannot be cleaned. Choose a folder inside it.");
    EXPECT_EQ(*rules::custom_folder_refusal("/home/ann/.config/klarix", folders, settings,
                                            platform::FolderLayout::Freedesktop),
              "This folder holds Klarix's settings. Choose another folder.");
    EXPECT_EQ(*rules::custom_folder_refusal("/home", folders, settings,
                                            platform::FolderLayout::Freedesktop),
              "This folder holds your home folder. Choose a folder inside your home.");
}

}  // namespace
}  // namespace klarix
