#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/folders.hpp"
#include "platform/removal.hpp"
#include "platform/walk.hpp"
#include "rules/selection.hpp"
#include "support/scratch.hpp"

namespace klarix::test {

namespace fs = std::filesystem;

// A user's folders laid out inside a scratch tree, so rules never reach the real ones.
struct ScratchMachine {
    const Scratch& scratch;
    platform::UserFolders folders;
    std::unique_ptr<platform::FileSystem> files = platform::system_file_system();

    explicit ScratchMachine(const Scratch& s) : scratch(s) {
        folders.temp = s.folder("temp");
        folders.profile = s.folder("home");
        folders.documents = s.folder("home/Documents");
        folders.desktop = s.folder("home/Desktop");
        folders.downloads = s.folder("home/Downloads");
        folders.pictures = s.folder("home/Pictures");
        folders.videos = s.folder("home/Videos");
        folders.music = s.folder("home/Music");
        folders.roaming_app_data = s.folder("roaming");
        folders.local_app_data = s.folder("local");
        folders.file_system_root = s.folder("root");
        folders.data_home = s.folder("data");
    }
    rules::Machine machine() const { return {folders, *files, platform::folder_layout()}; }
    rules::Machine machine(const platform::FileSystem& other) const {
        return {folders, other, platform::folder_layout()};
    }
};

// A file system that reports chosen entries as carrying the reparse attribute: what a
// Windows listing shows for a link or junction, which Wine cannot create.
class MarkedReparse final : public platform::FileSystem {
  public:
    MarkedReparse(const platform::FileSystem& real, std::set<platform::Path::string_type> names)
        : m_real(real), m_names(std::move(names)) {}
    bool list(const platform::Path& folder,
              const std::function<void(const platform::Entry&)>& each) const override {
        return m_real.list(folder, [&](const platform::Entry& e) { each(mark(e)); });
    }
    bool is_directory(const platform::Path& path) const override {
        return m_real.is_directory(path);
    }
    void walk(const platform::Path& root, platform::WalkVisitor& visitor) const override {
        Marking marking(*this, visitor);
        m_real.walk(root, marking);
    }
    void walk_inside(const platform::Path& folder, platform::WalkVisitor& visitor) const override {
        Marking marking(*this, visitor);
        m_real.walk_inside(folder, marking);
    }

  private:
    platform::Entry mark(platform::Entry entry) const {
        if (m_names.contains(entry.name)) {
            entry.reparse = true;
            entry.attributes |= 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT
        }
        return entry;
    }
    struct Marking final : platform::WalkVisitor {
        Marking(const MarkedReparse& o, platform::WalkVisitor& v) : owner(o), inner(v) {}
        platform::Descend entry(const platform::Path& folder,
                                const platform::Entry& entry) override {
            return inner.entry(folder, owner.mark(entry));
        }
        void left(const platform::Path& folder, const platform::Entry& entry) override {
            inner.left(folder, owner.mark(entry));
        }
        bool wants_left() const override { return inner.wants_left(); }
        const MarkedReparse& owner;
        platform::WalkVisitor& inner;
    };
    const platform::FileSystem& m_real;
    std::set<platform::Path::string_type> m_names;
};

// The system's remover, watched: the size of every trash operation is noted, and a test may
// make operations fail.
class WatchedRemover final : public platform::Remover {
  public:
    std::vector<std::size_t>* batches = nullptr;
    // Called before a trash operation; returning false fails it as the Windows shell does (no
    // word on which files went) after moving only the files for which `move_anyway` says so.
    std::function<bool(std::span<const platform::Candidate>)> allow_trash;
    std::function<bool(const platform::Candidate&)> move_anyway;

    platform::Fate delete_file(const platform::Candidate& f) override {
        return m_real->delete_file(f);
    }
    void trash(std::span<const platform::Candidate> files,
               std::span<platform::TrashOutcome> outcomes) override {
        if (batches) batches->push_back(files.size());
        if (allow_trash && !allow_trash(files)) {
            for (std::size_t i = 0; i < files.size(); ++i) {
                platform::TrashOutcome ignored;
                if (move_anyway && move_anyway(files[i]))
                    m_real->trash(files.subspan(i, 1), std::span(&ignored, 1));
                outcomes[i] = {platform::Fate::Unsettled, {}};
            }
            return;
        }
        m_real->trash(files, outcomes);
    }
    void trash_whole(std::span<const platform::Candidate> entries,
                     std::span<platform::TrashOutcome> outcomes) override {
        m_real->trash_whole(entries, outcomes);
    }
    bool exists(const platform::Candidate& f) override { return m_real->exists(f); }
    void remove_empty_folder(const platform::Path& root, const platform::Path& path) override {
        m_real->remove_empty_folder(root, path);
    }

  private:
    std::unique_ptr<platform::Remover> m_real = platform::system_remover();
};

// One trash operation on one file.
inline platform::TrashOutcome trash_one(platform::Remover& remover,
                                        const platform::Candidate& file) {
    platform::TrashOutcome outcome;
    remover.trash(std::span(&file, 1), std::span(&outcome, 1));
    return outcome;
}

// Platform helpers, one definition per platform (linux/, win32/).

// Makes `link` a symbolic link to the folder `target`; on Wine a link of the host, which the
// listing shows as a folder with the reparse attribute.
void make_folder_link(const fs::path& target, const fs::path& link);
// Makes `link` a symbolic link to the file `target`.
void make_file_link(const fs::path& target, const fs::path& link);

// Keeps a file open the way a running program does that would not let it be removed
// (Windows: without FILE_SHARE_DELETE).
class HeldOpen {
  public:
    virtual ~HeldOpen() = default;
};
std::unique_ptr<HeldOpen> hold_open(const fs::path& file);

// The folder where moved-to-trash files of this test process end up.
fs::path trash_files_folder();

// Removes what a test put in this process's Trash (its files and their info files) under names
// starting with `prefix`.
inline void empty_from_trash(const std::string& prefix) {
    std::error_code ignored;
    for (const fs::path& folder : {trash_files_folder(), trash_files_folder().parent_path() / "info"})
        for (const auto& e : fs::directory_iterator(folder, ignored))
            if (utf8(e.path().filename()).starts_with(prefix)) fs::remove(e.path(), ignored);
}

// Sets a file's last-write time to a precise value in 100-ns units since 1601.
inline void set_file_time(const fs::path& file, std::int64_t file_time) {
    using namespace std::chrono;
    auto since_unix = nanoseconds((file_time - rules::unix_epoch_file_time) * 100);
    auto system = system_clock::time_point(duration_cast<system_clock::duration>(since_unix));
    fs::last_write_time(file, fs::file_time_type::clock::from_sys(system));
}

inline std::int64_t hours(std::int64_t h) { return h * 3600LL * 10000000LL; }

// The blocks a file takes on its volume, as the system's listing of its folder reports them
// (what a clean of it frees); 0 when the listing does not show it.
inline std::uint64_t listed_allocation(const fs::path& file) {
    std::uint64_t allocated = 0;
    platform::system_file_system()->list(file.parent_path(), [&](const platform::Entry& e) {
        if (e.name == file.filename().native()) allocated = e.allocated;
    });
    return allocated;
}

}  // namespace klarix::test
