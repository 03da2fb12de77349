/*
 * Checks the small text helpers: character classes, digit filtering, prefix removal,
 * percent-encoding, replacement and ASCII case folding. Most tests run a table of inputs and
 * expected results, and the Chinese inputs are GBK bytes made by G. Several cases exist because
 * the second byte of a GBK character can look like an ASCII letter, which the case helpers must
 * not change or fold.
 */
#include "text/textutil.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

using test::G;

struct TextCase {
    std::string in;
    std::string want;
};

struct FlagCase {
    std::string in;
    bool want;
};

// Every byte value for which the predicate holds, in byte order.
template <class Pred>
std::string BytesWhere(Pred pred) {
    // Going through all 256 values also covers the bytes from 0x80 up, which are negative where
    // char is signed, so a predicate that mishandles them would add bytes to the result.
    std::string out;
    for (int b = 0; b < 256; ++b)
        if (pred(static_cast<char>(b)))
            out.push_back(static_cast<char>(b));
    return out;
}

TEST(CharClasses, DigitAndNumberCharactersAreExactlyTheirSets) {
    // '-' and '/' sit between ',' '.' and the digits, so a range test would take them in.
    EXPECT_EQ(BytesWhere(IsDigitChar), "0123456789");
    EXPECT_EQ(BytesWhere(IsNumberChar), ",.0123456789");
}

