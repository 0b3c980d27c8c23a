#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "platform/folders.hpp"
#include "rules/custom.hpp"
#include "rules/keep.hpp"

namespace klarix::settings {

using Path = std::filesystem::path;

constexpr std::uint64_t current_version = 1;
constexpr const char* file_name = "settings.json";
// Beside the settings while a notice about them has not been seen: cleans wait for it.
constexpr const char* notice_file_name = "settings-notice.txt";
// Larger settings files are refused before they are read.
constexpr std::uint64_t largest_file = 8ull * 1024 * 1024;

// Parses JSON text with its nesting bounded; nothing when it is not JSON or nests too deep.
std::optional<Json> parse_bounded(const std::string& bytes);

// The settings object with every unsound member, or unsound item of a list member, left out;
// each one left out is described in `dropped`. Unknown members stay as they are.
Json sound_members(const Json& settings, std::vector<std::string>& dropped);

// The settings of a new user: nothing kept, every category ticked.
Json defaults();

// The first thing wrong with a settings object, as a sentence for the user; empty when it is
// sound. Members this version does not know are not looked at: later versions add them.
std::string problem(const Json& settings);

// A sound settings object with the members it lacks taken from the defaults and `version` set
// to the current one; unknown members stay as they are.
Json completed(const Json& settings);

// The settings with each added folder's path that starts with "~" written out from `home`, as
// typed paths are read everywhere (see expand_home); every other member as it was. A path that
// names nothing once expanded is left as typed, for the checks to refuse.
Json with_home_expanded(Json settings, const std::optional<Path>& home);

// The kept paths of a sound settings object.
std::vector<Path> keep_paths(const Json& settings);

// The folders the user added to clean (`custom_folders`) of a sound settings object, in order.
std::vector<rules::CustomFolder> custom_folders(const Json& settings);

// Why a folder cannot be added to clean (rules::custom_folder_refusal for the user at hand),
// given the settings file it may not hold; none when it can.
using FolderRefusal =
    std::function<std::optional<std::string>(const Path& folder, const Path& settings_file)>;
// The refusal for the running user's folders.
std::optional<std::string> system_folder_refusal(const Path& folder, const Path& settings_file);

// The application's folder for its own files: `klarix` in $XDG_CONFIG_HOME on Linux,
// `Klarix` in %APPDATA% on Windows. None when the system names no such base folder.
std::optional<Path> app_folder(const platform::UserFolders& folders, platform::FolderLayout layout);
// app_folder() of the running user.
std::optional<Path> system_app_folder();

// What settings_get answers.
struct SettingsReply {
    Json settings;
    // Said once, on the first reply after an unreadable file was set aside.
    std::optional<std::string> notice;
};
void to_json(Json& j, const SettingsReply& r);

// The settings file of one process. Every read goes to the file, so that the window and
// klarix-cli see each other's changes; the one state held is the notice still to be given.
class Store {
  public:
    // `folder` names the folder the file lives in; it is asked at each use.
    explicit Store(std::function<std::optional<Path>()> folder,
                   FolderRefusal refusal = system_folder_refusal);

    // The settings now: the defaults when there is no file. A file that cannot be read or
    // holds no sound settings is renamed to settings.json.unreadable-<time> first (the
    // defaults then stand in), and the notice is kept for reply().
    Json load();
    // load(), with the pending notice, which is then given up.
    SettingsReply reply();
    // Validates and writes the whole object; the error text, or empty when written. Every
    // added folder must pass the refusal, with this store's file as the settings file.
    std::string save(const Json& settings);
    // The keep list of the current settings.
    rules::KeepList keep_list();
    // The keep list of the current settings with paths left out of one clean besides.
    rules::KeepList keep_list(const std::vector<std::string>& also_excluded);
    // The added folders of the current settings.
    std::vector<rules::CustomFolder> custom_folders();
    // Where the settings file is (or would be); empty when the system names no folder for it.
    Path file() const;
    // Why no clean may run now: the settings could not all be read and the person has not
    // yet been told (reply() tells them). None when cleans may run.
    std::optional<std::string> clean_blocker();

  private:
    Json load_locked(const Path& folder);
    void hold_cleans(const Path& folder, const std::string& notice);

    std::function<std::optional<Path>()> m_folder;
    FolderRefusal m_refusal;
    std::mutex m_lock;
    std::optional<std::string> m_notice;
};

}  // namespace klarix::settings
