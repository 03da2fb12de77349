#pragma once
// The rules a new tree node's name must meet. Both search the text anywhere, byte by
// byte, so a Chinese character counts as two characters.
#include <string>
#include <string_view>

namespace morvane {

// True when the text holds something shaped like the end of a host name: its
// brackets are character sets, not words, so "New Site" passes and "EXAMPLE.COM" fails.
bool IsSiteName(std::string_view text);

// True when the text holds none of \ / : ? * " < > |, which a history file name
// cannot carry.
bool IsValidFileName(std::string_view text);

// Whatever the rules above let through, a name never holds a control character: a byte
// below 0x20 (tab, line feed, carriage return, form feed and the rest) or 0x7F. Such a
// character would break the lines a name is written into (the journal, a crontab line,
// the command line's output). No byte of a GBK or UTF-8 multi-byte character is one, so
// the test is the same for both.
bool HasControlChar(std::string_view text);

// The text with each control character written out as an escape ("\t", "\n", "\r", the
// others "\x01" .. "\x1f" and "\x7f"), every other byte as it is: how a name that holds
// one is shown, in the tree and in messages.
std::string ShowControlChars(std::string_view text);

// "" when neither the site's name nor the keyword (empty for the site itself) holds a
// control character, else the reason, naming the node as shown by ShowControlChars:
// "站点名“a\nb.com”含有控制字符（换行、回车、制表符等）", to which the caller adds what
// follows from it (GBK: the names are GBK).
std::string ControlCharProblem(std::string_view site, std::string_view keyword = {});

} // namespace morvane
