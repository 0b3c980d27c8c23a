#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/walk_fd.hpp"
#include "platform/removal.hpp"

namespace klarix::platform {

// The data folder as the XDG base directory rules give it: an absolute $XDG_DATA_HOME, otherwise
// ~/.local/share; empty when neither names one. The home trash is its Trash folder.
std::string data_home_folder();

// A folder `name` in `base`, created with mode 0700 when missing and `create`, opened without
// following a link, and accepted only when it is a folder owned by `user`.
UniqueFd own_folder(int base, const char* name, uid_t user, bool create);

// The top folder of the file system that holds the held `folder` (of device `device`, whose
// true path is `folder_path`), and its path; reached by climbing "..", so it is the top however
// the names above have changed.
struct TopDir {
    UniqueFd handle;
    std::string path;
};
std::optional<TopDir> top_of_file_system(int folder, dev_t device, std::string_view folder_path);

// The desktop's shared Trash (files/ beside info/*.trashinfo, as GIO and file managers read it),
// worked entirely through held folder handles:
// a file is moved out of the folder handle the removal already holds, so no path is looked up
// again between the checks on the file and the move. Files on the file system of the user's
// data folder go to the home trash ($XDG_DATA_HOME/Trash), files of other file systems to the
// trash at the top of their own (.Trash/$uid or .Trash-$uid); where neither can be used (a
// mount the system keeps for itself, such as a tmpfs, a read-only one, or one without a
// usable trash folder) nothing is moved.
class FreedesktopTrash {
    struct Bin;

  public:
    FreedesktopTrash();

    // Moves the entry `name` of the held folder `parent` into a trash. `file` is what fstatat
    // reported for it right before; `original` is its true absolute path, written into the
    // trash record. The entry moved is checked to be that file; anything else is put back.
    TrashOutcome move(int parent, const char* name, const struct stat& file,
                      std::string_view original);

    // Whether files right in the held folder `folder`, whose true absolute path is `path`,
    // could go to a trash. Creates nothing.
    bool available(int folder, std::string_view path);

    // The trash record of one file written ahead of its move, under a name free in info/.
    struct Claim {
        const Bin* bin = nullptr;  // none: nothing was claimed
        std::string name;          // in files/; the record is info/NAME.trashinfo
        std::string deleted;       // the record's DeletionDate
    };
    // The deletion date's text, made once a second.
    struct DateText {
        std::int64_t second = -1;
        std::string text;
        const std::string& now();
    };
    // The trash of files on `device`, when one was opened before (by move()) and can be used.
    // It stays valid and unchanged for the life of this object.
    const Bin* known_bin(dev_t device) const;
    // Writes the record of the file `name`, whose true absolute path is `original`, into the
    // bin's info/. Safe to call from another thread than the one moving the files, as long as
    // each thread has its own `date`.
    Claim claim(const Bin& bin, std::string_view name, std::string_view original,
                DateText& date);
    // Moves the entry `name` of the held folder `parent` (checked right before to be `file`)
    // into files/ under the claimed name. Where that cannot be (another device than the claim's,
    // a name taken in files/ meanwhile), the claim is given up and move() does the whole.
    TrashOutcome complete(int parent, const char* name, const struct stat& file,
                          std::string_view original, const Claim& claim);
    // Removes a claimed record whose file is not moved after all.
    void release(const Claim& claim);

  private:
    // One trash folder, opened the first time a file of its file system goes.
    struct Bin {
        bool usable = false;
        dev_t device = 0;
        UniqueFd files;
        UniqueFd info;
        std::string folder;  // the trash folder's path (holding files/ and info/)
        std::string topdir;  // the top of the file system, for relative paths; empty: home
    };
    enum class Moved { Done, NameTaken };

    dev_t home_device();
    Bin& bin_for(int parent, const struct stat& file, std::string_view folder_path);
    Bin open_home_bin();
    Bin open_top_bin(int parent, dev_t device, std::string_view folder_path);
    Claim claim_name(const Bin& bin, std::string_view name, std::string_view original,
                     DateText& date, bool plain_name_allowed);
    // The rename and the check of what moved; NameTaken: files/ holds that name already (the
    // claim is given up).
    TrashOutcome rename_claimed(int parent, const char* name, const struct stat& file,
                                std::string_view original, const Claim& claim, Moved& moved);
    // Removes records of info/ whose file never arrived in files/ (a clean killed between the
    // two), once they are old enough that no move of any program can still be under way.
    void remove_orphan_records(const Bin& bin);

    std::string m_data_home;
    std::optional<dev_t> m_home_device;
    uid_t m_user;
    std::map<dev_t, Bin> m_bins;
    std::atomic<std::uint64_t> m_next_suffix{2};
    DateText m_date;
};

}  // namespace klarix::platform
