#include "data/sitelist.h"

#include "data/workspace.h"
#include "errors.h"
#include "support/tempdir.h"
#include "xml/xmldocument.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::G;
using test::ReadAll;
using test::TempDir;

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n";

class SiteListTest : public ::testing::Test {
protected:
    void Given(const std::string& body) { m_dir.Write("site.xml", kDecl + body); }
    std::string Body() {
        std::string s = ReadAll(m_dir / "site.xml");
        EXPECT_EQ(s.rfind(kDecl, 0), 0u) << s;
        s = s.substr(kDecl.size());
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    TempDir m_dir;
    XmlDocument m_doc;
    SiteList m_list{m_doc, m_dir.path()};
};

TEST_F(SiteListTest, ReadGivesSitesAndKeywordsInOrderIgnoringLayout) {
    Given("<WebSites>\n  <Site Target=\"a.com\">\n    <keyword>" + G("足球") +
          "</keyword>\n    <keyword>seo tools</keyword>\n  </Site>\n  <!-- c -->\n  <Site Target=\"b.com\"/>\n"
          "</WebSites>\n");
    auto sites = m_list.Read();
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(sites[0].Name, "a.com");
    EXPECT_EQ(sites[0].Keywords, (std::vector<std::string>{G("足球"), "seo tools"}));
    EXPECT_EQ(sites[1].Name, "b.com");
    EXPECT_TRUE(sites[1].Keywords.empty());
}

TEST_F(SiteListTest, EmptyRootAndSiteWithoutAttribute) {
    Given("<WebSites/>");
    EXPECT_TRUE(m_list.Read().empty());
    Given("<WebSites><Site><keyword>k</keyword></Site><Site Target=\"x.com\"/></WebSites>");
    auto sites = m_list.Read();
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sites[0].Name, "x.com");
}

TEST_F(SiteListTest, OperationsWriteNoWhitespaceAndKeepTheDeclaration) {
    Given("<WebSites>\n</WebSites>");
    m_list.AddSite(G("新站点"));
    m_list.AddKeyword(G("新站点"), G("关键字"));
    EXPECT_EQ(Body(), "<WebSites><Site Target=\"" + G("新站点") + "\"><keyword>" + G("关键字") +
                          "</keyword></Site></WebSites>");
}

TEST_F(SiteListTest, AddSiteTwiceGivesTwoElements) {
    Given("<WebSites/>");
    m_list.AddSite("a.com");
    m_list.AddSite("a.com");
    EXPECT_EQ(m_list.Read().size(), 2u);
}

TEST_F(SiteListTest, RenameKeywordChangesExactlyThatElement) {
    Given("<WebSites><Site Target=\"a\"><keyword>k1</keyword><keyword>k2</keyword><keyword>k3</keyword>"
          "</Site><Site Target=\"b\"><keyword>k3</keyword></Site></WebSites>");
    m_list.RenameKeyword("a", "k3", "n3");
    m_list.RenameKeyword("b", "k3", "m3");
    EXPECT_EQ(Body(), "<WebSites><Site Target=\"a\"><keyword>k1</keyword><keyword>k2</keyword><keyword>n3</keyword>"
                      "</Site><Site Target=\"b\"><keyword>m3</keyword></Site></WebSites>");
}

TEST_F(SiteListTest, DeleteSiteRemovesItsKeywordsButNoHistoryFile) {
    Given("<WebSites><Site Target=\"a\"><keyword>k</keyword></Site><Site Target=\"b\"/></WebSites>");
    EnsureDataFile(DataDir(m_dir.path()), "S_a.dat");
    m_list.DeleteSite("a");
    EXPECT_EQ(Body(), "<WebSites><Site Target=\"b\"/></WebSites>");
    EXPECT_TRUE(std::filesystem::exists(m_dir / "data" / "S_a.dat"));
}

TEST_F(SiteListTest, UnknownNamesLeaveTheContentButTheFileIsWritten) {
    const std::string body = "<WebSites><Site Target=\"a\"><keyword>k</keyword></Site></WebSites>";
    Given(body);
    m_list.AddKeyword("zzz", "k2");
    m_list.DeleteKeyword("a", "nope");
    m_list.DeleteSite("zzz");
    m_list.RenameKeyword("a", "nope", "x");
    m_list.RenameSite("zzz", "y");
    EXPECT_EQ(Body(), body);
}

