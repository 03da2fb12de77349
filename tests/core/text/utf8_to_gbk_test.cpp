// The UTF-8 -> GBK conversion is table-driven, with iconv's CP936 as the source of the
// table. These tests hold it to iconv for every code point, and to the "?" rules for
// malformed text that the conversion has always followed.
#include "text/codepage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace morvane {
namespace {

using namespace std::string_literals;

std::string Utf8Of(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | cp >> 12);
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | cp >> 18);
        s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// iconv's own answer, through the descriptor the program's conversion is built from.
class Cp936 {
public:
    Cp936() : m_cd(iconv_open("CP936", "UTF-8")) {}
    ~Cp936() {
        if (Opened())
            iconv_close(m_cd);
    }
    Cp936(const Cp936&) = delete;
    Cp936& operator=(const Cp936&) = delete;

    bool Opened() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // The GBK bytes of well-formed UTF-8, or nothing when iconv refuses any of it.
    std::optional<std::string> Convert(const std::string& utf8) {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        std::string out;
        char* src = const_cast<char*>(utf8.data());
        size_t srcLeft = utf8.size();
        while (srcLeft > 0) {
            char buf[4096];
            char* dst = buf;
            size_t dstLeft = sizeof buf;
            size_t r = iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
            out.append(buf, static_cast<size_t>(dst - buf));
            if (r == static_cast<size_t>(-1) && errno != E2BIG)
                return std::nullopt;
        }
        return out;
    }

    // One character as the conversion gives it: iconv's bytes, or "?" when it refuses it.
    std::string Char(uint32_t cp) {
        std::optional<std::string> g = Convert(Utf8Of(cp));
        return g ? *g : "?";
    }

private:
    iconv_t m_cd;
};

// Converts [first, last) in runs of consecutive code points, each run as one text, and
// compares it with iconv's answer character by character.
void ExpectRangeAsIconv(uint32_t first, uint32_t last) {
    Cp936 cp936;
    ASSERT_TRUE(cp936.Opened());
    const uint32_t kRun = 61;
    int failures = 0;
    for (uint32_t start = first; start < last && failures < 5; start += kRun) {
        std::string utf8, want;
        for (uint32_t cp = start; cp < last && cp < start + kRun; ++cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF)
                continue;
            utf8 += Utf8Of(cp);
            want += cp936.Char(cp);
        }
        const std::string got = Utf8ToGbk(utf8);
        if (got != want) {
            ++failures;
            for (uint32_t cp = start; cp < last && cp < start + kRun; ++cp)
                if ((cp < 0xD800 || cp > 0xDFFF) && Utf8ToGbk(Utf8Of(cp)) != cp936.Char(cp)) {
                    ADD_FAILURE() << "U+" << std::hex << std::uppercase << cp << " differs from iconv";
                    break;
                }
            ADD_FAILURE() << "the run from U+" << std::hex << std::uppercase << start << " differs from iconv";
        }
        EXPECT_EQ(ConvertUtf8Page(utf8), got) << "the run from U+" << std::hex << start;
    }
}

TEST(Utf8ToGbkTable, EveryBmpCodePointConvertsAsIconvDoes) { ExpectRangeAsIconv(0, 0x10000); }

// Nothing beyond the BMP has a GBK code; glibc drops the tag characters U+E0000-E007F
// instead of refusing them. This holds every one of them to what iconv does.
TEST(Utf8ToGbkTable, EveryCodePointBeyondTheBmpConvertsAsIconvDoes) { ExpectRangeAsIconv(0x10000, 0x110000); }

// Single characters at the edges of the encoding forms and of the table, alone and at
// every offset of the eight-byte ASCII scan.
TEST(Utf8ToGbkTable, BoundaryCodePointsAloneAndAmongAscii) {
    Cp936 cp936;
    ASSERT_TRUE(cp936.Opened());
    const uint32_t cps[] = {0x00,    0x7F,    0x80,    0xA4,    0xA9,    0xFF,    0x100,   0x7FF,
                            0x800,   0x2022,  0x20AC,  0x3000,  0x4E00,  0x9FA5,  0xD7FF,  0xE000,
                            0xE5E5,  0xF8FF,  0xFFFD,  0xFFFE,  0xFFFF,  0x10000, 0x1F600, 0xDFFFF,
                            0xE0000, 0xE007F, 0xE0080, 0x10FFFF};
    const std::string one = Utf8Of(0x4E00);
    const std::string oneGbk = cp936.Char(0x4E00);
    for (uint32_t cp : cps) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << std::uppercase << cp);
        const std::string c = Utf8Of(cp);
        const std::string g = cp936.Char(cp);
        EXPECT_EQ(Utf8ToGbk(c), g);
        EXPECT_EQ(Utf8ToGbk(one + c + one), oneGbk + g + oneGbk);
        for (size_t k = 0; k <= 17; ++k) {
            const std::string before(k, 'x'), after(17 - k, 'y');
            EXPECT_EQ(Utf8ToGbk(before + c + after), before + g + after) << k << " ASCII bytes before";
        }
    }
}

