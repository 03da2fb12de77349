/*
 * Tests proposed names with regular expressions and a byte check, and words the refusal for a
 * control character. Expressions are compiled anew on each call, so no state is shared between
 * calls.
 */
#include "regex/namerules.h"

#include "regex/regexpr.h"
#include "text/codepage.h"

#include <algorithm>
#include <cstdio>

namespace morvane {
namespace {

bool IsControl(char c) {
    // Plain char may be signed: without the cast a GBK byte such as 0xD5 would be negative and
    // count as below 0x20.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

} // namespace

bool IsSiteName(std::string_view text) {
    // Four bytes in a row must fit, one per set and one for the bare dot: in "New Site" the hit is
    // "w Si".
    RegExpr re(R"([www.|][a-zA-Z\s\d\.\_\-\=\%].[com|net|org|cn|biz|info])");
    return re.Exec(text);
}

bool IsValidFileName(std::string_view text) {
    RegExpr re(R"([\\\/\:\?\*\"\<\>\|])");
    return !re.Exec(text);
}

bool HasControlChar(std::string_view text) { return std::any_of(text.begin(), text.end(), IsControl); }

std::string ShowControlChars(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        if (!IsControl(c)) {
            shown += c;
            continue;
        }
        switch (c) {
        case '\t': shown += "\\t"; break;
        case '\n': shown += "\\n"; break;
        case '\r': shown += "\\r"; break;
        default: {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
            shown += buf;
        }
        }
    }
    return shown;
}

std::string ControlCharProblem(std::string_view site, std::string_view keyword) {
    const std::string why = Gbk("含有控制字符（换行、回车、制表符等）");
    if (HasControlChar(site))
        return Gbk("站点名“") + ShowControlChars(site) + Gbk("”") + why;
    // The site has passed the test above, so this message quotes it unescaped.
    if (HasControlChar(keyword))
        return Gbk("站点“") + std::string(site) + Gbk("”的关键字“") + ShowControlChars(keyword) + Gbk("”") + why;
    return std::string();
}

} // namespace morvane