TEST_F(SiteListTest, DuplicateSitesAndTheTwoWaysOfFindingThem) {
    // The first site's first attribute is not Target: it shows under "a" (its first
    // attribute) but only the Target-based operations find it by "t".
    Given("<WebSites><Site Id=\"a\" Target=\"t\"><keyword>k</keyword></Site>"
          "<Site Target=\"a\"><keyword>k</keyword></Site><Site Target=\"a\"><keyword>k</keyword></Site></WebSites>");
    auto sites = m_list.Read();
    ASSERT_EQ(sites.size(), 3u);
    EXPECT_EQ(sites[0].Name, "a");

    m_list.AddKeyword("a", "new"); // first attribute: the first element
    m_list.RenameKeyword("a", "k", "r"); // Target, every match: the second and third
    EXPECT_EQ(Body(), "<WebSites><Site Id=\"a\" Target=\"t\"><keyword>k</keyword><keyword>new</keyword></Site>"
                      "<Site Target=\"a\"><keyword>r</keyword></Site><Site Target=\"a\"><keyword>r</keyword></Site>"
                      "</WebSites>");
    m_list.DeleteKeyword("a", "new"); // first attribute, every match: only the first has it
    m_list.DeleteKeyword("a", "r");
    EXPECT_EQ(Body(), "<WebSites><Site Id=\"a\" Target=\"t\"><keyword>k</keyword></Site>"
                      "<Site Target=\"a\"/><Site Target=\"a\"/></WebSites>");
    m_list.DeleteSite("a"); // Target, first only
    EXPECT_EQ(Body(), "<WebSites><Site Id=\"a\" Target=\"t\"><keyword>k</keyword></Site><Site Target=\"a\"/></WebSites>");
    m_list.DeleteSite("t");
    EXPECT_EQ(Body(), "<WebSites><Site Target=\"a\"/></WebSites>");
}

TEST_F(SiteListTest, RenameSiteCreatesMissingKeywordFilesAndKeepsOldOnes) {
    Given("<WebSites><Site Target=\"old.com\"><keyword>k1</keyword><keyword>" + G("足球") +
          "</keyword><keyword>k3</keyword></Site></WebSites>");
    auto data = m_dir / "data";
    m_dir.Write("data/K_new.com_k1.dat", "2026-01-01_00:00:00|A|1|1\r\n");
    m_dir.Write("data/K_old.com_k1.dat", "x\r\n");
    m_list.RenameSite("old.com", "new.com");
    EXPECT_EQ(Body(), "<WebSites><Site Target=\"new.com\"><keyword>k1</keyword><keyword>" + G("足球") +
                          "</keyword><keyword>k3</keyword></Site></WebSites>");
    EXPECT_EQ(ReadAll(data / "K_new.com_k1.dat"), "2026-01-01_00:00:00|A|1|1\r\n");
    EXPECT_EQ(ReadAll(data / "K_new.com_足球.dat"), ""); // UTF-8 name on disk
    EXPECT_EQ(ReadAll(data / "K_new.com_k3.dat"), "");
    EXPECT_EQ(ReadAll(data / "K_old.com_k1.dat"), "x\r\n");
}

TEST_F(SiteListTest, RenameSiteThatCannotCreateAHistoryFileLeavesTheSiteList) {
    const std::string body = "<WebSites><Site Target=\"old\"><keyword>ok</keyword><keyword>a/b</keyword></Site></WebSites>";
    Given(body);
    EXPECT_THROW(m_list.RenameSite("old", "new"), EInOutError);
    EXPECT_EQ(Body(), body);
    EXPECT_TRUE(std::filesystem::exists(m_dir / "data" / "K_new_ok.dat"));
}

TEST_F(SiteListTest, UnloadableFileRaisesLoadErrorAndStaysAsItIs) {
    m_dir.Write("site.xml", "<WebSites><Site>");
    EXPECT_THROW(m_list.Read(), EXMLLoadError);
    EXPECT_THROW(m_list.AddSite("a.com"), EXMLLoadError);
    EXPECT_EQ(ReadAll(m_dir / "site.xml"), "<WebSites><Site>");
    EXPECT_EQ(m_doc.ParseError().Url, (m_dir / "site.xml").string());
}

TEST_F(SiteListTest, RootOfAnotherNameIsRefusedWithoutWriting) {
    Given("<SearchEngines/>");
    EXPECT_THROW(m_list.AddSite("a.com"), EMorvane);
    EXPECT_EQ(Body(), "<SearchEngines/>");
}

TEST(SiteListFile, FileWithoutDeclarationIsWrittenWithoutEncoding) {
    TempDir dir;
    dir.Write("site.xml", "<WebSites/>");
    XmlDocument doc;
    SiteList list(doc, dir.path());
    list.AddSite(G("站"));
    std::string s = ReadAll(dir / "site.xml");
    EXPECT_EQ(s, "<?xml version=\"1.0\"?>\n<WebSites><Site Target=\"站\"/></WebSites>\n");
}

} // namespace
} // namespace morvane
