#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "platform/clone.hpp"

// Freeing the space copies take while keeping every one of them: each copy becomes a clone of
// the kept file (its own file, sharing the kept file's blocks until either is written), or, only
// when the person accepts that editing one then changes all, a hard link to it.
namespace klarix::duplicates {

// A copy as the search listed it.
struct ListedFile {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // milliseconds since 1970-01-01 UTC, as DuplicateGroup has it
    // Which file it was, as clone_offers() gave it: a file put in its place is refused.
    std::string id;
};

// One set: the file that stays as it is, and the copies that are to share its data.
struct SharingSet {
    std::string kept;
    std::vector<ListedFile> copies;
};

struct ReplaceFailure {
    std::string path;
    std::string reason;
};

// The answer of replace_copies.
struct ReplaceResult {
    std::uint64_t replaced = 0;
    // The lengths of the copies replaced: what they no longer store twice.
    std::uint64_t bytes = 0;
    // The growth of the free space of the file systems touched, measured before and after
    // (other programs' writes meanwhile count too).
    std::uint64_t freed = 0;
    std::vector<ReplaceFailure> failed;  // every copy not replaced, in the order given
};

void to_json(Json& j, const ReplaceFailure& f);
void to_json(Json& j, const ReplaceResult& r);

// The words for a copy that was not replaced.
std::string reason_text(const platform::ReplaceOutcome& outcome);

// A file's identity as text for the page, and back; nothing for a text that is not one.
std::string identity_text(const platform::FileIdentity& identity);
std::optional<platform::FileIdentity> identity_from_text(const std::string& text);

// Replaces the copies of each set. The whole request is refused, with nothing touched, when a
// path is not absolute or holds a NUL, a path is named twice, or a kept file is among the
// copies. Each copy is then replaced on its own: one that is a link, is not a regular file, lies
// on another file system than its kept file, changed since it was listed, or whose bytes are not
// the kept file's stays as it is and is listed in `failed` with the reason.
std::variant<ReplaceResult, std::string> replace_copies(const std::vector<SharingSet>& sets,
                                                        platform::Sharing how);

// Per set of paths: whether a clone can be offered (every path a regular file on one file system
// that clones), and if not, why, in words.
struct CloneOffer {
    bool clone = false;
    std::string reason;
    // Which file each path of the set is now, in the set's order (empty where it cannot be
    // read): replace_copies() takes a copy's id back and refuses a file that is not that one.
    std::vector<std::string> ids;
};
void to_json(Json& j, const CloneOffer& offer);
std::vector<CloneOffer> clone_offers(const std::vector<std::vector<std::string>>& sets);

}  // namespace klarix::duplicates
