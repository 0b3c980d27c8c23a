#pragma once

#include <windows.h>

#include "platform/walk.hpp"

namespace klarix::platform {

// What the walk makes of one entry of a folder listing: links are only what carries a
// name-surrogate tag (or, under Wine, the reparse attribute without a tag); a file whose data
// is not on this disk is Other, so it is neither counted nor read.
Entry entry_from(const WIN32_FIND_DATAW& data);

}  // namespace klarix::platform
