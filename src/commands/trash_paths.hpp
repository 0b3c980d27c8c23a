#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "commands/clean.hpp"
#include "commands/command.hpp"
#include "platform/folders.hpp"
#include "platform/walk.hpp"
#include "platform/removal.hpp"

namespace klarix::trashing {

// One named entry that stayed where it was, and why, in words for the page.
struct TrashFailure {
    std::string path;
    std::string reason;
};

// The answer of trash_paths.
struct TrashPathsResult {
    std::uint64_t moved = 0;  // entries moved, a folder counting as one
    std::uint64_t bytes = 0;  // the lengths of the files moved, those inside folders included
    clean::SkipReasons skipped;
    std::vector<TrashFailure> failed;  // every entry not moved, in the order given
    bool cancelled = false;
    // Per entry moved, in the order given: where it is now, in a Trash folder's files/; empty
    // where the system keeps that to itself (the Recycle Bin).
    std::vector<std::string> moved_to;
};

void to_json(Json& j, const TrashFailure& f);
void to_json(Json& j, const TrashPathsResult& r);

struct TrashRequest {
    std::vector<std::string> paths;
    // Sets of paths of which at least one must stay (copies of one file): a request that would
    // move every path of one of them is refused as a whole.
    std::vector<std::vector<std::string>> keep_one_of;
    // Links named are moved as the links they are (never what they point at); otherwise a link
    // is refused, as a path the caller did not mean to name.
    bool links = false;
};

// Moves each named file or folder (a folder with everything in it) to the Trash / Recycle Bin,
// never deleting anything. The whole request is refused, with nothing touched, when a path is
// not absolute, holds a NUL, is a drive's root, the home folder, a protected folder or a folder
// above one, or when it would take the last path of a `keep_one_of` set. Each entry is then
// moved on its own: one that cannot go is listed in `failed` and counted in `skipped`, and the
// others still go. `trashed` learns where each moved entry went (where the system tells).
// The lengths of every file in a file or folder, links not followed, folders entered: what a
// move of it takes along. Nothing that cannot be read counts.
std::uint64_t item_bytes(const platform::FileSystem& files, const platform::Path& path);

std::variant<TrashPathsResult, std::string> trash_paths(const TrashRequest& request,
                                                        const platform::UserFolders& folders,
                                                        platform::Remover& remover,
                                                        const clean::TrashedSink& trashed = {});

}  // namespace klarix::trashing
