// Files on a file system other than the home's go to that file system's own trash at its top
// folder, never across to the home's Trash. Needs a real second file system: an ext4 image
// mounted through a loop device, which only an administrator on a machine with loop devices can
// make; elsewhere the cases are skipped with that reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "cleaner/cleaner_support.hpp"
#include "cleaner/undo.hpp"
#include "commands/clean.hpp"

namespace klarix {
namespace {

using namespace klarix::test;
using clean::Removal;

// An ext4 file system of a few MiB mounted at a folder of the scratch.
class LoopMount {
  public:
    explicit LoopMount(const Scratch& s) {
        if (::geteuid() != 0) {
            m_why = "mounting a file system needs an administrator";
            return;
        }
        const fs::path image = s / "disk.ext4";
        m_top = s / "mounted";
        fs::create_directories(m_top);
        std::ofstream(image).close();
        fs::resize_file(image, 16 << 20);
        const std::string command = "mkfs.ext4 -q -F '" + image.string() +
                                    "' >/dev/null 2>&1 && mount -o loop '" + image.string() +
                                    "' '" + m_top.string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            m_why = "no loop device could mount an ext4 image here";
            m_top.clear();
        }
    }
    ~LoopMount() {
        if (!m_top.empty()) std::system(("umount -l '" + m_top.string() + "'").c_str());
    }
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    const fs::path& top() const { return m_top; }
    const std::string& why_not() const { return m_why; }

  private:
    fs::path m_top;
    std::string m_why;
};

struct Moved {
    fs::path trash;
    std::string name;
    std::string original;
    undo::TrashedFile entry;  // as the undo record keeps it
};

std::vector<Moved> trash_clean(const rules::Machine& machine, clean::CleanResult& result) {
    std::vector<Moved> moved;
    auto outcome =
        clean::run_clean({"temp"}, Removal::ToTrash, machine, platform::system_remover,
                         [&](const platform::Candidate& file, const platform::TrashPlace& place) {
                             moved.push_back({place.trash, place.name, file.path,
                                              undo::trashed_entry(file, place, undo::BySize::Yes)});
                         });
    if (auto* error = std::get_if<AppError>(&outcome)) {
        ADD_FAILURE() << error->message;
        return moved;
    }
    auto results = std::get<std::vector<clean::CleanResult>>(outcome);
    if (results.size() == 1) result = results[0];
    return moved;
}

std::string path_line(const Moved& m) {
    std::istringstream lines(read_all(m.trash / "info" / (m.name + ".trashinfo")));
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("Path=")) return line.substr(5);
    return {};
}

// What the administrator may have left at the top of the file system, and which trash the
// clean must then use.
enum class Shared { None, StickyFolder, PlainFolder, Link };

TEST(TopDirectoryTrashLinux, FilesOfAnotherFileSystemGoToItsOwnTrash) {
    const std::string uid = std::to_string(::getuid());
    const struct {
        const char* what;
        Shared shared;
        const char* trash;  // below the top of the mount
    } cases[] = {
        {"nothing there yet", Shared::None, ".Trash-{uid}"},
        {"a shared sticky .Trash", Shared::StickyFolder, ".Trash/{uid}"},
        {"a .Trash without the sticky bit is not trusted", Shared::PlainFolder, ".Trash-{uid}"},
        {"a .Trash that is a link is not followed", Shared::Link, ".Trash-{uid}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        LoopMount mount(s);
        if (mount.top().empty()) GTEST_SKIP() << mount.why_not();
        ScratchMachine m(s);
        m.folders.temp = mount.top() / "tmp";
        const fs::path elsewhere = s.folder("elsewhere");
        switch (c.shared) {
            case Shared::None:
                break;
            case Shared::StickyFolder:
                fs::create_directory(mount.top() / ".Trash");
                ::chmod((mount.top() / ".Trash").c_str(), 01777);
                break;
            case Shared::PlainFolder:
                fs::create_directory(mount.top() / ".Trash");
                ::chmod((mount.top() / ".Trash").c_str(), 0777);
                break;
            case Shared::Link:
                fs::create_directory_symlink(elsewhere, mount.top() / ".Trash");
                break;
        }
        const fs::path file = mount.top() / "tmp" / "cache" / "old file.tmp";
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "on the other disk";
        set_age(file, std::chrono::hours(30));
        const auto home_trash_before = fs::exists(trash_files_folder())
                                           ? std::distance(fs::directory_iterator(trash_files_folder()),
                                                           fs::directory_iterator())
                                           : 0;

        clean::CleanResult result;
        auto moved = trash_clean(m.machine(), result);
        EXPECT_EQ(result.files_removed, 1u);
        EXPECT_EQ(result.files_skipped, 0u);
        ASSERT_EQ(moved.size(), 1u);

        std::string trash = c.trash;
        trash.replace(trash.find("{uid}"), 5, uid);
        EXPECT_EQ(moved[0].trash, mount.top() / trash);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(read_all(moved[0].trash / "files" / moved[0].name), "on the other disk");
        // Relative to the top of its file system, escaped like any record's path.
        EXPECT_EQ(path_line(moved[0]), "tmp/cache/old%20file.tmp");
        struct stat st {};
        ASSERT_EQ(::stat(moved[0].trash.c_str(), &st), 0);
        if (c.shared != Shared::StickyFolder) {
            // Made by the clean for this user alone.
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        }
        EXPECT_EQ(st.st_uid, ::getuid());
        // Nothing crossed to the home's Trash or into what the link points at.
        const auto home_trash_after = fs::exists(trash_files_folder())
                                          ? std::distance(fs::directory_iterator(trash_files_folder()),
                                                          fs::directory_iterator())
                                          : 0;
        EXPECT_EQ(home_trash_after, home_trash_before);
        EXPECT_TRUE(fs::is_empty(elsewhere));

        // Undo takes it back from that trash, the folder the clean left empty made again.
        fs::remove(file.parent_path());
        const fs::path config = s / "config";
        ASSERT_EQ(undo::write_record(config, {moved[0].entry}), "");
        auto undone = std::get<undo::RestoreResult>(undo::restore(config));
        EXPECT_EQ(undone.restored, 1u);
        EXPECT_EQ(undone.passed_over, 0u);
        EXPECT_EQ(read_all(file), "on the other disk");
        EXPECT_FALSE(fs::exists(moved[0].trash / "files" / moved[0].name));
    }
}

}  // namespace
}  // namespace klarix
