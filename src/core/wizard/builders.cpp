#include "wizard/builders.h"

#include "text/convert.h"
#include "text/textutil.h"

namespace morvane {
namespace {

bool Blank(char c) { return c >= 1 && static_cast<unsigned char>(c) <= 32; }

std::string UpToQuestionMark(std::string_view url) {
    size_t q = url.find('?');
    return q == std::string_view::npos ? std::string() : std::string(url.substr(0, q + 1));
}

} // namespace

void SplitQueryParams(std::vector<std::string>& list, std::string_view url) {
    list.clear();
    size_t q = url.find('?');
    std::string_view t = q == std::string_view::npos ? url : url.substr(q + 1);
    const size_t n = t.size();
    size_t i = 0;
    while (i < n && Blank(t[i]))
        ++i;
    while (i < n && t[i] != '\0') {
        std::string item;
        if (t[i] == '"') {
            ++i;
            while (i < n) {
                if (t[i] == '"') {
                    if (i + 1 < n && t[i + 1] == '"') {
                        item.push_back('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item.push_back(t[i++]);
            }
        } else {
            while (i < n && t[i] != '&' && !Blank(t[i]) && t[i] != '\0')
                item.push_back(t[i++]);
        }
        list.push_back(std::move(item));
        while (i < n && Blank(t[i]))
            ++i;
        if (i < n && t[i] == '&') {
            if (i + 1 == n)
                list.emplace_back();
            do
                ++i;
            while (i < n && Blank(t[i]));
        }
    }
}

std::string MakeSiteTemplate(std::string_view url, std::string_view sampleSite) {
    std::string result = UpToQuestionMark(url);
    std::vector<std::string> params;
    SplitQueryParams(params, url);
    for (const std::string& p : params) {
        if (p.find(sampleSite) != std::string::npos) {
            result += p;
            break;
        }
    }
    return ReplaceAll(result, sampleSite, "{$SITE}");
}

std::string MakeKeywordTemplate(std::string_view url, std::string_view encodedKeyword,
                                const std::vector<std::string>& factors) {
    std::string result = UpToQuestionMark(url);
    std::vector<std::string> params;
    SplitQueryParams(params, url);
    for (const std::string& p : params) {
        if (p.find(encodedKeyword) != std::string::npos) {
            result += ReplaceAll(p, encodedKeyword, "{$KEYWORD}") + "&";
            break;
        }
    }
    for (size_t i = 0; i < factors.size(); ++i) {
        if (i > 0)
            result += "&";
        result += MakeFactorParam(factors[i]);
    }
    return result;
}

std::string MakeFactorParam(std::string_view param) {
    const std::string upper = [&] {
        std::string u(param);
        for (char& c : u)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return u;
    }();
    if (upper.find("UTF-8") != std::string::npos || upper.find("GB2312") != std::string::npos)
        return std::string(param);
    const std::string digits = DigitsOnly(param);
    const int32_t number = StrToInt(digits);
    return ReplaceAll(param, digits, number < 10 ? "{$INDEX}" : "{$COUNT}");
}

std::string EscapeExpr(std::string_view text) { return ReplaceAll(ReplaceAll(text, " ", "\\s"), "/", "\\/"); }

// Every number run of the escaped phrase, the last one included, is replaced in one pass
// from left to right; what the pass inserts is never looked at again, so the commas and
// periods of an inserted pattern cannot be taken for number runs themselves.
std::string MakeCountExpr(std::string_view phrase) {
    const std::string escaped = EscapeExpr(phrase);
    std::string out;
    out.reserve(escaped.size() + 16);
    size_t i = 0;
    while (i < escaped.size()) {
        if (IsNumberChar(escaped[i])) {
            while (i < escaped.size() && IsNumberChar(escaped[i]))
                ++i;
            out += kCountPattern;
        } else {
            out.push_back(escaped[i++]);
        }
    }
    return out;
}

void DiffLists(const std::vector<std::string>& a, const std::vector<std::string>& b, std::vector<std::string>& out) {
    out.clear();
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            out.push_back(a[i]);
}

} // namespace morvane
