/*
 * Replaces copies of a file with ones that share the kept file's data, and says beforehand for
 * which sets this can be offered. clone_offers gives every path of a set an id text made from the
 * file's identity. replace_copies takes those ids back and hands them, with the listed size and
 * time, to platform::replace_with_shared. It first checks the whole request, then the files on
 * disk, and only then replaces. A malformed request is refused as a whole, while a file that
 * cannot take part only adds an entry to the failed list.
 */
#include "duplicates/clone.hpp"

#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "platform/files.hpp"
#include "platform/system.hpp"

namespace klarix::duplicates {
namespace {

namespace fs = std::filesystem;
using platform::ReplaceFate;

constexpr const char* link_text = "A link is not replaced: only regular files are.";
constexpr const char* not_file_text = "Only regular files are replaced.";
// Shared by the check in replace_copies and by reason_text, so the same refusal reads alike
// whether it is found before or during the replacement.
constexpr const char* other_fs_text = "It lies on another file system than the kept file.";

// A path of the request, in the system's form; the refusal in words otherwise.
std::variant<fs::path, std::string> checked_path(const std::string& text) {
    auto path = platform::path_from_text(text);
    if (!path) return std::string("A path holds a NUL character, which no file name can hold.");
    if (!platform::is_absolute_path(*path)) return "Not an absolute path: " + text;
    return *path;
}

// Why a file cannot take part, or nothing when it is a regular file. `device` learns its file
// system.
std::optional<std::string> file_refusal(const fs::path& path, std::uint64_t& device) {
    // The device is written only on acceptance; after a refusal the caller's value is untouched
    // and must not be compared.
    auto status = platform::item_status(path);
    if (!status) return std::string("No such file.");
    if (status->kind == platform::ItemKind::Link) return std::string(link_text);
    if (status->kind != platform::ItemKind::File) return std::string(not_file_text);
    auto identity = platform::entry_identity(path);
    // The file can vanish between the two lookups, so this one is checked as well.
    if (!identity) return std::string("No such file.");
    device = identity->device;
    return std::nullopt;
}

}  // namespace

void to_json(Json& j, const ReplaceFailure& f) {
    j = Json::object();
    j["path"] = f.path;
    j["reason"] = f.reason;
}

void to_json(Json& j, const ReplaceResult& r) {
    j = Json::object();
    j["replaced"] = r.replaced;
    j["bytes"] = r.bytes;
    j["freed"] = r.freed;
    j["failed"] = r.failed;
}

// The reason is empty exactly when clone is true.
void to_json(Json& j, const CloneOffer& offer) {
    j = Json::object();
    j["clone"] = offer.clone;
    j["reason"] = offer.reason;
    j["ids"] = offer.ids;
}

std::string identity_text(const platform::FileIdentity& identity) {
    // Three groups of 16 digits, each followed by one more character: a colon, a colon and the
    // closing NUL, 51 in all.
    char text[3 * 17];
    std::snprintf(text, sizeof text, "%016llx:%016llx:%016llx",
                  static_cast<unsigned long long>(identity.device),
                  static_cast<unsigned long long>(identity.index_high),
                  static_cast<unsigned long long>(identity.index_low));
    return text;
}

std::optional<platform::FileIdentity> identity_from_text(const std::string& text) {
    // The length is checked first, so the indexes are in range: 50 characters, with the groups
    // starting at 0, 17 and 34. An empty id is refused here.
    if (text.size() != 3 * 16 + 2 || text[16] != ':' || text[33] != ':') return std::nullopt;
    std::uint64_t parts[3] = {};
    for (int i = 0; i < 3; ++i) {
        for (char c : text.substr(static_cast<std::size_t>(i) * 17, 16)) {
            // Only lowercase digits are taken, as identity_text writes them. Sixteen digits of 4
            // bits fill the 64-bit part exactly, so the shift loses nothing.
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0) return std::nullopt;
            parts[i] = parts[i] << 4 | static_cast<std::uint64_t>(digit);
        }
    }
    return platform::FileIdentity{parts[0], parts[1], parts[2]};
}

std::string reason_text(const platform::ReplaceOutcome& outcome) {
    switch (outcome.fate) {
        case ReplaceFate::Replaced:
            return {};
        case ReplaceFate::NotSupported:
            return "Not supported: this file system cannot share data between these files.";
        case ReplaceFate::OtherFileSystem:
            return other_fs_text;
        case ReplaceFate::Changed:
            return "It changed after the search: search again first.";
        case ReplaceFate::Differs:
            return "Its bytes are no longer the kept file's.";
        case ReplaceFate::NotFile:
            return "Only regular files are replaced, and only by another file.";
        case ReplaceFate::OtherNames:
            return "It has other names (hard links): replacing this one would free nothing.";
        case ReplaceFate::Failed:
            // Only this fate carries on to the system's error text below.
            break;
    }
    return "The system refused: " + platform::system_error_text(outcome.code);
}

