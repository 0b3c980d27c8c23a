#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "commands/command.hpp"
#include "platform/removal.hpp"
#include "rules/selection.hpp"

namespace klarix::clean {

constexpr std::size_t recycle_batch_limit = 256;

enum class Removal { ToTrash, Delete };

struct CleanResult {
    std::string category_id;
    std::uint64_t bytes_freed = 0;
    std::uint64_t files_removed = 0;
    std::uint64_t files_skipped = 0;
    bool moved_to_trash = false;
};

void to_json(Json& j, const CleanResult& r);

// Makes the remover of one clean (the system's, or a test's wrapped one).
using RemoverFactory = std::function<std::unique_ptr<platform::Remover>()>;

// Resolves every id first (an unknown one fails the whole call before anything is touched),
// then cleans the categories one after the other in the order given.
std::variant<std::vector<CleanResult>, AppError> run_clean(const std::vector<std::string>& ids,
                                                           Removal removal,
                                                           const rules::Machine& machine,
                                                           const RemoverFactory& make_remover);

}  // namespace klarix::clean
