#pragma once

// A small file system of a chosen kind in an image file, mounted through a loop device for one
// test and taken down again when the test ends. Mounting needs root; where it cannot be done the
// fixture says why and the test is skipped with that reason.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace klarix::test {

class LoopMount {
  public:
    // `kind`: "btrfs", "xfs", "ext4" (mkfs.KIND), or "tmpfs" (no image).
    explicit LoopMount(const std::string& kind, const std::string& size = "320M") {
        std::random_device random;
        std::string stem = "klarix-loop-" + kind + "-" + std::to_string(random());
        m_image = std::filesystem::temp_directory_path() / (stem + ".img");
        m_dir = std::filesystem::temp_directory_path() / stem;
        if (geteuid() != 0) {
            m_why = "mounting a " + kind + " file system needs root";
            return;
        }
        std::filesystem::create_directories(m_dir);
        std::string mount;
        if (kind == "tmpfs") {
            mount = "mount -t tmpfs -o size=" + size + " klarix-test '" + m_dir.string() + "'";
        } else {
            std::string quiet = kind == "ext4" ? " -q -F " : " -q -f ";
            std::string make = "truncate -s " + size + " '" + m_image.string() + "' && mkfs." +
                               kind + quiet + "'" + m_image.string() + "' >/dev/null 2>&1";
            if (run(make) != 0) {
                m_why = "mkfs." + kind + " is not available or failed";
                return;
            }
            mount = "mount -o loop '" + m_image.string() + "' '" + m_dir.string() + "'";
        }
        if (run(mount + " >/dev/null 2>&1") != 0) {
            m_why = "this machine cannot mount a " + kind + " file system";
            return;
        }
        m_mounted = true;
    }
    ~LoopMount() {
        if (m_mounted) run("umount '" + m_dir.string() + "' >/dev/null 2>&1");
        std::error_code ignored;
        std::filesystem::remove(m_dir, ignored);  // only once empty: never a mounted tree
        std::filesystem::remove(m_image, ignored);
    }
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    bool mounted() const { return m_mounted; }
    // Why it is not mounted.
    const std::string& why() const { return m_why; }
    const std::filesystem::path& path() const { return m_dir; }

  private:
    static int run(const std::string& command) { return std::system(command.c_str()); }

    std::filesystem::path m_image;
    std::filesystem::path m_dir;
    bool m_mounted = false;
    std::string m_why;
};

}  // namespace klarix::test
