/*
 * Derives an engine's URL templates and count expression from sample pages. SplitQueryParams cuts
 * a URL into items, and the template makers keep those that hold the sample site or keyword and
 * put placeholders in their place. FindFactors compares two successive result pages to find the
 * parameters that page, CheckPagingFactors tests the chosen ones, and MakeKeywordTemplate adds
 * them to the template. ResultPageUrl goes the other way and fills a template in for one page.
 */
#include "wizard/builders.h"

#include "text/convert.h"
#include "errors.h"
#include "text/textutil.h"

#include <algorithm>
#include <iterator>

namespace morvane {
namespace {

// NUL is not a blank: SplitQueryParams stops at it instead of skipping it.
bool Blank(char c) { return c >= 1 && static_cast<unsigned char>(c) <= 32; }

std::string UpperAscii(std::string_view text) {
    std::string u(text);
    for (char& c : u)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return u;
}

std::string_view TrimBlanksAndBreaks(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Tries the real conversion and looks for a placeholder in the outcome. A factor without digits,
// or with a number beyond 32 bits, makes StrToInt throw and counts as not paging; a charset
// parameter comes back unchanged and does not count either.
bool IsPagingFactor(std::string_view factor) {
    try {
        const std::string p = MakeFactorParam(factor);
        return p.find("{$COUNT}") != std::string::npos || p.find("{$INDEX}") != std::string::npos;
    } catch (const EConvertError&) {
        return false;
    }
}

std::string UpToQuestionMark(std::string_view url) {
    size_t q = url.find('?');
    return q == std::string_view::npos ? std::string() : std::string(url.substr(0, q + 1));
}

} // namespace

// Empty items are kept, since DiffLists compares by position: "a=1&&b=2" gives "a=1", "" and
// "b=2". An item that starts with a double quote runs to the closing quote, with "&" and blanks
// inside it kept and a doubled quote read as one.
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
            // The outer loop ends with the text, so the empty item after a final "&" has to be
            // added here: "a=1&" gives "a=1" and "".
            if (i + 1 == n)
                list.emplace_back();
            do
                ++i;
            while (i < n && Blank(t[i]));
        }
    }
}

// Keeps the address up to "?" and the first parameter holding the site, and drops the rest:
// "s?wd=site:a.com&pn=10" with "a.com" gives "s?wd=site:{$SITE}". The replacement covers the
// address part too.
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

// Joins the address up to "?", the first parameter holding the keyword, and the converted factors.
// "s?wd=abc&pn=10" with keyword "abc" and factor "pn=10" gives "s?wd={$KEYWORD}&pn={$COUNT}". The
// keyword must be passed as it is encoded in the URL, because the search is for exact bytes.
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
    const std::string upper = UpperAscii(param);
    // A charset parameter must pass through unchanged; otherwise the 8 of "ie=utf-8" would be
    // taken for a page index.
    if (upper.find("UTF-8") != std::string::npos || upper.find("GB2312") != std::string::npos)
        return std::string(param);
    const std::string digits = DigitsOnly(param);
    const int32_t number = StrToInt(digits);
    // Below 10 the number is taken for a page index, from 10 on for a result offset: "page=2"
    // gives "page={$INDEX}", "pn=10" gives "pn={$COUNT}". The digits are searched for as one
    // string, so "p1=20", whose digits join to "120", stays as it is.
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
        // A whole run of digits, commas and periods becomes one pattern: "about 1,230 hits" gives
        // "about\s+[\d\,\.]+\shits".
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

// Items beyond the end of the shorter list are ignored. out is cleared first, so it must not be
// one of the two inputs.
void DiffLists(const std::vector<std::string>& a, const std::vector<std::string>& b, std::vector<std::string>& out) {
    out.clear();
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            out.push_back(a[i]);
}

std::string EngineCharset(std::string_view label) {
    const std::string upper = UpperAscii(TrimBlanksAndBreaks(label));
    // The browser decodes all of these as GBK (GB18030 is its superset and agrees with it
    // on every GBK character, 足球 included).
    static const char* const gbk[] = {"GBK",        "X-GBK",    "CP936",   "GB18030",         "GB_2312",
                                      "GB_2312-80", "CSGB2312", "CHINESE", "CSISO58GB231280", "ISO-IR-58"};
    for (const char* name : gbk)
        if (upper == name)
            return "GB2312";
    // Other labels keep their own name, upper-cased, and so does "GB2312" itself; an empty label
    // stays empty.
    return upper;
}

std::string WithDefaultScheme(std::string_view address) {
    const std::string_view a = TrimBlanksAndBreaks(address);
    if (a.empty())
        return std::string();
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0;
    if (alpha(a[0])) {
        i = 1;
        while (i < a.size() && (alpha(a[i]) || digit(a[i]) || a[i] == '+' || a[i] == '-' || a[i] == '.'))
            ++i;
        if (a.substr(i, 3) == "://")
            return std::string(a);
    }
    if (a.substr(0, 2) == "//")
        return "http:" + std::string(a);
    return "http://" + std::string(a);
}

bool IsNameValueParam(std::string_view item) {
    const size_t eq = item.find('=');
    // A slash before the "=" means a piece of an address rather than a name; a slash in the value
    // is allowed.
    return eq != std::string_view::npos && eq > 0 && item.substr(0, eq).find('/') == std::string_view::npos;
}

std::vector<std::string> FindFactors(std::string_view prevUrl, std::string_view curUrl, std::string_view charset) {
    std::vector<std::string> prev, cur, diff, factors;
    SplitQueryParams(prev, prevUrl);
    SplitQueryParams(cur, curUrl);
    DiffLists(prev, cur, diff);
    std::copy_if(diff.begin(), diff.end(), std::back_inserter(factors), IsNameValueParam);
    const std::string cs = UpperAscii(charset);
    // An empty name would be found in every parameter and make them all factors. The charset
    // parameter is usually the same on both pages, so the comparison above does not bring it in.
    if (!cs.empty())
        for (const std::string& p : cur)
            if (IsNameValueParam(p) && UpperAscii(p).find(cs) != std::string::npos)
                factors.push_back(p);
    return factors;
}

PagingCheck CheckPagingFactors(const std::vector<std::string>& factors) {
    PagingCheck check{PagingCheck::NotPaged, {}};
    for (const std::string& f : factors) {
        if (!IsPagingFactor(f))
            continue;
        // Its number is 0: counted as a number, but more digits than an int holds are
        // a number other than 0 all the same.
        const std::string digits = DigitsOnly(f);
        const bool onlyZeros = !digits.empty() && digits.find_first_not_of('0') == std::string::npos;
        // One zero factor decides the result, even after others that page properly. The length
        // test keeps StrToInt within its range.
        if (onlyZeros || (digits.size() <= 9 && StrToInt(digits) == 0))
            return {PagingCheck::FromFirstPage, f};
        check.result = PagingCheck::Paged;
    }
    return check;
}

// Assumes ten results a page: page 1 gives {$COUNT} 0 and {$INDEX} 1, page 3 gives 20 and 3.
std::string ResultPageUrl(std::string_view keyURL, std::string_view encodedKeyword, int page) {
    std::string url = ReplaceAll(keyURL, "{$KEYWORD}", encodedKeyword);
    url = ReplaceAll(url, "{$COUNT}", std::to_string(10 * (page - 1)));
    return ReplaceAll(url, "{$INDEX}", std::to_string(page));
}

} // namespace morvane
