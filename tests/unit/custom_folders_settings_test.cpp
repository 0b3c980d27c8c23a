// The folders the user adds to clean, as the settings file holds them: their types are checked
// like every member, and a folder that must not be cleaned is refused before anything is written.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/settings.hpp"
#include "platform/folders.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using namespace klarix::test;

// A user whose folders lie in the scratch tree.
platform::UserFolders scratch_user(const Scratch& s) {
    // Only paths are set here and nothing is created on disk, so the folder rules get their answer
    // from the paths they are handed. The configuration, cache and temp folders lie beside "home",
    // not in it, as separate branches of the scratch tree.
    platform::UserFolders folders;
    folders.profile = s / "home";
    folders.documents = s / "home" / "Documents";
    folders.desktop = s / "home" / "Desktop";
    folders.pictures = s / "home" / "Pictures";
    folders.music = s / "home" / "Music";
    folders.videos = s / "home" / "Videos";
    folders.downloads = s / "home" / "Downloads";
    folders.roaming_app_data = s / "config";
    folders.local_app_data = s / "cache";
    folders.temp = s / "tmp";
    return folders;
}

// A store that works wholly inside the scratch tree. It is given two callables: one names the
// folder of the settings file, the other gives the refusal text for an added folder. Both capture
// by value because the store outlives this function's locals; a captured reference to `folder`
// would dangle. The Scratch itself must still outlive the store's use, as it removes the files.
settings::Store store_for(const Scratch& s) {
    const fs::path folder = s / "config" / "klarix";
    return settings::Store([folder]() -> std::optional<fs::path> { return folder; },
                           [folders = scratch_user(s)](const fs::path& path, const fs::path& file) {
                               // The user's folders come from the scratch tree but the layout is
                               // the running system's, so the verdicts don't depend on the home of
                               // whoever runs the tests.
                               return rules::custom_folder_refusal(path, folders, file,
                                                                   platform::folder_layout());
                           });
}

// An entry that passes every check as long as `path` does. Tests spoil one member of it at a time,
// so a refusal can be traced to that member.
Json folder_entry(std::uint64_t id, const std::string& path) {
    return {{"id", id}, {"path", path}, {"name", "Mine"}, {"min_age_days", 7}, {"subfolders", false}};
}

Json with_folders(std::initializer_list<Json> entries) {
    Json settings = settings::defaults();
    // Replaces whatever list the defaults hold; the other members stay at their defaults, so they
    // give a save no reason of their own to fail.
    settings["custom_folders"] = Json::array();
    for (const auto& entry : entries) settings["custom_folders"].push_back(entry);
    return settings;
}

TEST(CustomFoldersSettings, SavedAndReadBack) {
    Scratch s;
    auto store = store_for(s);
    // The ids 1 and 4 leave a gap, which must survive the save unnumbered. The second folder lies
    // inside Documents: a protected folder is refused only as a whole, not for what is below it.
    Json good = with_folders({folder_entry(1, utf8(s / "home" / "renders")),
                              folder_entry(4, utf8(s / "home" / "Documents" / "old-builds"))});
    good["custom_folders"][1]["subfolders"] = true;
    // Zero is the lowest age accepted, so this covers the edge of the range.
    good["custom_folders"][1]["min_age_days"] = 0;
    ASSERT_EQ(store.save(good), "");
    EXPECT_EQ(store.load()["custom_folders"], good["custom_folders"]);
    auto folders = store.custom_folders();
    // Stops the test here on a wrong count, since the lines below index both entries.
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].id, 1u);
    EXPECT_EQ(folders[0].path, s / "home" / "renders");
    EXPECT_EQ(folders[0].name, "Mine");
    EXPECT_EQ(folders[0].min_age_days, 7u);
    EXPECT_FALSE(folders[0].subfolders);
    EXPECT_EQ(folders[1].id, 4u);
    EXPECT_EQ(folders[1].min_age_days, 0u);
    EXPECT_TRUE(folders[1].subfolders);
    EXPECT_EQ(store.file(), s / "config" / "klarix" / "settings.json");
    // A settings file without the member has no added folders.
    ASSERT_EQ(store.save(settings::defaults()), "");
    EXPECT_TRUE(store.custom_folders().empty());
}

// "~" stands for the home folder here as in every other field that takes a folder; only the
// added folders' paths change, and "~name" or a "~" later on is kept as typed.
TEST(CustomFoldersSettings, TildePathsAreWrittenOutFromTheHome) {
    Scratch s;
    const fs::path home = s / "home";
    Json typed = with_folders({folder_entry(1, "~/renders"), folder_entry(2, "~"),
                               folder_entry(3, "~other/x"), folder_entry(4, utf8(home / "a~b"))});
    // A member outside `custom_folders` with a path of the same form, to show that the expansion
    // leaves it alone.
    typed["keep"] = Json::array({"~/kept"});
    Json out = settings::with_home_expanded(typed, home);
    EXPECT_EQ(out["custom_folders"][0]["path"], utf8(home / "renders"));
    EXPECT_EQ(out["custom_folders"][1]["path"], utf8(home));
    EXPECT_EQ(out["custom_folders"][2]["path"], "~other/x");
    EXPECT_EQ(out["custom_folders"][3]["path"], utf8(home / "a~b"));
    EXPECT_EQ(out["keep"], typed["keep"]);
    EXPECT_EQ(out["custom_folders"][0]["name"], "Mine");
    // Without a known home nothing changes, and the checks refuse the relative path.
    EXPECT_EQ(settings::with_home_expanded(typed, std::nullopt), typed);
    // Settings of the wrong shape are passed on untouched for the checks to refuse.
    for (const Json& odd : {Json(3), Json::object({{"custom_folders", "~/x"}}),
                            Json::object({{"custom_folders", Json::array({1, Json::object({{"path", 2}})})}})})
        EXPECT_EQ(settings::with_home_expanded(odd, home), odd);
    // The expansion is a step of its own that has to come before `save`: the entry goes in as
    // "~/renders", and the store then holds the full path below the scratch home.
    auto store = store_for(s);
    ASSERT_EQ(store.save(settings::with_home_expanded(with_folders({folder_entry(1, "~/renders")}), home)), "");
    EXPECT_EQ(store.custom_folders().at(0).path, home / "renders");
}

