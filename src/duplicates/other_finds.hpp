#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "platform/walk.hpp"

// Beside identical files, the other things a folder tree holds that take a place and do nothing:
// folders with nothing in them, files of no length and links that lead nowhere.
namespace klarix::duplicates {

struct BrokenLink {
    std::string path;
    std::string target;  // what the link holds, as text; empty where the system does not say
};

// The answer of find_other, each list in path order.
struct OtherFinds {
    // Folders that hold nothing at any depth (a folder holding only such folders is one of
    // them), each listed at its topmost: the folders inside a listed one go with it.
    std::vector<std::string> empty_folders;
    std::vector<std::string> empty_files;
    std::vector<BrokenLink> broken_links;
    // Folders that could not be read: neither they nor the folders holding them are called
    // empty, as nobody knows what they hold.
    std::uint64_t unreadable = 0;
    // Finds beyond the listing limit: counted, not listed (a tree of a million empty files would
    // otherwise be a reply of a million paths that no screen can show).
    std::uint64_t not_listed = 0;
};

void to_json(Json& j, const BrokenLink& link);
void to_json(Json& j, const OtherFinds& finds);

struct OtherFindServices {
    // The system's when none is given.
    const platform::FileSystem* files = nullptr;
    // Folders not entered, as the duplicate search leaves them out; the folders holding them
    // are not empty.
    std::vector<std::filesystem::path> left_out;
    const std::atomic<bool>* cancel = nullptr;
    // How many finds of each kind are listed; the rest are counted in `not_listed`.
    std::size_t listed_limit = 10000;
};

// Walks `dir` (an absolute path; followed when it is a link) without following any link below
// it. `dir` itself is never listed. Only reads.
OtherFinds find_other(const std::filesystem::path& dir, const OtherFindServices& services = {});

}  // namespace klarix::duplicates
