#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/parallel.hpp"
#include "platform/walk.hpp"

// The work-sharing walk: several walks (jobs) at once on a pool of workers, where a worker left
// without a job of its own takes over folders of a job still being walked. Anything that walks
// many folders and wants every processor on it uses this: the junk scan now, listings and the
// duplicate search alike.
namespace klarix::walk {

using platform::Path;

// An entry's place in the order the sequential walk of its job meets it: the index of its root
// among the job's roots, then, folder by folder, the index of each entry on the way in its
// folder's listing. Places compare as the walk order does, so results gathered in parts can be
// put back in walk order.
using WalkPlace = std::vector<std::uint32_t>;

// The place of the entry being visited, built only when asked for: most entries never need it.
class Place {
  public:
    virtual WalkPlace build() const = 0;

  protected:
    ~Place() = default;
};

// Receives one part of a job's walk: all of its roots in order, or one folder handed over from
// another part. Each part is walked by one worker.
class PartVisitor {
  public:
    virtual ~PartVisitor() = default;
    // Descend::Yes for a folder has it walked: here, or handed to an idle worker as a part of
    // its own. Links are never entered.
    virtual platform::Descend entry(const Path& folder, const platform::Entry& entry,
                                    const Place& place) = 0;
    // The folder just answered Descend::Yes went to another part, which starts at `place`:
    // what that part finds comes here in walk order.
    virtual void handed_over(const WalkPlace& /*place*/) {}
    // An entry met but not readable (see platform::WalkVisitor::failed).
    virtual void failed(const Path& /*folder*/, const platform::Entry& /*entry*/) {}
};

// One walk to share out.
class Job {
  public:
    // How the job's roots are entered.
    enum class Roots {
        // Followed when a root is a link, as a walk of a chosen folder is.
        Followed,
        // Folders an earlier walk met below its own root: not entered when one has become a
        // link since (FileSystem::walk_inside).
        MetInside,
    };

    explicit Job(std::vector<Path> roots, Roots kind = Roots::Followed)
        : m_roots(std::move(roots)), m_kind(kind) {}
    virtual ~Job() = default;
    const std::vector<Path>& roots() const { return m_roots; }
    Roots roots_kind() const { return m_kind; }

    // A part starts: the roots (`place` empty) or a folder handed over (`place` is the
    // folder's). Called by any worker, at any time.
    virtual std::unique_ptr<PartVisitor> start_part(const WalkPlace& place) = 0;
    // A part was walked to its end. The parts of one job end one at a time, never together.
    virtual void end_part(std::unique_ptr<PartVisitor> part) = 0;
    // All parts ended; called once, on the worker that ended the last one.
    virtual void finished() {}

  private:
    std::vector<Path> m_roots;
    Roots m_kind;
};

struct Options {
    std::size_t workers = logical_processors();
    // Hand folders over whenever there is room, not only when a worker is idle: the most
    // reordered walk, for tests.
    bool split_every_folder = false;
    // Folders described as fully as files (see platform::WalkVisitor::wants_folder_facts).
    bool folder_facts = false;
};

// Folders waiting to be taken over at most, each held open: no more than this many
// descriptors go to folders waiting in the queue, however wide the trees.
constexpr std::size_t waiting_folder_limit = 64;

// Folders deeper than this below a root are walked by the part that meets them, never handed
// over: a handed-over folder carries its place and path, which grow with its depth, and a deep
// chain would otherwise be handed from worker to worker one level at a time.
constexpr std::size_t hand_over_depth_limit = 64;

// Walks every job; jobs start in the order given. Returns when all have finished. The first
// exception a visitor throws ends the walk and is rethrown here.
void walk_parallel(const platform::FileSystem& files, std::span<Job* const> jobs,
                   const Options& options = {});

}  // namespace klarix::walk
