#pragma once

// The orders a disk map's walk may take: its figures must come out the same in each.

#include <cstddef>
#include <filesystem>
#include <memory>

#include "platform/files.hpp"
#include "space/tree.hpp"

namespace klarix::test {

struct WalkOrder {
    const char* what;
    std::size_t workers;
    bool split;  // every folder handed to another worker
};

inline constexpr WalkOrder walk_orders[] = {
    {"one worker", 1, false},
    {"two workers", 2, false},
    {"every folder handed over", 2, true},
};

inline std::unique_ptr<space::Tree> measure_in(const std::filesystem::path& root,
                                               const WalkOrder& order) {
    auto files = platform::system_file_system();
    space::MeasureOptions options;
    options.workers = order.workers;
    options.split_every_folder = order.split;
    return space::measure(*files, root, options);
}

}  // namespace klarix::test
