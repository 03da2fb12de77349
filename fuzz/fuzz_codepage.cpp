// Text from outside in the program's code page: result pages declared UTF-8, keywords
// encoded for an engine's character set, numbers and names as pages and files print them.
#include "errors.h"
#include "fuzz_support.h"
#include "text/codepage.h"
#include "text/convert.h"
#include "text/textutil.h"

using namespace morvane;

namespace {

size_t Utf8Chars(std::string_view s) {
    size_t n = 0;
    for (char c : s)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Tag characters (U+E0000 to U+E007F, invisible) are dropped by the system's converter,
// and so by the page conversion that follows it: F3 A0 80..81 xx in UTF-8.
size_t Utf8TagChars(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i + 3 < s.size(); ++i)
        n += static_cast<unsigned char>(s[i]) == 0xF3 && static_cast<unsigned char>(s[i + 1]) == 0xA0 &&
             (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0x80;
    return n;
}

bool IsUrlEncoded(std::string_view s, size_t bytes) {
    if (s.size() != 3 * bytes)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool ok = i % 3 == 0 ? c == '%' : (IsDigitChar(c) || (c >= 'A' && c <= 'F'));
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::AsText(data, size);

    const std::string page = ConvertUtf8Page(text);
    if (IsValidUtf8(text)) {
        // Every character but a tag character becomes one GBK character or "?", and reads
        // back as one.
        const std::string back = GbkToUtf8(page);
        if (!IsValidUtf8(back) || Utf8Chars(back) != Utf8Chars(text) - Utf8TagChars(text))
            fuzz::Fail("a UTF-8 page does not keep its characters through GBK");
    } else if (!page.empty()) {
        fuzz::Fail("a malformed UTF-8 page was converted");
    }
    if (!IsValidUtf8(GbkToUtf8(text)))
        fuzz::Fail("GbkToUtf8 gives malformed UTF-8");
    (void)Utf8ToGbk(text);

    // A keyword as the query and the wizard put it into an address.
    if (!IsUrlEncoded(EncodeForCharset(text, "GB2312"), text.size()))
        fuzz::Fail("a GB2312 keyword is not fully percent-encoded");
    const std::string utf8 = GbkToUtf8(text);
    if (!IsUrlEncoded(EncodeForCharset(text, "UTF-8"), utf8.size()))
        fuzz::Fail("a UTF-8 keyword is not the percent-encoded UTF-8 text");
    (void)EncodeForCharset(text, "utf-8");
    (void)EncodeForCharset(text, "gbk");
    (void)EncodeForCharset(text, "");

    const std::string lower = LowerAscii(text);
    if (lower.size() != text.size() || !SameTextAscii(text, lower))
        fuzz::Fail("LowerAscii gives a text that does not compare equal");
    (void)StripWww(text);
    (void)ReplaceAll(text, "{$SITE}", text);
    (void)TrimBlanks(text);
    const std::string digits = DigitsOnly(text);
    if (!IsNumber(digits))
        fuzz::Fail("DigitsOnly leaves a character that is not a digit");

    int32_t value = 0;
    const bool ok = TryStrToInt(text, value);
    try {
        if (StrToInt(text) != value || !ok)
            fuzz::Fail("StrToInt and TryStrToInt disagree");
    } catch (const EConvertError&) {
        if (ok)
            fuzz::Fail("StrToInt refuses what TryStrToInt takes");
    }
    return 0;
}
