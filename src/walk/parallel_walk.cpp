#include "walk/parallel_walk.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace klarix::walk {
namespace {

// A job while the pool walks it.
struct JobState {
    Job* job = nullptr;
    std::mutex lock;  // guards parts_left and the ends of parts
    std::size_t parts_left = 1;
};

// A part of a job's walk: all its roots, or one folder handed over from a walk.
struct Part {
    JobState* state = nullptr;
    std::unique_ptr<platform::HeldFolder> folder;  // none: the job's roots
    WalkPlace place;                               // the folder's place; empty for the roots
};

class Pool;

// Walks one part, noting where each entry lies, and hands folders over to idle workers.
class PartWalk final : public platform::WalkVisitor, public platform::FolderTaker, public Place {
  public:
    PartWalk(Pool& pool, JobState& state, PartVisitor& part, WalkPlace base)
        : m_pool(pool), m_state(state), m_part(part), m_base(std::move(base)) {
        m_frames.push_back({0, 0});
    }

    platform::Descend entry(const Path& folder, const platform::Entry& entry) override;
    bool wants_left() const override { return false; }
    bool wants_folder_facts() const override;
    void failed(const Path& folder, const platform::Entry& entry) override {
        m_part.failed(folder, entry);
    }
    void take(std::unique_ptr<platform::HeldFolder> folder) override;
    WalkPlace build() const override { return place_of(m_index); }

  private:
    struct Frame {
        std::uint32_t next;       // index of the folder's next entry
        std::uint32_t in_parent;  // index of the folder in its parent's listing
    };

    // Entries of a folder follow the folder's own entry; an entry's depth alone tells which
    // folder on the way down it lies in.
    void follow(std::uint32_t depth) {
        const std::size_t wanted = std::size_t{depth} + 1;
        if (m_frames.size() > wanted) m_frames.resize(wanted);
        while (m_frames.size() < wanted) m_frames.push_back({0, m_frames.back().next - 1});
    }

    WalkPlace place_of(std::uint32_t index) const {
        WalkPlace place = m_base;
        place.reserve(m_base.size() + m_frames.size());
        for (std::size_t i = 1; i < m_frames.size(); ++i) place.push_back(m_frames[i].in_parent);
        place.push_back(index);
        return place;
    }

    Pool& m_pool;
    JobState& m_state;
    PartVisitor& m_part;
    WalkPlace m_base;
    std::vector<Frame> m_frames;
    std::uint32_t m_index = 0;  // of the entry being visited
    WalkPlace m_handing;        // the place of the folder being handed over
};

// The workers, over one queue of parts. The jobs are queued first, in order; a worker that
// finds the queue empty while others still walk asks for folders, and the walks hand over the
// next folders they meet instead of entering them.
class Pool {
  public:
    Pool(const platform::FileSystem& files, const Options& options)
        : m_files(files), m_options(options), m_workers(std::max<std::size_t>(1, options.workers)) {}

    void run(std::span<Job* const> jobs) {
        std::deque<JobState> states;  // stable addresses
        for (Job* job : jobs) {
            states.emplace_back().job = job;
            m_queue.push_back(Part{&states.back(), nullptr, {}});
        }
        m_unfinished = m_queue.size();
        m_queued = m_queue.size();
        parallel_for(m_workers, m_workers, [this](std::size_t) { work(); });
        if (m_failure) std::rethrow_exception(m_failure);
    }

    // Whether a walk should hand this folder over rather than enter it.
    bool wants_folder() const {
        const std::size_t queued = m_queued.load(std::memory_order_relaxed);
        if (queued >= waiting_folder_limit) return false;
        // One folder kept waiting for each worker: a worker done with its part takes the next at
        // once, rather than idling until another walk meets a folder to give it (in a tree of
        // many small folders that wait is a good part of the walk).
        return m_options.split_every_folder || (m_workers > 1 && queued < m_workers) ||
               m_waiting.load(std::memory_order_relaxed) > queued;
    }