std::variant<ReplaceResult, std::string> replace_copies(const std::vector<SharingSet>& sets,
                                                        platform::Sharing how) {
    // Every path is checked before anything changes: one bad path refuses the request whole.
    std::set<fs::path> named;
    // Filled from all sets before any copy is looked at, so the order of the sets does not matter.
    // If one set replaces B by A and a later one keeps B, the request is refused.
    std::set<fs::path> kept_paths;
    for (const auto& set : sets) {
        auto kept = checked_path(set.kept);
        if (auto* refusal = std::get_if<std::string>(&kept)) return *refusal;
        kept_paths.insert(std::get<fs::path>(kept).lexically_normal());
    }
    for (const auto& set : sets) {
        for (const auto& copy : set.copies) {
            auto path = checked_path(copy.path);
            if (auto* refusal = std::get_if<std::string>(&path)) return *refusal;
            if (!identity_from_text(copy.id))
                return "A copy's id is not one that clone_offers gave: " + copy.path;
            // Compared in normal form, worked out from the text alone: /a/./b and /a/b count as
            // the same file.
            auto normal = std::get<fs::path>(path).lexically_normal();
            if (kept_paths.contains(normal))
                return "A kept file cannot be replaced too: " + copy.path;
            if (!named.insert(normal).second) return "A copy is named twice: " + copy.path;
        }
    }

    ReplaceResult result;
    // Free space of each file system touched, before anything changes, by a path on it.
    std::map<std::uint64_t, std::pair<fs::path, std::uint64_t>> volumes;
    struct Work {
        fs::path kept;
        platform::ListedCopy copy;
        // Points into the caller's sets, which outlive the work list; it gives failures the path
        // as the request wrote it.
        const ListedFile* listed;
    };
    std::vector<Work> work;
    for (const auto& set : sets) {
        // Dereferenced without a check because the first pass accepted this same text.
        fs::path kept = *platform::path_from_text(set.kept);
        std::uint64_t kept_device = 0;
        auto kept_refusal = file_refusal(kept, kept_device);
        for (const auto& copy : set.copies) {
            fs::path path = *platform::path_from_text(copy.path);
            std::uint64_t device = 0;
            // A kept file that cannot be used fails each copy of its own set, and the other sets
            // go on. The copy is then not looked up, so its device stays 0, but the comparison
            // below is skipped.
            std::optional<std::string> refusal =
                kept_refusal ? std::optional<std::string>("The kept file: " + *kept_refusal)
                             : file_refusal(path, device);
            if (!refusal && device != kept_device) refusal = other_fs_text;
            if (refusal) {
                result.failed.push_back({copy.path, *refusal});
                continue;
            }
            if (!volumes.contains(device)) {
                auto free = platform::settled_free_bytes(path);
                // The parent folder is remembered, not the copy, since the copy itself is about to
                // be replaced. A volume whose free space cannot be read is left out of the freed
                // total.
                if (free) volumes[device] = {path.parent_path(), *free};
            }
            work.push_back(
                {kept, {path, copy.size, copy.modified, identity_from_text(copy.id)}, &copy});
        }
    }
    // Starts only once every file is checked and the free space noted; one failure does not stop
    // the rest.
    for (const auto& item : work) {
        auto outcome = platform::replace_with_shared(item.kept, item.copy, how);
        if (outcome.fate != ReplaceFate::Replaced) {
            result.failed.push_back({item.listed->path, reason_text(outcome)});
            continue;
        }
        ++result.replaced;
        // Adds the listed size, whereas freed below is measured on the volumes, so the two can
        // differ.
        result.bytes += item.copy.size;
    }
    if (result.replaced > 0) {
        for (const auto& [device, before] : volumes) {
            auto after = platform::settled_free_bytes(before.first);
            // The values are unsigned, so a volume that ended with less free space must be
            // skipped: 1000 before and 900 after adds 0 instead of wrapping round.
            if (after && *after > before.second) result.freed += *after - before.second;
        }
    }
    return result;
}

std::vector<CloneOffer> clone_offers(const std::vector<std::vector<std::string>>& sets) {
    std::vector<CloneOffer> offers;
    for (const auto& set : sets) {
        CloneOffer offer;
        // Ids are made for the whole set before any refusal can end the loop below, so they match
        // the paths one to one; a file without an identity gets an empty text.
        for (const auto& text : set) {
            auto path = platform::path_from_text(text);
            auto identity = path ? platform::entry_identity(*path) : std::nullopt;
            offer.ids.push_back(identity ? identity_text(*identity) : std::string());
        }
        std::optional<std::uint64_t> volume;
        for (const auto& text : set) {
            auto path = checked_path(text);
            if (auto* refusal = std::get_if<std::string>(&path)) {
                offer.reason = *refusal;
                break;
            }
            std::uint64_t device = 0;
            if (auto refusal = file_refusal(std::get<fs::path>(path), device)) {
                offer.reason = text + ": " + *refusal;
                break;
            }
            if (volume && *volume != device) {
                offer.reason = "The copies lie on different file systems.";
                break;
            }
            // Asked for the first file only: the check above already holds every later one to the
            // same file system.
            if (!volume && !platform::can_clone_on(std::get<fs::path>(path))) {
                offer.reason = "This file system cannot share data between files.";
                break;
            }
            volume = device;
        }
        // An empty set or a lone acceptable file passes the loop without a reason, and is given
        // one here.
        offer.clone = offer.reason.empty() && set.size() >= 2;
        if (!offer.clone && offer.reason.empty()) offer.reason = "A set needs two files.";
        offers.push_back(std::move(offer));
    }
    return offers;
}

}  // namespace klarix::duplicates
