#pragma once
// Digit filters, site-name and URL helpers on the program's GBK byte strings.
// A Chinese character is two bytes of 0x81 and above (lead) followed by 0x40 and above
// (trail), so its lead byte is never taken for a digit, a comma or a period.
#include <string>
#include <string_view>

namespace morvane {

constexpr bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// Digits, the comma and the period: the characters of a number as result pages print it.
constexpr bool IsNumberChar(char c) { return IsDigitChar(c) || c == ',' || c == '.'; }

// The text's ASCII digits in their order: "约 1,230,000 篇" gives "1230000".
std::string DigitsOnly(std::string_view text);

// True when every character is an ASCII digit; true for the empty text.
bool IsNumber(std::string_view text);

// The site name without one leading "www." (lower case only).
std::string StripWww(std::string_view site);

// Every byte as "%" and two upper-case hexadecimal digits, letters and digits included.
std::string UrlEncodeBytes(std::string_view text);

// The GBK text converted to UTF-8, then every byte encoded as UrlEncodeBytes does.
std::string UrlEncodeUtf8(std::string_view text);

// A keyword prepared for the URL of an engine whose pages use the given character set.
// Only the names "UTF-8" and "GB2312" encode, in any letter case; any other name leaves
// the text raw.
std::string EncodeForCharset(std::string_view text, std::string_view charset);

// The engine's character set names UTF-8 ("utf-8" as well).
bool IsUtf8Charset(std::string_view charset);

// Every occurrence of from replaced by to, left to right, case-sensitive; the
// replacement text is not searched again. An empty from leaves the text unchanged.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// Equality ignoring the case of the ASCII letters. Bytes of 0x80 and above compare as
// they are, and so does the second byte of a double-byte character, which may fall in
// the range of the ASCII letters without being one.
bool SameTextAscii(std::string_view a, std::string_view b);

// The text with A-Z lowered, under the same rules as SameTextAscii.
std::string LowerAscii(std::string_view text);

// The text without the blanks and tabs around it.
std::string_view TrimBlanks(std::string_view s);

} // namespace morvane