TEST(CustomFoldersSettings, UnsafeFoldersAreRefusedWithTheReason) {
    Scratch s;
    auto store = store_for(s);
    Json before = with_folders({folder_entry(1, utf8(s / "home" / "renders"))});
    ASSERT_EQ(store.save(before), "");
    // The bytes of a good save, kept to compare after each refusal. The file must already exist,
    // or an unchanged file would prove nothing.
    const std::string file = read_all(s / "config" / "klarix" / "settings.json");
    const std::string protected_text =
        "This folder is protected: " + utf8(s / "home" / "Documents") +
        " cannot be cleaned as a whole.";
    struct Case {
        std::string path;
        std::string error;
    };
    // Each path breaks one rule. "Pictures/.." names the home by a detour, so it must be resolved
    // before it is compared; the scratch folder itself is refused for being a parent of the home,
    // and "config/klarix" for holding the settings file.
    const Case cases[] = {
        {utf8(s / "home"), "Your home folder itself cannot be cleaned. Choose a folder inside it."},
        {utf8(s / "home" / "Pictures" / ".."),
         "Your home folder itself cannot be cleaned. Choose a folder inside it."},
        {utf8(s.path()), "This folder holds your home folder. Choose a folder inside your home."},
        {utf8(s / "home" / "Documents"), protected_text},
        {utf8(s / "cache"),
         "This folder is protected: " + utf8(s / "cache") + " cannot be cleaned as a whole."},
        {utf8(s / "config" / "klarix"), "This folder holds Klarix's settings. Choose another folder."},
        {"relative/folder", "Choose a folder by its full path."},
        {"", "Choose a folder by its full path."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The bad folder comes second, with an id of its own, behind a good one: a valid first
        // entry must not end the checks, and no duplicate id can be the cause of the refusal.
        Json asked = with_folders({folder_entry(1, utf8(s / "home" / "renders")), folder_entry(2, c.path)});
        EXPECT_EQ(store.save(asked), c.error);
        EXPECT_EQ(read_all(s / "config" / "klarix" / "settings.json"), file);
    }
}

TEST(CustomFoldersSettings, WrongTypesAreRefused) {
    Scratch s;
    auto store = store_for(s);
    const std::string path = utf8(s / "home" / "renders");
    // Builds settings with a single entry in which one member is replaced, or removed when the
    // value is a discarded one.
    auto changed = [&](const char* member, Json value) {
        Json entry = folder_entry(1, path);
        if (value.is_discarded())
            entry.erase(member);
        else
            entry[member] = std::move(value);
        return with_folders({entry});
    };
    // Discarded serves as the mark for "leave it out" because null would be an ordinary JSON value
    // that an entry can hold.
    const Json missing = Json(Json::value_t::discarded);
    struct Case {
        Json settings;
        std::string error;
    };
    Json not_a_list = settings::defaults();
    not_a_list["custom_folders"] = "x";
    // The duplicate case gives its two entries different paths, so only the id 3 is shared. The
    // NUL case passes the length 4 explicitly; without it the string would end at the NUL and hold
    // just "/a". Values are quoted in the messages as JSON, which is why the text "7" keeps its
    // quotation marks while 1.5 has none.
    const Case cases[] = {
        {not_a_list, "The settings member `custom_folders` must be a list of folders."},
        {with_folders({Json(5)}),
         "The settings member `custom_folders` must be a list of folders, and 5 is not one."},
        {changed("id", 0), "Each folder of `custom_folders` needs an `id` that is a whole number "
                           "from 1, not 0."},
        {changed("id", -2), "Each folder of `custom_folders` needs an `id` that is a whole number "
                            "from 1, not -2."},
        {changed("id", missing), "Each folder of `custom_folders` needs an `id` that is a whole "
                                 "number from 1, not missing."},
        {with_folders({folder_entry(3, path), folder_entry(3, path + "2")}),
         "Two folders of `custom_folders` have the id 3."},
        {changed("path", 12), "Each folder of `custom_folders` needs a `path` that is text, not 12."},
        {changed("path", std::string("/a\0b", 4)),
         "The settings member `custom_folders` holds a path with a NUL character."},
        {changed("name", ""), "Each folder of `custom_folders` needs a `name` that is not empty."},
        {changed("name", missing), "Each folder of `custom_folders` needs a `name` that is not empty."},
        {changed("min_age_days", 1.5), "Each folder of `custom_folders` needs a `min_age_days` that "
                                       "is a whole number from 0, not 1.5."},
        {changed("min_age_days", "7"), "Each folder of `custom_folders` needs a `min_age_days` that "
                                       "is a whole number from 0, not \"7\"."},
        {changed("subfolders", 1), "Each folder of `custom_folders` needs `subfolders` set to true "
                                   "or false, not 1."},
    };
    // The cases share one store and one scratch folder, so if one of them did write the file, the
    // existence check would fail for those after it too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.dump());
        EXPECT_EQ(store.save(c.settings), c.error);
        // Nothing was saved beforehand in this test, so a refusal must leave no settings file at
        // all, not merely an unchanged one.
        EXPECT_FALSE(fs::exists(s / "config" / "klarix" / "settings.json"));
    }
}

}  // namespace
}  // namespace klarix
