#pragma once

#include <windows.h>

#include <memory>

#include "platform/walk.hpp"

namespace klarix::platform {

// What the walk makes of one entry of a folder listing: links are only what carries a
// name-surrogate tag (or, under Wine, the reparse attribute without a tag); a file whose data
// is not on this disk is Other, so it is neither counted nor read. The same attributes give the
// same entry whichever listing they come from.
Entry entry_from(const WIN32_FIND_DATAW& data);
// From a listing by handle: with the allocation size and the file id the listing carries (the
// reparse tag of FILE_ID_BOTH_DIR_INFO is in its EaSize field).
Entry entry_from(const FILE_ID_EXTD_DIR_INFO& info);
Entry entry_from(const FILE_ID_BOTH_DIR_INFO& info);

namespace win32 {

// How a walk reads a folder, best first. A folder is opened once and read in large batches
// carrying everything a walk needs (IdExtended: 128-bit ids, as on ReFS; IdBoth: 64-bit ids,
// which Wine and older file systems give); only where neither is answered is it listed by
// name, when the length stands for the allocation and files are asked for the rest.
enum class ListingForm { IdExtended, IdBoth, ByName };

// The system's file system read with `best` or, where a folder refuses it, a lesser form.
// system_file_system() starts at IdExtended; tests start lower to take each fallback path.
std::unique_ptr<FileSystem> file_system_listing(ListingForm best);

}  // namespace win32

}  // namespace klarix::platform
