/*
 * Gives a test a folder of its own under the system's temporary directory, and writes, ages and
 * reads files there. The constructor creates the folder, the member functions resolve relative
 * paths against it, and the destructor makes its content removable before deleting it. file() goes
 * through text(), so both create parents and report failures alike.
 */
#include "support/scratch.hpp"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace klarix::test {
namespace fs = std::filesystem;

Scratch::Scratch() {
    std::random_device random;
    // Shared by all instances in the process, so two folders get different names even if random()
    // repeats a number.
    static std::atomic<unsigned> counter{0};
    m_path = fs::temp_directory_path() /
             ("klarix-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
    fs::create_directories(m_path);
}

Scratch::~Scratch() {
    std::error_code ignored;
    // Read-only files inside must not keep the folder alive.
    for (auto it = fs::recursive_directory_iterator(m_path, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Setting permissions follows a link to its target, which may lie outside this folder.
        if (!it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(m_path, ignored);
}

fs::path Scratch::file(const fs::path& rel, std::uintmax_t size, char fill) const {
    return text(rel, std::string(static_cast<std::size_t>(size), fill));
}

fs::path Scratch::text(const fs::path& rel, std::string_view content) const {
    fs::path target = m_path / rel;
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open leaves the stream failed too, so this check covers it along with a failed
    // write.
    if (!out) throw std::runtime_error("cannot write " + target.string());
    return target;
}

fs::path Scratch::folder(const fs::path& rel) const {
    fs::create_directories(m_path / rel);
    return m_path / rel;
}

void set_age(const fs::path& file, std::chrono::seconds age) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string utf8(const fs::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace klarix::test
