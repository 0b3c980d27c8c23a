#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace klarix::test {

// A folder of its own for one test, removed with everything in it when the test ends.
class Scratch {
  public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return m_path / rel; }

    // Writes a file of `size` bytes (parents created) and returns its path.
    std::filesystem::path file(const std::filesystem::path& rel, std::uintmax_t size,
                               char fill = 'x') const;
    // Writes a file with the given content (parents created) and returns its path.
    std::filesystem::path text(const std::filesystem::path& rel, std::string_view content) const;
    // Creates a folder (parents too) and returns its path.
    std::filesystem::path folder(const std::filesystem::path& rel) const;

  private:
    std::filesystem::path m_path;
};

// Sets a file's last-write time to `age` before now.
void set_age(const std::filesystem::path& file, std::chrono::seconds age);

// The whole content of a file, as bytes; empty when it cannot be read.
std::string read_all(const std::filesystem::path& path);

// The test's own text of a path, for comparisons with what commands report.
std::string utf8(const std::filesystem::path& path);

}  // namespace klarix::test
