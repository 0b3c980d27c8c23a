#pragma once

#include "core/version.hpp"

// The application's identity, fixed at build time.
namespace klarix::identity {

inline constexpr const char* product_name = "Klarix";
inline constexpr const char* identifier = "com.klarix.app";
inline constexpr const char* description = "Klarix - safe, honest disk cleaner";
inline constexpr const char* package_name = "klarix";

}  // namespace klarix::identity
