#include "text/codepage.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <mutex>

namespace morvane {
namespace {

// iconv descriptors hold shift state, so each conversion opens its own; they are cheap
// next to the text being converted. Opening one can fail (it takes memory, and the first
// of a kind a descriptor to load the conversion): the descriptor is then not Ready.
class Iconv {
public:
    Iconv(const char* to, const char* from) noexcept : m_cd(iconv_open(to, from)) {}
    ~Iconv() {
        if (Ready())
            iconv_close(m_cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool Ready() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    bool Reopen(const char* to, const char* from) noexcept {
        if (!Ready())
            m_cd = iconv_open(to, from);
        return Ready();
    }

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

// One converter of each direction, opened as the program loads (before it can have run
// out of descriptors or memory) and kept open to its end: a thread that cannot open a
// converter of its own converts through these, one thread at a time, so that the message
// about the very shortage that stopped it can still be written. Never closed, as a pool
// thread may still convert while the process exits.
struct SharedIconv {
    SharedIconv(const char* to, const char* from) : cd(to, from) {}
    std::mutex mutex;
    Iconv cd;
};

SharedIconv& SharedToUtf8() {
    static SharedIconv* const shared = new SharedIconv("UTF-8", "CP936");
    return *shared;
}

SharedIconv& SharedToGbk() {
    static SharedIconv* const shared = new SharedIconv("CP936", "UTF-8");
    return *shared;
}

[[maybe_unused]] const bool g_convertersOpened = (SharedToUtf8(), SharedToGbk(), true);

// Length of the UTF-8 sequence starting at s[0] as far as it is well-formed, at least 1.
// A character GBK lacks, or a malformed sequence, is stepped over by this many bytes.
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

inline bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The well-formed non-ASCII sequence at p[0] (n > 0 bytes available): its length and
// code point, or length 0 when it is malformed or truncated. Overlong forms, surrogates
// and code points above U+10FFFF are malformed.
inline size_t DecodeUtf8(const unsigned char* p, size_t n, uint32_t& cp) {
    const unsigned c = p[0];
    if (c >= 0xC2 && c <= 0xDF) {
        if (n < 2 || !IsContinuation(p[1]))
            return 0;
        cp = (c & 0x1Fu) << 6 | (p[1] & 0x3Fu);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 3 || !IsContinuation(p[1]) || !IsContinuation(p[2]))
            return 0;
        cp = (c & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
        return cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 4 || !IsContinuation(p[1]) || !IsContinuation(p[2]) || !IsContinuation(p[3]))
            return 0;
        cp = (c & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
        return cp >= 0x10000 && cp <= 0x10FFFF ? 4 : 0;
    }
    return 0;
}

// End of the run of ASCII bytes starting at i, eight bytes at a time.
inline size_t AsciiRunEnd(const unsigned char* p, size_t i, size_t n) {
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ull)
            break;
    }
    while (i < n && p[i] < 0x80)
        ++i;
    return i;
}

// The GBK code of each code point, asked of iconv once each through the same conversion
// the program has always used, so iconv stays the one source of the mapping. Asked are
// the BMP above ASCII (which is copied as it is) and the tag characters U+E0000-E007F,
// which glibc drops instead of refusing; CP936 maps nothing else beyond the BMP (the
// tests hold iconv to that).
class GbkCodes {
public:
    static constexpr uint16_t kRefused = 0;      // becomes "?"
    static constexpr uint16_t kDropped = 0xFFFF; // writes nothing; no GBK code has lead 0xFF

