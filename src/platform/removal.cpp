// The platform-neutral part of a removal candidate.
#include "platform/removal.hpp"

namespace klarix::platform {
namespace {

// On Windows the preferred separator is a backslash, so both spellings count there; on Linux the
// two tests are the same.
bool is_separator(Path::value_type c) { return c == '/' || c == Path::preferred_separator; }

// By text, as a walk builds its folders from its root: "/tmp/a" lies below "/tmp" and "/tmp/",
// "/tmpx" does not.
bool lies_at_or_below(const Path::string_type& folder, const Path::string_type& root) {
    if (root.empty() || !folder.starts_with(root)) return false;
    // The size test comes first because folder[root.size()] is a character of the folder only when
    // the folder is longer than the root.
    return folder.size() == root.size() || is_separator(root.back()) ||
           is_separator(folder[root.size()]);
}

}  // namespace

Candidate Candidate::below(const Path& root, const Path& folder, const Path::string_type& name,
                           std::uint64_t size, FileId id) {
    Path::string_type path;
    path.reserve(folder.native().size() + 1 + name.size());
    path = folder.native();
    // A folder such as "/" already ends in a separator, so "a" in it gives "/a", not "//a".
    if (!path.empty() && !is_separator(path.back())) path += Path::preferred_separator;
    path += name;
    return at(root, std::move(path), size, id);
}

Candidate Candidate::at(const Path& root, Path::string_type path, std::uint64_t size, FileId id) {
    Candidate file;
    // Measured before the move below empties `path`; 0 records that the root's text does not lead
    // here, and relative() then gives nothing.
    file.root_length = lies_at_or_below(path, root.native()) ? root.native().size() : 0;
    file.path = std::move(path);
    file.size = size;
    file.id = id;
    return file;
}

// The view points into `path`, so it must not outlive the candidate or a change to that string.
// With path "/tmp/a/b" and root_length 4, "/a/b" remains and is trimmed to "a/b".
std::basic_string_view<Path::value_type> Candidate::relative() const {
    std::basic_string_view<Path::value_type> rest(path);
    if (root_length == 0 || root_length > rest.size()) return {};
    rest.remove_prefix(root_length);
    while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
    return rest;
}

}  // namespace klarix::platform
