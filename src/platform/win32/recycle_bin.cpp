// windows.h must come first: the shell headers build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/recycle_bin.hpp"

namespace klarix::platform {
namespace {

class ShellRecycleBin final : public RecycleBin {
  public:
    std::optional<BinContents> contents() const override {
        SHQUERYRBINFO info{};
        info.cbSize = sizeof(info);
        // No root: the bins of every drive together.
        if (FAILED(SHQueryRecycleBinW(nullptr, &info))) return std::nullopt;
        return BinContents{static_cast<std::uint64_t>(info.i64Size),
                           static_cast<std::uint64_t>(info.i64NumItems)};
    }

    bool empty() const override {
        // The page has asked the user already; the shell must not ask again or show progress.
        return SUCCEEDED(SHEmptyRecycleBinW(
            nullptr, nullptr, SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND));
    }
};

}  // namespace

const RecycleBin* system_recycle_bin() {
    static const ShellRecycleBin bin;
    return &bin;
}

}  // namespace klarix::platform