    bool folder_facts() const { return m_options.folder_facts; }

    void hand_over(JobState& state, std::unique_ptr<platform::HeldFolder> folder, WalkPlace place) {
        {
            std::lock_guard lock(state.lock);
            ++state.parts_left;
        }
        std::lock_guard lock(m_lock);
        ++m_unfinished;
        m_queue.push_back(Part{&state, std::move(folder), std::move(place)});
        m_queued = m_queue.size();
        m_ready.notify_one();
    }

  private:
    void work() {
        for (;;) {
            Part part;
            {
                std::unique_lock lock(m_lock);
                if (m_queue.empty() && m_unfinished > 0 && !m_failure) {
                    ++m_waiting;
                    m_ready.wait(
                        lock, [&] { return !m_queue.empty() || m_unfinished == 0 || m_failure; });
                    --m_waiting;
                }
                if (m_queue.empty() || m_failure) {
                    m_ready.notify_all();
                    return;
                }
                part = std::move(m_queue.front());
                m_queue.pop_front();
                m_queued = m_queue.size();
            }
            try {
                walk(std::move(part));
            } catch (...) {
                std::lock_guard lock(m_lock);
                if (!m_failure) m_failure = std::current_exception();
                m_queue.clear();  // closes the folders still waiting
                m_queued = 0;
                m_ready.notify_all();
                return;
            }
            std::lock_guard lock(m_lock);
            if (--m_unfinished == 0) m_ready.notify_all();
        }
    }

    void walk(Part part) {
        JobState& state = *part.state;
        std::unique_ptr<PartVisitor> visitor = state.job->start_part(part.place);
        if (part.folder) {
            PartWalk walk(*this, state, *visitor, std::move(part.place));
            m_files.walk_held(std::move(part.folder), walk, walk);
        } else {
            const auto& roots = state.job->roots();
            for (std::size_t i = 0; i < roots.size(); ++i) {
                PartWalk walk(*this, state, *visitor, WalkPlace{static_cast<std::uint32_t>(i)});
                if (state.job->roots_kind() == Job::Roots::MetInside)
                    m_files.walk_inside_sharing(roots[i], walk, walk);
                else
                    m_files.walk_sharing(roots[i], walk, walk);
            }
        }
        bool last = false;
        {
            std::lock_guard lock(state.lock);
            state.job->end_part(std::move(visitor));
            last = --state.parts_left == 0;
        }
        if (last) state.job->finished();
    }

    const platform::FileSystem& m_files;
    const Options& m_options;
    const std::size_t m_workers;
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<Part> m_queue;
    std::size_t m_unfinished = 0;  // parts queued or being walked
    // Read by the walks without the lock: a late answer only moves where a walk is split.
    std::atomic<std::size_t> m_waiting{0};
    std::atomic<std::size_t> m_queued{0};
    std::exception_ptr m_failure;
};

platform::Descend PartWalk::entry(const Path& folder, const platform::Entry& entry) {
    follow(entry.depth);
    m_index = m_frames.back().next++;
    platform::Descend answer = m_part.entry(folder, entry, *this);
    if (answer != platform::Descend::Yes || entry.kind != platform::EntryKind::Folder ||
        entry.reparse || m_base.size() + m_frames.size() > hand_over_depth_limit ||
        !m_pool.wants_folder())
        return answer == platform::Descend::HandOver ? platform::Descend::Yes : answer;
    m_handing = place_of(m_index);
    return platform::Descend::HandOver;
}

bool PartWalk::wants_folder_facts() const { return m_pool.folder_facts(); }

void PartWalk::take(std::unique_ptr<platform::HeldFolder> folder) {
    m_part.handed_over(m_handing);
    m_pool.hand_over(m_state, std::move(folder), std::move(m_handing));
}

}  // namespace

void walk_parallel(const platform::FileSystem& files, std::span<Job* const> jobs,
                   const Options& options) {
    if (jobs.empty()) return;
    Pool(files, options).run(jobs);
}

}  // namespace klarix::walk