// What the conversion has always given for broken and unusual text (recorded from the
// iconv-driven conversion it replaces). A malformed sequence steps over its lead byte and
// the continuation bytes its lead byte calls for, so an overlong form, a surrogate or a
// code point above U+10FFFF is one "?", while the obsolete five- and six-byte forms (and
// every stray continuation byte) give a "?" per byte.
TEST(Utf8ToGbkTable, MalformedAndUnusualTextAsTheConversionAlwaysGaveIt) {
    struct Case {
        const char* name;
        std::string in;
        std::string want;
        bool wellFormed;
    };
    const std::vector<Case> cases = {
        {"overlong slash", "a\xC0\xAF" "b"s, "a?b", false},
        {"overlong C1", "a\xC1\xBF" "b"s, "a?b", false},
        {"C0 without its continuation", "a\xC0" "b"s, "a?b", false},
        {"overlong three-byte slash", "a\xE0\x80\xAF" "b"s, "a?b", false},
        {"overlong three-byte below U+0800", "a\xE0\x9F\xBF" "b"s, "a?b", false},
        {"overlong four-byte slash", "a\xF0\x80\x80\xAF" "b"s, "a?b", false},
        {"overlong four-byte below U+10000", "a\xF0\x8F\xBF\xBF" "b"s, "a?b", false},
        {"surrogate D800", "a\xED\xA0\x80" "b"s, "a?b", false},
        {"surrogate DFFF", "a\xED\xBF\xBF" "b"s, "a?b", false},
        {"surrogate pair", "a\xED\xA0\xBD\xED\xB8\x80" "b"s, "a??b", false},
        {"U+110000", "a\xF4\x90\x80\x80" "b"s, "a?b", false},
        {"lead F5", "a\xF5\x80\x80\x80" "b"s, "a?b", false},
        {"lead F7", "a\xF7\xBF\xBF\xBF" "b"s, "a?b", false},
        {"five-byte form", "a\xF8\x88\x80\x80\x80" "b"s, "a?????b", false},
        {"six-byte form", "a\xFC\x84\x80\x80\x80\x80" "b"s, "a??????b", false},
        {"FE and FF", "a\xFE\xFF" "b"s, "a??b", false},
        {"stray continuation", "a\x80" "b"s, "a?b", false},
        {"three stray continuations", "a\xBF\xBF\xBF" "b"s, "a???b", false},
        {"continuation after a character", "\xE4\xB8\x80\x80" "b"s, "\xD2\xBB?b", false},
        {"truncated two-byte at the end", "a\xC3"s, "a?", false},
        {"truncated three-byte at the end", "a\xE4\xB8"s, "a?", false},
        {"truncated four-byte at the end", "a\xF0\x9F\x98"s, "a?", false},
        {"lone four-byte lead at the end", "a\xF0"s, "a?", false},
        {"truncated three-byte mid-text", "a\xE4\xB8" "b"s, "a?b", false},
        {"truncated four-byte mid-text", "a\xF0\x9F\x98" "b"s, "a?b", false},
        {"truncated before a character", "\xE4\xB8\xE4\xB8\x80"s, "?\xD2\xBB", false},
        {"two truncated in a row", "\xE4\xB8\xF0\x9F"s, "??", false},
        {"lead before ASCII", "\xC3" "A"s, "?A", false},
        {"overlong prefix before ASCII", "\xE0\x80" "A"s, "?A", false},
        {"four-byte prefix before a character", "\xF0\x9F\xE4\xB8\x80"s, "?\xD2\xBB", false},
        {"surrogate prefix before a character", "\xED\xA0\xE4\xB8\x80"s, "?\xD2\xBB", false},
        {"emoji GBK lacks", "a\xF0\x9F\x98\x80" "b"s, "a?b", true},
        {"U+10FFFF", "a\xF4\x8F\xBF\xBF" "b"s, "a?b", true},
        {"noncharacter U+FFFE", "a\xEF\xBF\xBE" "b"s, "a?b", true},
        {"language tag dropped", "a\xF3\xA0\x80\x81" "b"s, "ab", true},
        {"euro sign is one byte", "\xE2\x82\xAC"s, "\x80", true},
        {"NUL bytes kept", "a\0\xE4\xB8\x80\0b"s, "a\0\xD2\xBB\0b"s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsValidUtf8(c.in), c.wellFormed);
        for (size_t k = 0; k <= 9; ++k) {
            const std::string ascii(k, 'x');
            EXPECT_EQ(Utf8ToGbk(ascii + c.in), ascii + c.want) << k << " ASCII bytes before";
            EXPECT_EQ(ConvertUtf8Page(ascii + c.in), c.wellFormed ? ascii + c.want : "") << k << " ASCII bytes before";
        }
    }
}

