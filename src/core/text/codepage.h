#pragma once
// The one place that converts between UTF-8 and the program's code page, GBK (CP936).
#include <string>
#include <string_view>

namespace morvane {

// GBK -> UTF-8. A byte sequence that is not valid GBK becomes "?".
std::string GbkToUtf8(std::string_view gbk);

// UTF-8 -> GBK. A character GBK lacks, or a malformed sequence, becomes "?".
std::string Utf8ToGbk(std::string_view utf8);

// Result pages declared UTF-8: decoded and re-encoded in GBK, characters GBK lacks
// become "?"; a malformed or truncated UTF-8 sequence anywhere gives the empty text.
std::string ConvertUtf8Page(std::string_view body);

// True when the text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// A literal of the source (UTF-8) in the program's code page: Gbk("全部站点").
inline std::string Gbk(std::string_view utf8) { return Utf8ToGbk(utf8); }

} // namespace morvane
