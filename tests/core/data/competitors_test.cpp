// The host shown for a result link, and competitors.ini following a rename of its site.
#include "data/competitors.h"
#include "data/sitelist.h"
#include "support/tempdir.h"
#include "xml/xmldocument.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::TempDir;

// Each row cuts the link at a different character. Without "//" the host is read from the first
// character, and a port, path, query, fragment, quote or blank ends it. Only ASCII letters are
// lowered, since changing a byte of a double-byte character would turn it into another one.
TEST(LinkHostTest, TakesTheTextAfterTheSlashesUpToItsEnd) {
    struct Case {
        const char* link;
        const char* host;
    } cases[] = {
        {"http://www.Example.COM/a/b", "www.example.com"},
        {"https://example.com:8080/x", "example.com"},
        {"http://example.com?q=1", "example.com"},
        {"http://example.com#top", "example.com"},
        {"http://example.com\" target=\"_blank\"", "example.com"},
        {"http://example.com' x", "example.com"},
        {"http://example.com and more", "example.com"},
        {"//cdn.example.com/x", "cdn.example.com"},
        {"example.com/path", "example.com"},
        {"Example.com", "example.com"},
        {"http://", ""},
        {"", ""},
        {"http://\xD6\xD0\xCE\xC4.COM/", "\xD6\xD0\xCE\xC4.com"}, // GBK bytes stay as they are
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinkHost(c.link), c.host) << c.link;
}

TEST(CompetitorsFileTest, ARenamedSiteTakesItsCompetitorsAndOthersStay) {
    TempDir ws;
    ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"old.com\">"
                         "<keyword>k</keyword></Site><Site Target=\"keep.com\"/></WebSites>");
    // The file already has a [new.com] section, so the rename has to replace its hosts. If the two
    // lists were merged, stale.com would turn up in the reads below.
    ws.Write("competitors.ini", "; kept\r\n[old.com]\r\nHosts=a.com|b.com\r\n[keep.com]\r\nHosts=c.com\r\n"
                                "[new.com]\r\nHosts=stale.com\r\n");
    XmlDocument doc;
    SiteList(doc, ws.path()).RenameSite("old.com", "new.com");
    EXPECT_EQ(ReadCompetitors(ws.path(), "old.com"), std::vector<std::string>{});
    EXPECT_EQ(ReadCompetitors(ws.path(), "new.com"), (std::vector<std::string>{"a.com", "b.com"}));
    EXPECT_EQ(ReadCompetitors(ws.path(), "keep.com"), std::vector<std::string>{"c.com"});
    // Comparing the whole file also catches a leftover [old.com] or a second [new.com], which the
    // reads by name could miss. The moved section goes to the end after a blank line, and the
    // comment at the top survives.
    EXPECT_EQ(test::ReadAll(ws / "competitors.ini"),
              "; kept\r\n[keep.com]\r\nHosts=c.com\r\n\r\n[new.com]\r\nHosts=a.com|b.com\r\n");

    // A site without competitors renames without a file being made.
    TempDir bare;
    bare.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"x.com\"/></WebSites>");
    SiteList(doc, bare.path()).RenameSite("x.com", "y.com");
    EXPECT_FALSE(std::filesystem::exists(bare / "competitors.ini"));
}

TEST(CompetitorsFileTest, ReadsHostsTrimmedWithoutEmptiesOrRepeats) {
    TempDir ws;
    // Section and key differ in case from what the reader asks for. Of the five items between
    // bars, the blank one and the empty last one drop out, and A.COM counts as a repeat of a.com.
    ws.Write("competitors.ini", "[Site.com]\r\nhosts = a.com | |A.COM|b.com|\r\n");
    EXPECT_EQ(ReadCompetitors(ws.path(), "site.com"), (std::vector<std::string>{"a.com", "b.com"}));
    EXPECT_EQ(CompetitorHost(" HTTP://WWW.X.com:81/p "), "www.x.com");
    EXPECT_EQ(CompetitorHost("   "), "");
    // LinkHost ends a host at a blank, but here a blank left inside after trimming voids the whole
    // entry, so the result is empty and not a.com.
    EXPECT_EQ(CompetitorHost("https://a.com //b.com"), "") << "a host holds no blank";
    EXPECT_EQ(CompetitorHost("a\x01.com"), "");
}

} // namespace
} // namespace morvane
