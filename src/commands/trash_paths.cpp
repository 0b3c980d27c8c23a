#include "commands/trash_paths.hpp"

#include <algorithm>

#include <optional>

#include "platform/files.hpp"
#include "platform/walk.hpp"
#include "rules/selection.hpp"

namespace klarix::trashing {
namespace {

using platform::Fate;
using platform::Path;

constexpr const char* nul_text = "A path holds a NUL character, which no file name can hold.";

std::string reason_of(Fate fate) {
    switch (fate) {
        case Fate::Removed:
            return {};
        case Fate::InUse:
            return "A program holds it open.";
        case Fate::NoTrash:
            return "No Trash can hold it on its drive.";
        case Fate::Changed:
            return "It changed or went away after it was chosen.";
        case Fate::Denied:
        case Fate::Unsettled:
            break;
    }
    return "The system refused to move it.";
}

void count_skip(clean::SkipReasons& skipped, Fate fate) {
    switch (fate) {
        case Fate::InUse:
            ++skipped.in_use;
            break;
        case Fate::NoTrash:
            ++skipped.no_trash;
            break;
        case Fate::Changed:
            ++skipped.changed;
            break;
        default:
            ++skipped.denied;
            break;
    }
}

// The lengths of every file inside a folder, links not followed, for the total the move frees.
class FolderBytes final : public platform::WalkVisitor {
  public:
    platform::Descend entry(const Path&, const platform::Entry& entry) override {
        if (entry.kind == platform::EntryKind::File && !entry.reparse) bytes += entry.size;
        return entry.reparse ? platform::Descend::No : platform::Descend::Yes;
    }
    bool wants_left() const override { return false; }
    std::uint64_t bytes = 0;
};

// Whether `path` is `outer` or lies inside it, by whole components of their normal forms.
bool at_or_below(const Path& path, const Path& outer) {
    auto inner = path.lexically_normal();
    auto base = outer.lexically_normal();
    auto i = inner.begin();
    for (auto o = base.begin(); o != base.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == base.end()) return true;  // trailing separator
        if (i == inner.end() || !(*i == *o)) return false;
    }
    return true;
}

}  // namespace

std::uint64_t item_bytes(const platform::FileSystem& files, const Path& path) {
    auto status = platform::item_status(path);
    if (!status) return 0;
    if (status->kind != platform::ItemKind::Folder)
        return status->kind == platform::ItemKind::File ? status->size : 0;
    FolderBytes inside;
    files.walk(path, inside);
    return inside.bytes;
}

void to_json(Json& j, const TrashFailure& f) {
    j = Json::object();
    j["path"] = f.path;
    j["reason"] = f.reason;
}

void to_json(Json& j, const TrashPathsResult& r) {
    j = Json::object();
    j["moved"] = r.moved;
    j["bytes"] = r.bytes;
    j["skipped"] = r.skipped;
    j["failed"] = r.failed;
    j["cancelled"] = r.cancelled;
    j["moved_to"] = r.moved_to;
}

std::variant<TrashPathsResult, std::string> trash_paths(const TrashRequest& request,
                                                        const platform::UserFolders& folders,
                                                        platform::Remover& remover,
                                                        const clean::TrashedSink& trashed) {
    // Every path is checked before anything moves: one bad path refuses the request whole.
    std::vector<Path> paths;
    for (const auto& text : request.paths) {
        auto path = platform::path_from_text(text);
        if (!path) return std::string(nul_text);
        if (auto refusal = rules::move_refusal(*path, folders)) return *refusal;
        Path normal = path->lexically_normal();
        if (normal.filename().empty() && normal.has_relative_path()) normal = normal.parent_path();
        paths.push_back(std::move(normal));
    }
    // What each path moves, as it really lies: the entry itself (a link goes as a link), and
    // for a folder everything whose chain of folders holds it.
    struct Moved {
        std::optional<platform::FileIdentity> entry;
        bool folder = false;
    };
    std::vector<Moved> moved;
    for (const auto& path : paths) {
        auto status = platform::item_status(path);
        moved.push_back({platform::entry_identity(path),
                         status && status->kind == platform::ItemKind::Folder});
    }
    // Whether a member of a set goes with the request, however either is spelled: by the text,
    // or by identity (a link to the home spells the same file another way).
    auto goes_with_request = [&](const Path& member) {
        for (const auto& path : paths)
            if (at_or_below(member, path)) return true;
        auto self = platform::entry_identity(member);
        std::optional<std::vector<platform::FileIdentity>> above;
        for (const auto& what : moved) {
            if (!what.entry) continue;
            if (self && *self == *what.entry) return true;
            if (!what.folder) continue;
            if (!above) above = platform::folder_chain(member.parent_path());
            if (above && std::find(above->begin(), above->end(), *what.entry) != above->end())
                return true;
        }
        return false;
    };
    for (const auto& set : request.keep_one_of) {
        if (set.empty()) continue;
        bool one_stays = false;
        for (const auto& text : set) {
            auto member = platform::path_from_text(text);
            if (!member) return std::string(nul_text);
            one_stays = one_stays || !goes_with_request(member->lexically_normal());
        }
        if (!one_stays) {
            std::string names;
            for (const auto& text : set) names += (names.empty() ? "" : ", ") + text;
            return "Every copy of a file would go: keep at least one of " + names + ".";
        }
    }

    TrashPathsResult result;
    auto files = platform::system_file_system();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const Path& path = paths[i];
        // Named twice, or inside a folder named too: it goes with that one.
        bool covered = false;
        for (std::size_t j = 0; j < paths.size() && !covered; ++j)
            covered = j != i && at_or_below(path, paths[j]) &&
                      (!at_or_below(paths[j], path) || j < i);
        if (covered) continue;

        auto fail = [&](Fate fate, std::string reason) {
            count_skip(result.skipped, fate);
            result.failed.push_back({request.paths[i], std::move(reason)});
        };
        auto status = platform::item_status(path);
        if (!status) {
            fail(Fate::Changed, "No such file or folder.");
            continue;
        }
        if (status->kind == platform::ItemKind::Link && !request.links) {
            fail(Fate::Changed, "A link is not moved: only files and folders are.");
            continue;
        }
        if (status->kind == platform::ItemKind::Other) {
            fail(Fate::Changed, "Only files and folders are moved.");
            continue;
        }
        std::uint64_t bytes = status->size;
        if (status->kind == platform::ItemKind::Folder) bytes = item_bytes(*files, path);
        // The parent is the root the entry is reached from: the move never passes through a
        // link below it, and checks the entry right before it goes.
        auto entry = platform::Candidate::at(path.parent_path(), path.native(), bytes, {});
        platform::TrashOutcome outcome;
        remover.trash_whole(std::span(&entry, 1), std::span(&outcome, 1));
        if (outcome.fate == Fate::Unsettled)
            outcome.fate = remover.exists(entry) ? Fate::Denied : Fate::Removed;
        if (outcome.fate != Fate::Removed) {
            fail(outcome.fate, reason_of(outcome.fate));
            continue;
        }
        ++result.moved;
        result.bytes += bytes;
        result.moved_to.push_back(outcome.place.trash.empty()
                                      ? std::string()
                                      : platform::path_text(outcome.place.trash / "files" /
                                                            outcome.place.name));
        if (trashed && outcome.place.known()) trashed(entry, outcome.place);
    }
    return result;
}

}  // namespace klarix::trashing
