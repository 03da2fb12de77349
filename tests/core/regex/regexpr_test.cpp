/*
 * Pins down how RegExpr searches byte strings, with Chinese text turned into GBK by G. A test
 * compiles an expression, calls Exec on a subject and reads the hit back through Match, MatchPos
 * and MatchLen; ExecNext carries on in the same subject from the last hit. AllMatches runs that
 * loop to its end, while BytesMatched tries an expression on each of the 256 byte values and
 * AllBytesExcept builds lists to compare it with. The last tests cover refused expressions, which
 * raise ERegExprError when set and again when searched.
 */
#include "regex/regexpr.h"

#include "errors.h"
#include "support/tempdir.h"
#include "text/textutil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace morvane {
namespace {

using test::G;
using ::testing::HasSubstr;

// Every match of the expression in the subject, as (position, text). Stops after more
// matches than the subject has positions, so a search that fails to move on shows as
// a wrong list rather than a hang.
std::vector<std::pair<size_t, std::string>> AllMatches(RegExpr& re, std::string_view subject) {
    std::vector<std::pair<size_t, std::string>> out;
    // A subject of n bytes has n + 1 positions, its end included, and the loop can store n + 2
    // entries: on an empty subject a search that stands still yields two, so the comparison fails.
    for (bool found = re.Exec(subject); found && out.size() <= subject.size() + 1; found = re.ExecNext())
        out.emplace_back(re.MatchPos(), re.Match());
    return out;
}

// Every byte value that the expression matches as a one-character text.
std::string BytesMatched(std::string_view expr) {
    RegExpr re(expr);
    std::string out;
    for (int b = 0; b < 256; ++b) {
        // Built with a length, so byte 0 is a subject of one character and not an empty one.
        const std::string one(1, static_cast<char>(b));
        // The length check drops empty matches, which succeed on a byte without consuming it.
        if (re.Exec(one) && re.MatchLen() == 1)
            out.push_back(static_cast<char>(b));
    }
    return out;
}

// The result is in ascending byte order, as in BytesMatched, so the two can be compared as plain
// strings.
std::string AllBytesExcept(std::string_view set) {
    std::string out;
    for (int b = 0; b < 256; ++b)
        if (set.find(static_cast<char>(b)) == std::string_view::npos)
            out.push_back(static_cast<char>(b));
    return out;
}

TEST(RegExprGbk, QuantifierAfterAChineseCharacterRepeatsItsSecondByte) {
    RegExpr re(G(R"(约+[\d\,\.]+)"));
    EXPECT_FALSE(re.Exec(G("约 1,230")));  // the blank stands between the word and the number
    ASSERT_TRUE(re.Exec(G("约1,230")));
    EXPECT_EQ(re.Match(), G("约1,230"));
    EXPECT_EQ(re.MatchPos(), 0u);

    // D4 BC BC BC: the second byte repeated is one match from the start...
    ASSERT_TRUE(re.Exec("\xD4\xBC\xBC\xBC" "5"));
    // Five bytes are D4, three times BC, and the digit. The literal is split before "5" because
    // the hex escape would otherwise take the digit in.
    EXPECT_EQ(re.MatchPos(), 0u);
    EXPECT_EQ(re.MatchLen(), 5u);
    // ...while the whole character repeated is not: only the last one takes part.
    ASSERT_TRUE(re.Exec(G("约约5")));
    EXPECT_EQ(re.MatchPos(), 2u);
    EXPECT_EQ(re.Match(), G("约5"));
}

TEST(RegExprGbk, CountExpressionFindsTheNumberInThePageItWasBuiltFrom) {
    RegExpr re(G(R"(约\s+[\d\,\.]+\s篇)"));
    // The blanks on both sides of the number are part of the expression, and the 0.1 further on
    // has no 约 before it, so only the count can match.
    ASSERT_TRUE(re.Exec(G("<div>找到相关网页约 1,230,000 篇，用时0.1秒</div>")));
    EXPECT_EQ(re.Match(), G("约 1,230,000 篇"));
    EXPECT_EQ(DigitsOnly(re.Match()), "1230000");
}

TEST(RegExprGbk, LetterCaseCountsAlsoForBytesOfChineseText) {
    // Folding would make B0 41 (癆) and B0 61 (癮) equal, and Latin-1 0xC0 and 0xE0.
    const std::vector<std::pair<std::string, std::string>> unequal = {
        {"abc", "ABC"}, {"ABC", "abc"}, {G("癆"), G("癮")}, {"\xC0", "\xE0"},
    };
    for (const auto& [expr, subject] : unequal) {
        SCOPED_TRACE(expr);
        EXPECT_FALSE(RegExpr(expr).Exec(subject));
    }
    RegExpr re("[a-z]+");
    // The search passes over the three capitals instead of failing at the first one.
    ASSERT_TRUE(re.Exec("ABCdef"));
    EXPECT_EQ(re.Match(), "def");
}

TEST(RegExprEscapes, ClassesHoldExactlyTheirCharacters) {
    // The expected sets are written in ascending byte order, because BytesMatched collects its
    // bytes that way; the underscore 0x5F therefore stands between the capitals and the small
    // letters.
    const std::string space = "\t\n\f\r ";  // not the vertical tab 0x0B
    const std::string digit = "0123456789";
    const std::string word = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
    struct Case {
        const char* expr;
        std::string want;
    };
    const std::vector<Case> cases = {
        {R"(\s)", space},
        {R"([\s])", space},
        {R"(\d)", digit},
        {R"([\d])", digit},
        {R"(\w)", word},
        {R"(\S)", AllBytesExcept(space)},
        {R"(\D)", AllBytesExcept(digit)},
        {R"(\W)", AllBytesExcept(word)},
        {R"([\s\d])", space + digit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(BytesMatched(c.expr), c.want);
    }
    EXPECT_FALSE(RegExpr(R"(\s)").Exec("a\vb"));
}

TEST(RegExprEscapes, BackslashMakesPunctuationLiteralOutsideAndInsideBrackets) {
    for (char p : std::string(R"(/.,_-&=%:?*"<>|\'()[]{}+^$!#@;~`)")) {
        const std::string ch(1, p);
        // The escaped character is tried bare, alone in brackets, and after another member of a
        // class.
        for (const std::string& expr : {"\\" + ch, "[\\" + ch + "]", "[a\\" + ch + "]"}) {
            SCOPED_TRACE(expr);
            RegExpr re(expr);
            // The mark is the only character here that any of the three forms can match. An
            // unescaped dot would already match the x at 0, so position 2 shows that the character
            // was taken literally.
            ASSERT_TRUE(re.Exec("xy" + ch + "z"));
            EXPECT_EQ(re.MatchPos(), 2u);
            EXPECT_EQ(re.Match(), ch);
            EXPECT_FALSE(re.Exec("xyz"));
        }
    }
    EXPECT_FALSE(RegExpr(R"([a\-z])").Exec("m"));  // an escaped dash makes no range
}

TEST(RegExprEscapes, DefaultLinkExpressionPicksEveryResultLink) {
    RegExpr re(R"(href="+[a-zA-Z\s\d\/\.\_\-?=%',"():\&]+\starget="_blank")");
    const std::string page =
        "<a href=\"http://www.example.com/a_b-c.html?x=1&y=%20\" target=\"_blank\">A</a>\n"
        "<a href=\"/local\">skip</a>\n"
        "<a href=\"http://example.org/\" target=\"_blank\">B</a>";
    // The class has the quote and white space but neither angle bracket, so a run cannot leave its
    // tag. From href="/local" it stops at the bracket without having met a target, and that link
    // is skipped.
    auto matches = AllMatches(re, page);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].second, "href=\"http://www.example.com/a_b-c.html?x=1&y=%20\" target=\"_blank\"");
    EXPECT_EQ(matches[1].second, "href=\"http://example.org/\" target=\"_blank\"");
}

TEST(RegExprSyntax, DotMatchesEveryByteLineBreaksIncluded) {
    // An empty exception set stands for all 256 values, byte 0 and those from 0x80 up among them.
    EXPECT_EQ(BytesMatched("."), AllBytesExcept(""));
    RegExpr re("<b>.+</b>");
    ASSERT_TRUE(re.Exec("x<b>one\r\ntwo</b>y"));
    EXPECT_EQ(re.Match(), "<b>one\r\ntwo</b>");
}

TEST(RegExprSyntax, GreedyAndLeftmostFirst) {
    RegExpr re("<.+>");
    // The run goes on to the last closing bracket, at position 6, and not to the first one at 3.
    ASSERT_TRUE(re.Exec("a<b><c>d"));
    EXPECT_EQ(re.Match(), "<b><c>");
    re.SetExpression("a|ab");  // the first alternative wins, not the longest match
    ASSERT_TRUE(re.Exec("xab"));
    EXPECT_EQ(re.Match(), "a");
}

TEST(RegExprSyntax, CaretAndDollarAnchorOnlyAtTheEndsOfTheWholeText) {
    struct Case {
        const char* expr;
        const char* subject;
        bool want;
    };
    // Line breaks inside the text are no anchor points, and a dollar does not match before a final
    // line break either, as it would in Perl.
    const std::vector<Case> cases = {
        {"^b", "a\nb", false}, {"^a", "a\nb", true}, {"a$", "a\nb", false},
        {"b$", "a\nb", true},  {"a$", "a\n", false}, {"^$", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.expr) + " on " + c.subject);
        EXPECT_EQ(RegExpr(c.expr).Exec(c.subject), c.want);
    }
}

TEST(RegExprSyntax, CaretDoesNotMatchWhereExecNextResumes) {
    RegExpr re("^a");
    ASSERT_TRUE(re.Exec("aaa"));
    // The search resumes at position 1, where another a stands, but the caret still means position
    // 0 of the whole subject.
    EXPECT_FALSE(re.ExecNext());
    RegExpr line("^[a-z]+");
    ASSERT_TRUE(line.Exec("ab\ncd"));
    EXPECT_EQ(line.Match(), "ab");
    EXPECT_FALSE(line.ExecNext());
}

TEST(RegExprNext, SuccessiveMatchesDoNotOverlap) {
    RegExpr re("aa");
    const std::vector<std::pair<size_t, std::string>> want = {{0, "aa"}, {2, "aa"}};
    // Each search starts where the last match ended: 0 to 2, then 2 to 4. The single a left at 4
    // is too short for a third.
    EXPECT_EQ(AllMatches(re, "aaaaa"), want);
}

TEST(RegExprNext, AnEmptyMatchMovesOnByOneCharacter) {
    RegExpr re("x*");
    // At 0 the a gives an empty match, so the search steps to 1 and takes xx up to 3. The b there
    // gives another empty match, and the end of the text at 4 the last one.
    const std::vector<std::pair<size_t, std::string>> want = {{0, ""}, {1, "xx"}, {3, ""}, {4, ""}};
    EXPECT_EQ(AllMatches(re, "axxb"), want);
    // AllMatches ends on a failed ExecNext, and a failed search clears the position and the text
    // of the match before it.
    EXPECT_EQ(re.MatchPos(), RegExpr::npos);
    EXPECT_EQ(re.Match(), "");

    const std::vector<std::pair<size_t, std::string>> once = {{0, ""}};
    EXPECT_EQ(AllMatches(re, ""), once);
}

TEST(RegExprNext, NothingFollowsAFailedSearchOrNoSearch) {
    RegExpr re("a");
    // Without an earlier Exec this is a plain false, not an exception.
    EXPECT_FALSE(re.ExecNext());
    EXPECT_FALSE(re.Exec("bbb"));
    EXPECT_FALSE(re.ExecNext());
    // A successful search comes first, so that the false below is due to the new expression and
    // not to the failure above.
    ASSERT_TRUE(re.Exec("a"));
    re.SetExpression("b");  // a new expression forgets the old match
    EXPECT_EQ(re.MatchPos(), RegExpr::npos);
    EXPECT_FALSE(re.ExecNext());
}

TEST(RegExprNext, KeepsItsOwnCopyOfTheSubject) {
    RegExpr re(R"(\d)");
    ASSERT_TRUE(re.Exec(std::string("a1b2c3")));
    // The temporary string given to Exec is gone by now, so this search can only read what the
    // object kept.
    ASSERT_TRUE(re.ExecNext());
    EXPECT_EQ(re.Match(), "2");
    EXPECT_EQ(re.MatchPos(), 3u);
}

TEST(RegExprErrors, EmptyOrMalformedExpressionsRaise) {
    // Among these are a quantifier with nothing to repeat, unbalanced brackets, a count whose
    // lower bound exceeds the upper, a lone backslash, and a back reference, which RE2 does not
    // support.
    for (const char* expr : {"", "+[\\d\\,\\.]+", "*a", "(ab", "ab)", "[ab", "a{2,1}", "a**", "\\", "\\1"}) {
        SCOPED_TRACE(expr);
        EXPECT_THROW(RegExpr{expr}, ERegExprError);
        RegExpr re;
        EXPECT_THROW(re.SetExpression(expr), ERegExprError);
        EXPECT_THROW(re.Exec("abc"), ERegExprError);  // no stale expression is left behind
    }
    // An object that was never given an expression refuses to search in the same way.
    EXPECT_THROW(RegExpr().Exec("abc"), ERegExprError);
}

TEST(RegExprErrors, MessageComesFromTheEngine) {
    try {
        RegExpr re("+[\\d\\,\\.]+");
        // FAIL leaves the test at once, so a wrongly accepted expression is not mistaken for a
        // missing message.
        FAIL() << "a leading '+' compiled";
    } catch (const ERegExprError& e) {
        EXPECT_THAT(e.what(), HasSubstr("repetition operator"));
        EXPECT_THAT(e.what(), HasSubstr("+"));
    }
}

TEST(RegExprErrors, MessageQuotesChineseTextInGbk) {
    // RE2 quotes an unclosed group as written but an unclosed bracket in UTF-8; C3 A1 is
    // a GBK character that also reads as UTF-8.
    for (const std::string& expr : {G("约("), G("[约"), G("谩("), G("[谩")}) {
        SCOPED_TRACE(expr);
        RegExpr re;
        try {
            re.SetExpression(expr);
            // ADD_FAILURE records the error and goes on, so the search below is checked even if
            // this half fails.
            ADD_FAILURE() << "compiled";
        } catch (const ERegExprError& e) {
            // The expression is in GBK bytes, so a message that quoted it in UTF-8 would not
            // contain it.
            EXPECT_THAT(e.what(), HasSubstr(expr));
        }
        try {
            // Searching after the refusal raises again, and that message must still quote the
            // refused expression.
            re.Exec("x");
            ADD_FAILURE() << "the refused expression was searched";
        } catch (const ERegExprError& e) {
            EXPECT_THAT(e.what(), HasSubstr(expr));
        }
    }
}

} // namespace
} // namespace morvane
