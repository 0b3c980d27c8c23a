#pragma once

#include <string>
#include <string_view>

namespace klarix::platform::win32 {

// The command line given to CreateProcessW for running `text` in cmd: `cmd /s /c "` + text +
// `"`. The text is not escaped: with /s cmd drops exactly the outer pair of quotes and runs
// everything between them verbatim, so an uninstall string such as
// `"C:\Program Files\App\uninstall.exe" /S` keeps its own quotes. The generic argument quoting
// would write them as \", which cmd does not understand.
std::wstring interpreter_command_line(std::wstring_view text);

}  // namespace klarix::platform::win32
