#pragma once
// The rules a new tree node's name must meet. Both search the text anywhere, byte by
// byte, so a Chinese character counts as two characters.
#include <string_view>

namespace morvane {

// True when the text holds something shaped like the end of a host name: its
// brackets are character sets, not words, so "New Site" passes and "EXAMPLE.COM" fails.
bool IsSiteName(std::string_view text);

// True when the text holds none of \ / : ? * " < > |, which a history file name
// cannot carry.
bool IsValidFileName(std::string_view text);

} // namespace morvane