// A text that ends inside a character, where the buffer holding it goes on with the
// rest of the character: the conversion stops at the text's end, not the buffer's.
TEST(Utf8ToGbkTable, TextEndingInsideACharacterOfALongerBuffer) {
    const std::string chars[] = {"\xC3\xA9"s, "\xE4\xB8\x80"s, "\xF0\x9F\x98\x80"s, "\xF3\xA0\x80\x81"s};
    for (const std::string& c : chars) {
        const std::string buffer = "ab" + c + "cd";
        for (size_t cut = 1; cut < c.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << c.size() << "-byte character cut after " << cut);
            const std::string_view text = std::string_view(buffer).substr(0, 2 + cut);
            EXPECT_EQ(Utf8ToGbk(text), "ab?");
            EXPECT_FALSE(IsValidUtf8(text));
            EXPECT_EQ(ConvertUtf8Page(text), "");
        }
    }
}

// A result page of about 40 KB, mostly markup with runs of Chinese, built with the GBK
// iconv gives for each piece.
struct Page {
    std::string utf8, gbk;
};

// A broken sequence, when given, goes in the middle of the page or at its very end.
Page ResultPage(Cp936& cp936, const std::string& broken = "", bool atEnd = false) {
    Page p;
    auto add = [&](const std::string& utf8) {
        std::optional<std::string> g = cp936.Convert(utf8);
        ASSERT_TRUE(g.has_value()) << utf8;
        p.utf8 += utf8;
        p.gbk += *g;
    };
    auto addChar = [&](uint32_t cp) {
        p.utf8 += Utf8Of(cp);
        p.gbk += cp936.Char(cp);
    };
    const std::string titles[] = {"足球比赛直播_今日赛程与比分 - 体育频道", "北京天气预报 一周天气 空气质量指数",
                                  "如何学习编程？初学者入门指南（附资源下载）"};
    const std::string snippets[] = {"今天白天晴转多云，最高气温28℃，最低气温16℃，北风3～4级。",
                                    "从选择第一门语言开始，一步一步带你了解变量、循环、函数……",
                                    "足不出户即可办理话费充值、套餐变更等业务，7×24小时在线服务。"};
    add("<html><head><meta charset=\"utf-8\"><title>足球_搜索结果</title></head><body>\n"
        "<div class=\"nums\">找到相关结果约 1,230,000 个</div>\n");
    for (int k = 0; p.utf8.size() < 40 * 1024; ++k) {
        const std::string n = std::to_string(k + 1);
        add("<div class=\"result\" id=\"" + n + "\"><h3><a href=\"http://www.site" + n +
            ".com/news/article_" + n + ".html\" target=\"_blank\">" + titles[k % 3] + "</a></h3>");
        add("<div class=\"abstract\"><span class=\"date\">2024年3月" + std::to_string(k % 28 + 1) + "日 - </span>" +
            snippets[(k * 2) % 3]);
        if (k % 7 == 3)
            addChar(0x1F44D);  // an emoji GBK lacks
        if (k % 11 == 5)
            addChar(0x00A9);
        if (k == 40 && !broken.empty() && !atEnd) {
            p.utf8 += broken;
            p.gbk += "?";
        }
        add("</div><div class=\"source\">www.site" + n + ".com · 网页快照</div></div>\n");
    }
    add("<div id=\"foot\">使用前必读 意见反馈</div></body></html>\n");
    if (!broken.empty() && atEnd) {
        p.utf8 += broken;
        p.gbk += "?";
    }
    return p;
}

TEST(Utf8ToGbkTable, ResultPageOf40KB) {
    Cp936 cp936;
    ASSERT_TRUE(cp936.Opened());
    const Page page = ResultPage(cp936);
    ASSERT_GE(page.utf8.size(), 40u * 1024);
    EXPECT_EQ(Utf8ToGbk(page.utf8), page.gbk);
    EXPECT_EQ(ConvertUtf8Page(page.utf8), page.gbk);

    // One "?" in the page's place each; the page itself is given up.
    const std::string broken[] = {"\xE6\x96"s, "\x80"s, "\xED\xA0\x80"s, "\xC0\xAF"s, "\xF4\x90\x80\x80"s};
    for (bool atEnd : {false, true})
        for (const std::string& b : broken) {
            SCOPED_TRACE(testing::Message() << (atEnd ? "at the end: " : "mid-page: ") << b.size()
                                            << " bytes from 0x" << std::hex
                                            << static_cast<unsigned>(static_cast<unsigned char>(b[0])));
            const Page bad = ResultPage(cp936, b, atEnd);
            EXPECT_EQ(Utf8ToGbk(bad.utf8), bad.gbk);
            EXPECT_EQ(ConvertUtf8Page(bad.utf8), "");
        }
}

// ctest runs each test in a process of its own, so here the threads race to build the
// table at its first use.
TEST(Utf8ToGbkTable, ThreadsConvertingAtFirstUseAgree) {
    Cp936 cp936;
    ASSERT_TRUE(cp936.Opened());
    const Page page = ResultPage(cp936);
    std::vector<std::string> got(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] { got[t] = t % 2 ? Utf8ToGbk(page.utf8) : ConvertUtf8Page(page.utf8); });
    for (auto& th : threads)
        th.join();
    for (const std::string& g : got)
        EXPECT_EQ(g, page.gbk);
}

} // namespace
} // namespace morvane
