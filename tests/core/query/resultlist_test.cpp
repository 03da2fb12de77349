// The result list lines as a run writes them and its readers split them: the link's
// escapes, the split at the first four "|" only, and the lines that are no list lines.
#include "query/resultlist.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(ResultListLines, ALinkWithSeparatorsBlanksAndQuotesComesBackWhole) {
    const std::vector<std::string> matches = {"href=\"http://a.com/?q=1|2&r=100%\" target=\"_blank\"",
                                              "line\r\nbreak and %7C as text", "plain"};
    const std::string written = ResultPageLines("2026-01-02_03:04:05", "E1", 2, matches);
    EXPECT_EQ(written.substr(0, written.find("\r\n")),
              "2026-01-02_03:04:05|E1|2|1|href=\"http://a.com/?q=1%7C2&r=100%25\" target=\"_blank\"");
    test::TempDir dir;
    const std::vector<ResultLine> back = ReadResultList(dir.Write("R_k.dat", written + "\r\n"));
    ASSERT_EQ(back.size(), matches.size());
    for (size_t i = 0; i < matches.size(); ++i) {
        EXPECT_EQ(back[i].Link, matches[i]);
        EXPECT_EQ(back[i].Page, 2);
        EXPECT_EQ(back[i].Position, static_cast<int32_t>(i + 1));
    }
}

TEST(ResultListLines, OnlyLinesOfFiveFieldsWithPageAndPositionRead) {
    struct Case {
        const char* Line;
        bool Reads;
        const char* Link;
    };
    const Case cases[] = {
        {"s|E|1|1|a|b|c", true, "a|b|c"}, // bars after the fourth belong to the link
        {"s|E|1|1|", true, ""},
        {"s|E|1|1|100%", true, "100%"}, // a "%" that is no escape stays
        {"s|E|1|1", false, ""},
        {"|E|1|1|x", false, ""},
        {"s||1|1|x", false, ""},
        {"s|E|0|1|x", false, ""},
        {"s|E|1|0|x", false, ""},
        {"s|E|1001|1|x", false, ""},
        {"s|E| 1|1|x", false, ""},
        {"s|E|1|-1|x", false, ""},
    };
    for (const Case& c : cases) {
        ResultLine l;
        EXPECT_EQ(ParseResultLine(c.Line, l), c.Reads) << c.Line;
        if (c.Reads)
            EXPECT_EQ(l.Link, c.Link) << c.Line;
    }
}

TEST(ResultListLines, ARunsPagesRankInPageOrderWhateverOrderTheyWereWrittenIn) {
    // Two queries of a run may write its pages in either order.
    test::TempDir dir;
    const std::string text = ResultPageLines("s", "E", 2, {"http://b.com/", "http://site.com/"}) + "\r\n" +
                             ResultPageLines("s", "E", 1, {"http://B.COM/", "http://c.com/"}) + "\r\n";
    const std::vector<ResultRun> runs = ResultRunsOf(ReadResultList(dir.Write("R_k.dat", text)));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(RankInRun(runs[0], "www.site.com"), "3|2");
    EXPECT_EQ(RankInRun(runs[0], "c.com"), "2|1");
    // The host is searched for as written, the link compared with those before it ignoring
    // case: "http://B.COM/" came first, so page 2's "http://b.com/" is no new link.
    EXPECT_EQ(RankInRun(runs[0], "b.com"), "0|0");
    EXPECT_EQ(RankInRun(runs[0], "d.com"), "0|0");
}

} // namespace
} // namespace morvane
