/*
 * Filters, compares, trims and URL-encodes byte strings held in GBK. The functions keep no state
 * between calls. The case-insensitive ones step over double-byte characters as pairs, because a
 * trail byte can have the value of an ASCII letter. EncodeForCharset picks between the two URL
 * encoders by the character set's name.
 */
#include "text/textutil.h"

#include "text/codepage.h"

namespace morvane {
namespace {

constexpr bool IsLeadByte(char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x81 && b <= 0xFE;
}

constexpr char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

std::string DigitsOnly(std::string_view text) {
    std::string out;
    for (char c : text)
        if (IsDigitChar(c))
            out.push_back(c);
    return out;
}

bool IsNumber(std::string_view text) {
    for (char c : text)
        if (!IsDigitChar(c))
            return false;
    return true;
}

std::string StripWww(std::string_view site) {
    if (site.starts_with("www."))
        site.remove_prefix(4);
    return std::string(site);
}

std::string UrlEncodeBytes(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        // A plain char may be signed; without the cast a byte of 0x80 or above would give a
        // negative index into kHex. Byte 0xD6 gives "%D6".
        auto b = static_cast<unsigned char>(c);
        out.push_back('%');
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
    return out;
}

std::string UrlEncodeUtf8(std::string_view text) { return UrlEncodeBytes(GbkToUtf8(text)); }

bool IsUtf8Charset(std::string_view charset) { return SameTextAscii(charset, "UTF-8"); }

std::string EncodeForCharset(std::string_view text, std::string_view charset) {
    if (IsUtf8Charset(charset))
        return UrlEncodeUtf8(text);
    // The text is already in GBK, so its bytes are encoded without a conversion.
    if (SameTextAscii(charset, "GB2312"))
        return UrlEncodeBytes(text);
    return std::string(text);
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    // An empty from would be found at start each time without moving it on, and the loop would not
    // end.
    if (from.empty())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    for (size_t hit; (hit = text.find(from, start)) != std::string_view::npos; start = hit + from.size()) {
        out.append(text, start, hit - start);
        out.append(to);
    }
    out.append(text, start);
    return out;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (IsLeadByte(a[i])) {
            // Equal lead bytes on both sides, so both texts pair the same bytes.
            if (a[i] != b[i])
                return false;
            // A lead byte that ends the text has no partner, hence the bounds test before the
            // trail bytes are compared exactly.
            if (++i < a.size() && a[i] != b[i])
                return false;
        } else if (LowerChar(a[i]) != LowerChar(b[i])) {
            return false;
        }
    }
    return true;
}

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i) {
        // Steps over the trail byte as well: 0x41 there is half of a character, and lowering it to
        // 0x61 would make another one.
        if (IsLeadByte(out[i]))
            ++i;
        else
            out[i] = LowerChar(out[i]);
    }
    return out;
}

// The result is a view into the caller's bytes and lives no longer than they do.
std::string_view TrimBlanks(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace morvane