TEST(DigitsOnly, KeepsOnlyAsciiDigitsInOrder) {
    // Digits are joined across whatever separated them: "1-10 of 2,500" gives 1, 10 and 2500 run
    // together as "1102500". The result is therefore not always a number that stood in the text.
    const std::vector<TextCase> cases = {
        {"", ""},
        {"no digits here", ""},
        {G("约 1,230,000 篇"), "1230000"},
        {"1-10 of 2,500", "1102500"},
        {G("足球"), ""},
        {G("１２３"), ""},  // full-width digits are not digits
        {"-3.5e2", "352"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(DigitsOnly(c.in), c.want);
    }
}

TEST(IsNumber, TrueOnlyWhenEveryCharacterIsADigit) {
    // The empty text counts as a number because no character breaks the rule, so a caller that
    // needs a value must check for emptiness itself. Signs, separators and a trailing line break
    // all make it false.
    const std::vector<FlagCase> cases = {
        {"", true},      {"8080", true},  {"0", true},       {"80 80", false}, {"-1", false},
        {"+1", false},   {"1.5", false},  {"1,500", false},  {" 80", false},   {"80\n", false},
        {G("８０"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(IsNumber(c.in), c.want);
    }
}

TEST(StripWww, RemovesOneLowerCaseLeadingWwwDot) {
    const std::vector<TextCase> cases = {
        {"www.example.com", "example.com"},
        {"www.", ""},
        {"www.www.example.com", "www.example.com"},
        {"example.com", "example.com"},
        {"www", "www"},
        {"ww", "ww"},
        {"", ""},
        {"WWW.example.com", "WWW.example.com"},
        {"Www.example.com", "Www.example.com"},
        {"wwwexample.com", "wwwexample.com"},
        {" www.example.com", " www.example.com"},
        {"sub.www.example.com", "sub.www.example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(StripWww(c.in), c.want);
    }
}

// One input with both encodings: bytes is the input encoded as it stands, utf8 is the input
// converted from GBK first. They agree for ASCII and part for Chinese, where two characters give
// four codes in GBK and six in UTF-8.
struct EncodeCase {
    std::string in;
    std::string bytes;
    std::string utf8;
};

TEST(UrlEncode, EveryByteBecomesPercentAndTwoUpperCaseHexDigits) {
    // Letters are encoded too, not just reserved characters. The NUL case passes an explicit
    // length, since the literal alone would give an empty string.
    const std::vector<EncodeCase> cases = {
        {"", "", ""},
        {"abc", "%61%62%63", "%61%62%63"},
        {"a b", "%61%20%62", "%61%20%62"},
        {"\t", "%09", "%09"},
        {std::string("\0", 1), "%00", "%00"},
        {G("足球"), "%D7%E3%C7%F2", "%E8%B6%B3%E7%90%83"},
        {"a/b?c=d&e", "%61%2F%62%3F%63%3D%64%26%65", "%61%2F%62%3F%63%3D%64%26%65"},
        // Not GBK at all: sent as it is, or as the "?" the conversion makes of it.
        {"\xFF", "%FF", "%3F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(UrlEncodeBytes(c.in), c.bytes);
        EXPECT_EQ(UrlEncodeUtf8(c.in), c.utf8);
    }
}

TEST(EncodeForCharset, OnlyTheNamesUtf8AndGb2312EncodeInAnyLetterCase) {
    const std::string word = G("足球");
    // Here in holds the charset name, and the word stays the same. A name that is not recognised,
    // including "GBK" and "UTF8", returns the word unencoded instead of failing.
    const std::vector<TextCase> cases = {
        {"UTF-8", "%E8%B6%B3%E7%90%83"},
        {"GB2312", "%D7%E3%C7%F2"},
        {"GBK", word},
        {"utf-8", "%E8%B6%B3%E7%90%83"},
        {"Utf-8", "%E8%B6%B3%E7%90%83"},
        {"gb2312", "%D7%E3%C7%F2"},
        {"UTF8", word},
        {" UTF-8", word},
        {"BIG5", word},
        {"", word},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(EncodeForCharset(word, c.in), c.want);
    }
    EXPECT_EQ(EncodeForCharset("", "UTF-8"), "");
}

TEST(ReplaceAll, ReplacesEveryOccurrenceLeftToRightWithoutRescanning) {
    struct Case {
        std::string text, from, to, want;
    };
    // In "aaa" the first two letters become "b" and the search goes on after them, giving "ba".
    // Replacing "a" with "aa" ends after one step because the inserted text is not searched again.
    // An empty search text leaves the input unchanged.
    const std::vector<Case> cases = {
        {"p={$COUNT}&q={$COUNT}", "{$COUNT}", "10", "p=10&q=10"},
        {"aaa", "aa", "b", "ba"},
        {"a", "a", "aa", "aa"},
        {"abab", "ab", "", ""},
        {"abc", "", "x", "abc"},
        {"", "a", "b", ""},
        {"ABC", "b", "x", "ABC"},
        {"{$keyword}", "{$KEYWORD}", "x", "{$keyword}"},
        {"x{$KEYWORD}", "{$KEYWORD}", G("足球"), "x" + G("足球")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.from);
        EXPECT_EQ(ReplaceAll(c.text, c.from, c.to), c.want);
    }
}

TEST(SameTextAscii, FoldsOnlyAsciiLetters) {
    struct Case {
        std::string a, b;
        bool want;
    };
    const std::vector<Case> cases = {
        {"", "", true},
        {"ABC", "abc", true},
        {"http://Example.com/A?q=1", "HTTP://EXAMPLE.COM/a?Q=1", true},
        {"abc", "abd", false},
        {"abc", "ab", false},
        // Differ by 0x20 like a letter pair but are not letters.
        {"[", "{", false},
        {"@", "`", false},
        {"\xC0", "\xE0", false},
        {G("足球"), G("足球"), true},
        {"a" + G("足球"), "A" + G("足球"), true},
        // B0 41 and B0 61: two characters whose second bytes look like "A" and "a".
        {G("癆"), G("癮"), false},
        {G("癆") + "A", G("癆") + "a", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(SameTextAscii(c.a, c.b), c.want);
        // The comparison must give the same answer with its arguments swapped.
        EXPECT_EQ(SameTextAscii(c.b, c.a), c.want);
    }
}

TEST(LowerAscii, LowersOnlyAsciiLetters) {
    // In the last case the byte 0x41 occurs twice: as the second half of a character, where it
    // must stay, and as a real "A", which is lowered. Lowering both would turn the character into
    // a different one.
    const std::vector<TextCase> cases = {
        {"", ""},
        {"AbC-XYZ@[`{", "abc-xyz@[`{"},
        {"\xC0\xDE", "\xC0\xDE"},
        {G("足球") + "OK", G("足球") + "ok"},
        {G("癆") + "A", G("癆") + "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(LowerAscii(c.in), c.want);
    }
}

} // namespace
} // namespace morvane
