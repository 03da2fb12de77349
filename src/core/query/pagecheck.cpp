/*
 * Decides by text search alone what a page without matches is. CheckEmptyPage asks BlockedReason
 * first, then looks at the malformed flag, then at RepeatsQuery and HoldsNoResultText, and the
 * first that objects sets the verdict. Under them lie two searches that must not be mixed:
 * FindOnCharacter walks GBK text character by character, FindAnywhere accepts UTF-8 or ASCII bytes
 * at any place. Page and needle must be lowered the same way, with LowerAscii for the first and
 * LowerBytes for the second.
 */
#include "query/pagecheck.h"

#include "text/codepage.h"
#include "text/textutil.h"

namespace morvane {
namespace {

// The second byte of a GBK character may lie in this range too, so the answer means something only
// for a byte known to start a character.
constexpr bool IsLead(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x81 && b <= 0xFE;
}

// Every ASCII letter lowered, whatever the bytes around it (for UTF-8 and ASCII text).
std::string LowerBytes(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// needle (lowered as LowerAscii lowers) in lowered GBK text, at the start of a character.
bool FindOnCharacter(std::string_view lowered, std::string_view needle) {
    // find would report an empty needle at 0, so an empty marker would match every page.
    if (needle.empty())
        return false;
    size_t boundary = 0; // the start of a character, at or before the next place searched
    for (size_t from = 0;;) {
        const size_t hit = lowered.find(needle, from);
        if (hit == std::string_view::npos)
            return false;
        // Lead and second bytes can be told apart only by walking from a known start, so boundary
        // moves by whole characters and never goes back. For the text C4 E3 BA C3 and the needle
        // E3 BA the hit is at 1, boundary goes from 0 to 2, and the hit is refused. A lead byte
        // that ends the text counts as one byte, which keeps boundary inside the text.
        while (boundary < hit)
            boundary += IsLead(lowered[boundary]) && boundary + 1 < lowered.size() ? 2 : 1;
        if (boundary == hit)
            return true;
        // The hit began on a second byte: the next character starts at boundary.
        from = boundary;
    }
}

bool FindAnywhere(std::string_view lowered, std::string_view needle) {
    return !needle.empty() && lowered.find(needle) != std::string_view::npos;
}

// The first of texts (GBK) that the page holds: in converted where a character begins, or
// in raw as UTF-8; nullptr when none.
const std::string* FirstHeld(const std::string& loweredConverted, const std::string& loweredRaw,
                             const std::vector<std::string>& texts) {
    // The order of texts decides which one is reported. The pointer leads into texts, so the list
    // must outlive its use.
    for (const std::string& t : texts) {
        if (FindOnCharacter(loweredConverted, LowerAscii(t)) || FindAnywhere(loweredRaw, LowerBytes(GbkToUtf8(t))))
            return &t;
    }
    return nullptr;
}

// The host as the address writes it: after "//" up to the path, the query or the
// fragment, without a user name and a port.
std::string_view UrlHost(std::string_view url) {
    const size_t scheme = url.find("//");
    if (scheme == std::string_view::npos)
        return {};
    std::string_view rest = url.substr(scheme + 2);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    if (!rest.empty() && rest.front() == '[') // an IPv6 address keeps its colons
        return rest.substr(0, rest.find(']') == std::string_view::npos ? rest.size() : rest.find(']') + 1);
    return rest.substr(0, rest.find(':'));
}

// The code points of UTF-8 text (well-formed, as GbkToUtf8 gives it).
std::vector<uint32_t> CodePoints(std::string_view utf8) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // The mask drops the length bits of the first byte, and each further byte adds six bits:
        // E4 B8 AD gives 4, then 0x138, then 0x4E2D.
        uint32_t cp = n == 1 ? b : b & (0xFF >> (n + 1));
        for (size_t k = 1; k < n && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

std::string Hex(uint32_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[v & 0xF]);
        v >>= 4;
    } while (v);
    return out;
}

void AddForm(std::vector<std::string>& forms, std::string form) {
    if (form.empty())
        return;
    for (const std::string& f : forms)
        if (f == form)
            return;
    forms.push_back(std::move(form));
}

} // namespace

const std::vector<std::string>& BuiltInBlockMarkers() {
    static const std::vector<std::string> markers = {
        Gbk("验证码"), Gbk("安全验证"), Gbk("访问过于频繁"), Gbk("异常流量"), "unusual traffic", "captcha", "/sorry/",
    };
    return markers;
}

std::string UrlHostKey(std::string_view url) {
    std::string host = LowerBytes(UrlHost(url));
    if (host.rfind("www.", 0) == 0)
        host.erase(0, 4);
    return host;
}

std::string BlockedReason(const std::string& requestedUrl, const std::string& finalUrl, std::string_view converted,
                          std::string_view raw, const std::vector<std::string>& engineMarkers) {
    if (!finalUrl.empty() && UrlHostKey(finalUrl) != UrlHostKey(requestedUrl))
        return Gbk("跳转到 ") + std::string(UrlHost(finalUrl));
    const std::string loweredConverted = LowerAscii(converted);
    const std::string loweredRaw = LowerBytes(raw);
    if (const std::string* m = FirstHeld(loweredConverted, loweredRaw, BuiltInBlockMarkers()))
        return *m;
    if (const std::string* m = FirstHeld(loweredConverted, loweredRaw, engineMarkers))
        return *m;
    return std::string();
}

QueryForms SiteForms(std::string_view site) {
    QueryForms forms;
    // Without "www." the site is found in both spellings.
    AddForm(forms.Gbk, StripWww(site));
    return forms;
}

QueryForms KeywordForms(std::string_view keyword, std::string_view charset) {
    QueryForms forms;
    AddForm(forms.Gbk, std::string(keyword));
    const std::string utf8 = GbkToUtf8(keyword);
    // A keyword of ASCII letters alone is the same in UTF-8, and the GBK form already covers it.
    if (utf8 != keyword)
        AddForm(forms.Bytes, utf8);
    const std::string encoded = EncodeForCharset(keyword, charset);
    // Lowered because the page is lowered before the search, hex digits of percent escapes
    // included: "%E4" is looked for as "%e4".
    if (encoded != keyword)
        AddForm(forms.Bytes, LowerBytes(encoded));
    std::string decimal, hex;
    bool beyondAscii = false;
    // ASCII characters stay as they are and the others become references, so U+4E2D after an "a"
    // gives "a&#20013;" and "a&#x4e2d;".
    for (uint32_t cp : CodePoints(utf8)) {
        if (cp < 0x80) {
            decimal.push_back(static_cast<char>(cp));
            hex.push_back(static_cast<char>(cp));
            continue;
        }
        beyondAscii = true;
        decimal += "&#" + std::to_string(cp) + ";";
        hex += "&#x" + Hex(cp) + ";";
    }
    if (beyondAscii) {
        AddForm(forms.Bytes, LowerBytes(decimal));
        AddForm(forms.Bytes, LowerBytes(hex));
    }
    return forms;
}

bool RepeatsQuery(std::string_view converted, const QueryForms& forms) {
    const std::string loweredGbk = LowerAscii(converted);
    for (const std::string& f : forms.Gbk)
        if (FindOnCharacter(loweredGbk, LowerAscii(f)))
            return true;
    if (forms.Bytes.empty())
        return false;
    // A second lowered copy is needed: LowerBytes also changes second bytes of GBK characters that
    // fall in A to Z, which would spoil the search above.
    const std::string loweredBytes = LowerBytes(converted);
    for (const std::string& f : forms.Bytes)
        if (FindAnywhere(loweredBytes, LowerBytes(f)))
            return true;
    return false;
}

bool HoldsNoResultText(std::string_view converted, std::string_view raw, const std::vector<std::string>& noResult) {
    if (noResult.empty())
        return true;
    return FirstHeld(LowerAscii(converted), LowerBytes(raw), noResult) != nullptr;
}

EmptyPage CheckEmptyPage(const PageRules& rules, const std::string& requestedUrl, const std::string& finalUrl,
                         std::string_view converted, std::string_view raw, bool malformedUtf8) {
    EmptyPage page;
    if (std::string blocked = BlockedReason(requestedUrl, finalUrl, converted, raw, rules.Markers); !blocked.empty()) {
        page.What = EmptyPage::Kind::Blocked;
        page.Reason = Gbk("被搜索引擎拦截：") + blocked;
    } else if (malformedUtf8) {
        // Tested after the block, since the raw bytes can still show a marker, and before the
        // query check, which would fail on the empty converted text and give a less exact reason.
        page.What = EmptyPage::Kind::Unrecognised;
        page.Reason = Gbk("结果页无法识别：UTF-8编码有误");
    } else if (!RepeatsQuery(converted, rules.Forms) || !HoldsNoResultText(converted, raw, rules.NoResult)) {
        page.What = EmptyPage::Kind::Unrecognised;
        page.Reason = Gbk("结果页无法识别：表达式没有匹配，页面也不含查询词");
    }
    return page;
}

} // namespace morvane
