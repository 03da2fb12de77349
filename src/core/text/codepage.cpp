#include "text/codepage.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <stdexcept>

namespace morvane {
namespace {

// iconv descriptors hold shift state, so each conversion opens its own; they are cheap
// next to the text being converted.
class Iconv {
public:
    Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv_open failed: ") + from + " -> " + to);
    }
    ~Iconv() { iconv_close(m_cd); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // Converts all of in. An unconvertible or malformed sequence is replaced by "?"
    // (when replace is set) after skipping skipLen(in) bytes, or makes the result fail.
    template <class Skip>
    bool Convert(std::string_view in, std::string& out, bool replace, Skip skipLen) {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        out.clear();
        out.reserve(in.size() + in.size() / 2 + 16);
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char buf[8192];
        while (srcLeft > 0) {
            char* dst = buf;
            size_t dstLeft = sizeof buf;
            size_t r = iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
            out.append(buf, static_cast<size_t>(dst - buf));
            if (r != static_cast<size_t>(-1))
                continue;
            if (errno == E2BIG)
                continue;
            if (!replace)
                return false;
            // EILSEQ or EINVAL (truncated at the end): write "?" and step over it.
            size_t n = skipLen(std::string_view(src, srcLeft));
            if (n == 0 || n > srcLeft)
                n = 1;
            out.push_back('?');
            src += n;
            srcLeft -= n;
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
        return true;
    }

private:
    iconv_t m_cd;
};

// Length of the UTF-8 sequence starting at s[0] as far as it is well-formed, at least 1.
size_t Utf8SeqLen(std::string_view s) {
    auto c = static_cast<unsigned char>(s[0]);
    size_t need = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    size_t n = 1;
    while (n < need && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

// A GBK lead byte takes its trail byte with it; anything else is one byte.
size_t GbkSeqLen(std::string_view s) {
    auto c = static_cast<unsigned char>(s[0]);
    if (c >= 0x81 && c <= 0xFE && s.size() >= 2)
        return 2;
    return 1;
}

bool IsAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

// ASCII is the same in both code pages, and most names and markup are ASCII; the
// descriptors are kept per thread because opening one costs far more than a short text.
std::string GbkToUtf8(std::string_view gbk) {
    if (IsAscii(gbk))
        return std::string(gbk);
    thread_local Iconv cd("UTF-8", "CP936");
    std::string out;
    cd.Convert(gbk, out, true, GbkSeqLen);
    return out;
}

std::string Utf8ToGbk(std::string_view utf8) {
    if (IsAscii(utf8))
        return std::string(utf8);
    thread_local Iconv cd("CP936", "UTF-8");
    std::string out;
    cd.Convert(utf8, out, true, Utf8SeqLen);
    return out;
}

bool IsValidUtf8(std::string_view t) {
    size_t i = 0, n = t.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(t[i]);
        if (c < 0x80) { ++i; continue; }
        size_t len;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(t[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string ConvertUtf8Page(std::string_view body) {
    if (!IsValidUtf8(body))
        return std::string();
    return Utf8ToGbk(body);
}

} // namespace morvane
