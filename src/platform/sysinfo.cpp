// The parts of the machine's figures that do not depend on the platform.
#include "platform/sysinfo.hpp"

#include <algorithm>
#include <utility>

namespace klarix::platform {

DiskSpace disk_space_from(std::string root, std::uint64_t total, std::uint64_t free_for_anyone,
                          std::uint64_t available) {
    free_for_anyone = std::min(free_for_anyone, total);
    // A quota may report more available than is free on the whole drive; never more.
    available = std::min(available, free_for_anyone);
    return DiskSpace{std::move(root), total, available, total - free_for_anyone,
                     free_for_anyone - available};
}

}  // namespace klarix::platform
