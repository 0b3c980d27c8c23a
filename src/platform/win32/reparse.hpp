#pragma once

#include <windows.h>

// How Windows marks links and files whose data lives elsewhere, decided in one place for the
// walk, the listings and the opens.
namespace klarix::platform::win32 {

// Cloud placeholders (OneDrive and other sync engines); newer than the headers in use.
constexpr DWORD attribute_recall_on_open = 0x00040000;
constexpr DWORD attribute_recall_on_data_access = 0x00400000;

// Only a name-surrogate tag (symbolic link, junction, mount point) makes an entry stand for
// another; other tags (cloud files, deduplicated files) mark ordinary files and folders. Wine
// shows a host's folder link with the reparse attribute and no tag at all: a link too.
inline bool is_link(DWORD attributes, DWORD reparse_tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (reparse_tag == 0 || IsReparseTagNameSurrogate(reparse_tag));
}

// A file whose data is not on this disk: reading it would download or recall it.
inline bool data_is_remote(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & (FILE_ATTRIBUTE_OFFLINE | attribute_recall_on_open |
                          attribute_recall_on_data_access)) != 0;
}

// The tag a listing reports for an entry: dwReserved0 holds it only with the attribute.
inline DWORD listed_tag(const WIN32_FIND_DATAW& data) {
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? data.dwReserved0 : 0;
}

}  // namespace klarix::platform::win32
