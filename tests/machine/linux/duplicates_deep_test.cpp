#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "duplicates/finder.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using duplicates::FinderServices;
using test::Scratch;

// A chain of folders with 200-byte names, made through descriptors so that depth is no limit;
// files are written into chosen levels. Removed with GNU rm, which works at any depth.
class NamedChain {
  public:
    NamedChain(const fs::path& base, int levels) : m_base(base) {
        m_fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0) throw std::runtime_error("open base");
        m_folders.push_back(base.string());
        int fd = ::dup(m_fd);
        for (int level = 1; level <= levels; ++level) {
            std::string name = std::string(196, 'a' + level % 26) + std::to_string(1000 + level);
            if (::mkdirat(fd, name.c_str(), 0700) != 0) throw std::runtime_error("mkdirat");
            int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            if (next < 0) throw std::runtime_error("openat");
            fd = next;
            m_folders.push_back(m_folders.back() + "/" + name);
        }
        ::close(fd);
    }
    ~NamedChain() {
        ::close(m_fd);
        std::string command = "rm -rf '" + m_base.string() + "'";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << m_base;
    }

    // The path of the folder at `level` (0 is the base).
    const std::string& folder(int level) const { return m_folders.at(level); }

    // Writes `content` as `name` into the folder at `level`, through descriptors; its path.
    std::string write(int level, const std::string& name, const std::string& content) const {
        int fd = ::dup(m_fd);
        std::string_view rest(m_folders[level]);
        rest.remove_prefix(m_folders[0].size());
        while (!rest.empty()) {
            rest.remove_prefix(1);  // the separator
            auto end = std::min(rest.find('/'), rest.size());
            std::string step(rest.substr(0, end));
            int next = ::openat(fd, step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            if (next < 0) throw std::runtime_error("openat " + step);
            fd = next;
            rest.remove_prefix(end);
        }
        int file = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ::close(fd);
        if (file < 0 ||
            ::write(file, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
            throw std::runtime_error("write " + name);
        ::close(file);
        return m_folders[level] + "/" + name;
    }

  private:
    fs::path m_base;
    int m_fd = -1;
    std::vector<std::string> m_folders;
};

// Files whose paths are far longer than the system takes in one call are still read: the
// twins below the limit, across it and far past it are found, and those that differ are not
// put together, whether the first block holds the whole file or the rest is read by itself.
TEST(DuplicateFinderLinux, FindsTwinsInAChainDeeperThanThePathLimit) {
    Scratch s;
    NamedChain chain(s.folder("root"), 60);  // about 12,000 bytes of path at the bottom
    ASSERT_GT(chain.folder(60).size(), 2 * static_cast<std::size_t>(PATH_MAX));
    ASSERT_LT(chain.folder(5).size(), static_cast<std::size_t>(PATH_MAX));

    const std::string big(10000, 'q');
    std::string big_other = big;
    big_other.back() = 'r';
    const std::string twin_top = chain.write(5, "one.txt", "twin content");
    const std::string twin_past = chain.write(30, "one.txt", "twin content");
    const std::string twin_bottom = chain.write(60, "two.txt", "twin content");
    chain.write(45, "other.txt", "not the same");  // same size, other bytes
    const std::string big_a = chain.write(25, "big", big);
    const std::string big_b = chain.write(58, "big", big);
    chain.write(59, "big-other", big_other);

    for (std::size_t first_block : {duplicates::first_block_size, std::size_t{16}}) {
        for (std::size_t workers : {1u, 3u}) {
            SCOPED_TRACE("first block " + std::to_string(first_block) + ", workers " +
                         std::to_string(workers));
            FinderServices services;
            services.first_block = first_block;
            services.workers = workers;
            auto groups = duplicates::find_duplicates(chain.folder(0), services);
            ASSERT_EQ(groups.size(), 2u);
            // A folder's files and its subfolder come in the order the file system lists them.
            for (auto& group : groups) std::sort(group.files.begin(), group.files.end());
            EXPECT_EQ(groups[0].size, big.size());
            std::vector<std::string> bigs{big_a, big_b};
            std::sort(bigs.begin(), bigs.end());
            EXPECT_EQ(groups[0].files, bigs);
            EXPECT_EQ(groups[1].size, 12u);
            std::vector<std::string> twins{twin_top, twin_past, twin_bottom};
            std::sort(twins.begin(), twins.end());
            EXPECT_EQ(groups[1].files, twins);
        }
    }
}

}  // namespace
}  // namespace klarix
