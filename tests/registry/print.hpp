#pragma once

#include <ostream>

#include "registry/records.hpp"

// Records print as the JSON the page receives, so a failing comparison shows what differs.
namespace klarix::registry {
inline void PrintTo(const InstalledApp& app, std::ostream* out) { *out << Json(app).dump(); }
inline void PrintTo(const RegistryIssue& issue, std::ostream* out) { *out << Json(issue).dump(); }
inline void PrintTo(const StartupItem& item, std::ostream* out) { *out << Json(item).dump(); }
}  // namespace klarix::registry