    // Asks every code of cd; false when cd could not be opened.
    bool Fill(Iconv& cd) {
        if (!cd.Ready())
            return false;
        std::string out;
        auto ask = [&](uint32_t cp) -> uint16_t {
            char in[4];
            size_t inLen;
            if (cp < 0x800) {
                in[0] = static_cast<char>(0xC0 | cp >> 6);
                in[1] = static_cast<char>(0x80 | (cp & 0x3F));
                inLen = 2;
            } else if (cp < 0x10000) {
                in[0] = static_cast<char>(0xE0 | cp >> 12);
                in[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
                in[2] = static_cast<char>(0x80 | (cp & 0x3F));
                inLen = 3;
            } else {
                in[0] = static_cast<char>(0xF0 | cp >> 18);
                in[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
                in[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
                in[3] = static_cast<char>(0x80 | (cp & 0x3F));
                inLen = 4;
            }
            if (!cd.Convert(std::string_view(in, inLen), out, false, Utf8SeqLen))
                return kRefused;
            if (out.empty())
                return kDropped;
            const auto b0 = static_cast<unsigned char>(out[0]);
            const uint16_t code =
                out.size() == 1 ? b0 : static_cast<uint16_t>(b0 << 8 | static_cast<unsigned char>(out[1]));
            // A code the table cannot hold (none in CP936) is refused like a missing one.
            if (out.size() > 2 || code == kRefused || code == kDropped)
                return kRefused;
            return code;
        };
        for (uint32_t cp = 0x80; cp < 0x10000; ++cp)
            if (cp < 0xD800 || cp > 0xDFFF)
                m_code[cp] = ask(cp);
        for (uint32_t cp = kTagFirst; cp < kTagFirst + kTags; ++cp)
            m_code[0x10000 + cp - kTagFirst] = ask(cp);
        return true;
    }

    uint16_t operator[](uint32_t cp) const {
        if (cp < 0x10000)
            return m_code[cp];
        if (cp - kTagFirst < kTags)
            return m_code[0x10000 + cp - kTagFirst];
        return kRefused;
    }

private:
    static constexpr uint32_t kTagFirst = 0xE0000;
    static constexpr uint32_t kTags = 0x80;
    std::array<uint16_t, 0x10000 + kTags> m_code{};
};

// The table, built at the first conversion that needs it through the shared converter
// (which needs no descriptor then), else through one of its own; nullptr while neither
// can be had, and asked again at the next conversion.
const GbkCodes* Codes() {
    static GbkCodes table;
    static std::atomic<bool> built{false};
    if (built.load(std::memory_order_acquire))
        return &table;
    SharedIconv& shared = SharedToGbk();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (built.load(std::memory_order_relaxed))
        return &table;
    bool filled = table.Fill(shared.cd);
    if (!filled) {
        Iconv own("CP936", "UTF-8");
        filled = table.Fill(own);
    }
    if (!filled)
        return nullptr;
    built.store(true, std::memory_order_release);
    return &table;
}

// UTF-8 -> GBK through the table. Lenient: a character GBK lacks or a malformed sequence
// becomes "?" and is stepped over by Utf8SeqLen. Strict: a malformed sequence fails.
// The output is never longer than the input, so it is written in place.
template <bool Strict>
bool ToGbk(std::string_view in, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size();
    out.resize(n);
    char* d = out.data();
    const GbkCodes* codes = nullptr;
    size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            const size_t j = AsciiRunEnd(p, i, n);
            std::memcpy(d, p + i, j - i);
            d += j - i;
            i = j;
            continue;
        }
        uint32_t cp = 0;
        size_t len = DecodeUtf8(p + i, n - i, cp);
        if (len == 0) {
            if constexpr (Strict)
                return false;
            *d++ = '?';
            i += Utf8SeqLen(in.substr(i));
            continue;
        }
        if (!codes)
            codes = Codes();
        // Without the table (no converter could be opened) every such character is "?".
        const uint16_t g = codes ? (*codes)[cp] : GbkCodes::kRefused;
        if (g > 0xFF) {
            if (g != GbkCodes::kDropped) {
                *d++ = static_cast<char>(g >> 8);
                *d++ = static_cast<char>(g & 0xFF);
            }
        } else {
            *d++ = g != GbkCodes::kRefused ? static_cast<char>(g) : '?';
        }
        i += len;
    }
    out.resize(static_cast<size_t>(d - out.data()));
    return true;
}

} // namespace

// ASCII is the same in both code pages, and most names and markup are ASCII; the
// descriptors are kept per thread because opening one costs far more than a short text.
// A thread that cannot open its own (yet) converts through the shared one; with neither,
// the ASCII stays and every other character becomes "?".
std::string GbkToUtf8(std::string_view gbk) {
    if (IsAscii(gbk))
        return std::string(gbk);
    std::string out;
    thread_local Iconv own("UTF-8", "CP936");
    if (own.Reopen("UTF-8", "CP936")) {
        own.Convert(gbk, out, true, GbkSeqLen);
        return out;
    }
    SharedIconv& shared = SharedToUtf8();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.cd.Ready()) {
        shared.cd.Convert(gbk, out, true, GbkSeqLen);
        return out;
    }
    out.reserve(gbk.size());
    for (size_t i = 0; i < gbk.size();) {
        const auto c = static_cast<unsigned char>(gbk[i]);
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        i += c < 0x80 ? 1 : GbkSeqLen(gbk.substr(i));
    }
    return out;
}

// Every fetched page declared UTF-8 comes through here, so the conversion is table-driven
// rather than a call into iconv per run of text.
std::string Utf8ToGbk(std::string_view utf8) {
    std::string out;
    ToGbk<false>(utf8, out);
    return out;
}

bool IsValidUtf8(std::string_view t) {
    const auto* p = reinterpret_cast<const unsigned char*>(t.data());
    const size_t n = t.size();
    size_t i = 0;
    while ((i = AsciiRunEnd(p, i, n)) < n) {
        uint32_t cp;
        const size_t len = DecodeUtf8(p + i, n - i, cp);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::string ConvertUtf8Page(std::string_view body) {
    std::string out;
    if (!ToGbk<true>(body, out))
        out.clear();
    return out;
}

} // namespace morvane
