/*
 * Runs the site list operations against a site.xml in a temporary directory and checks what ends
 * up on disk. An operation loads the file, changes the tree and saves it, so tests may rewrite the
 * file between calls and read it back through a second document. Renaming a site also touches the
 * data directory, where history files for the new name must exist before the list is saved. The
 * last group needs no files: it checks how a typed address is turned into a site name and which
 * names cannot be used in a file name.
 */
#include "data/sitelist.h"

#include "data/workspace.h"
#include "errors.h"
#include "support/tempdir.h"
#include "text/codepage.h"
#include "xml/xmldocument.h"

#include <gtest/gtest.h>

#include <functional>

namespace morvane {
namespace {

using test::G;
using test::ReadAll;
using test::TempDir;

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n";

class SiteListTest : public ::testing::Test {
protected:
    // May be called again within a test: the next operation loads the file anew and sees the new
    // content.
    void Given(const std::string& body) { m_dir.Write("site.xml", kDecl + body); }
    // Gives the saved file without its declaration and final line break, so that expectations need
    // to spell out the root element alone.
    std::string Body() {
        std::string s = ReadAll(m_dir / "site.xml");
        // Searching backwards from position 0 can match at the very start and nowhere else, which
        // makes this a test for a prefix.
        EXPECT_EQ(s.rfind(kDecl, 0), 0u) << s;
        s = s.substr(kDecl.size());
        // Removes a single line break, so additional ones written by a save would still make the
        // comparison fail.
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    TempDir m_dir;
    XmlDocument m_doc;
    // Declared after the document and the directory because it is initialised from both.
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

// A site without its key is left out of the result but still counted for the position in the
// warning, hence 第1个 although the site listed is the second element.
TEST_F(SiteListTest, EmptyRootAndSiteWithoutAttribute) {
    Given("<WebSites/>");
    EXPECT_TRUE(m_list.Read().empty());
    Given("<WebSites><Site><keyword>k</keyword></Site><Site Target=\"x.com\"/></WebSites>");
    std::vector<std::string> warnings;
    auto sites = m_list.Read(&warnings);
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sites[0].Name, "x.com");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(G("第1个元素\"Site\"没有\"Target\"属性")), std::string::npos) << warnings[0];
}

TEST_F(SiteListTest, OperationsWriteNoWhitespaceAndKeepTheDeclaration) {
    // The line break inside the root is there to be lost: the saved text has no layout between its
    // elements.
    Given("<WebSites>\n</WebSites>");
    m_list.AddSite(G("新站点"));
    m_list.AddKeyword(G("新站点"), G("关键字"));
    EXPECT_EQ(Body(), "<WebSites><Site Target=\"" + G("新站点") + "\"><keyword>" + G("关键字") +
                          "</keyword></Site></WebSites>");
}

// The list does not enforce unique names, so the other operations have to cope with duplicates.
TEST_F(SiteListTest, AddSiteTwiceGivesTwoElements) {
    Given("<WebSites/>");
    m_list.AddSite("a.com");
    m_list.AddSite("a.com");
    EXPECT_EQ(m_list.Read().size(), 2u);
}

// Both sites have a "k3", and in the first it is the last of three. The rename must respect the
// site and keep the keyword's position.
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
    // Puts a history file in place first, so that there is something the delete could wrongly
    // remove.
    EnsureDataFile(DataDir(m_dir.path()), "S_a.dat");
    m_list.DeleteSite("a");
    EXPECT_EQ(Body(), "<WebSites><Site Target=\"b\"/></WebSites>");
    EXPECT_TRUE(std::filesystem::exists(m_dir / "data" / "S_a.dat"));
}

TEST_F(SiteListTest, UnknownNamesLeaveTheContentButTheFileIsWritten) {
    const std::string body = "<WebSites><Site Target=\"a\"><keyword>k</keyword></Site></WebSites>";
    Given(body);
    // A name that is not found is no error: none of these calls throws, and adding a keyword to an
    // unknown site does not create that site.
    m_list.AddKeyword("zzz", "k2");
    m_list.DeleteKeyword("a", "nope");
    m_list.DeleteSite("zzz");
    m_list.RenameKeyword("a", "nope", "x");
    m_list.RenameSite("zzz", "y");
    EXPECT_EQ(Body(), body);
}

TEST_F(SiteListTest, DuplicateSitesAreFoundByTheirTargetWhereverItStands) {
    // The first site's Target is not its first attribute: it is listed under "t" and
    // every operation finds it by "t", never by "a".
    Given("<WebSites><Site Id=\"a\" Target=\"t\"><keyword>k</keyword></Site>"
          "<Site Target=\"a\"><keyword>k</keyword></Site><Site Target=\"a\"><keyword>k</keyword></Site></WebSites>");
    auto sites = m_list.Read();
    ASSERT_EQ(sites.size(), 3u);
    EXPECT_EQ(sites[0].Name, "t");
    EXPECT_EQ(sites[1].Name, "a");

    m_list.AddKeyword("a", "new"); // the first of that name only
    m_list.RenameKeyword("a", "k", "r"); // every site of that name
    EXPECT_EQ(Body(), "<WebSites><Site Id=\"a\" Target=\"t\"><keyword>k</keyword></Site>"
                      "<Site Target=\"a\"><keyword>r</keyword><keyword>new</keyword></Site>"
                      "<Site Target=\"a\"><keyword>r</keyword></Site></WebSites>");
    m_list.DeleteKeyword("a", "new"); // every site of that name: only the first has it
    // The earlier rename turned "k" into "r" in both sites called "a", so this empties both, and
    // they are written as self-closing elements.
    m_list.DeleteKeyword("a", "r");
    EXPECT_EQ(Body(), "<WebSites><Site Id=\"a\" Target=\"t\"><keyword>k</keyword></Site>"
                      "<Site Target=\"a\"/><Site Target=\"a\"/></WebSites>");
    m_list.DeleteSite("a"); // the first only
    EXPECT_EQ(Body(), "<WebSites><Site Id=\"a\" Target=\"t\"><keyword>k</keyword></Site><Site Target=\"a\"/></WebSites>");
    // Finds the first site by its Target although Id stands before it, leaving the second of the
    // two duplicates.
    m_list.DeleteSite("t");
    EXPECT_EQ(Body(), "<WebSites><Site Target=\"a\"/></WebSites>");
}

TEST_F(SiteListTest, RenameSiteCreatesMissingKeywordFilesAndKeepsOldOnes) {
    Given("<WebSites><Site Target=\"old.com\"><keyword>k1</keyword><keyword>" + G("足球") +
          "</keyword><keyword>k3</keyword></Site></WebSites>");
    auto data = m_dir / "data";
    // The history file for the new name and k1 already exists with a line in it. The rename has to
    // keep that content and create just the two missing files, which start empty.
    m_dir.Write("data/K_new.com_k1.dat", "2026-01-01_00:00:00|A|1|1\r\n");
    m_dir.Write("data/K_old.com_k1.dat", "x\r\n");
    m_list.RenameSite("old.com", "new.com");
    EXPECT_EQ(Body(), "<WebSites><Site Target=\"new.com\"><keyword>k1</keyword><keyword>" + G("足球") +
                          "</keyword><keyword>k3</keyword></Site></WebSites>");
    EXPECT_EQ(ReadAll(data / "K_new.com_k1.dat"), "2026-01-01_00:00:00|A|1|1\r\n");
    EXPECT_EQ(ReadAll(data / "K_new.com_足球.dat"), ""); // UTF-8 name on disk
    EXPECT_EQ(ReadAll(data / "K_new.com_k3.dat"), "");
    // Old history is neither moved nor deleted by a rename.
    EXPECT_EQ(ReadAll(data / "K_old.com_k1.dat"), "x\r\n");
}

TEST_F(SiteListTest, RenameSiteThatCannotCreateAHistoryFileLeavesTheSiteList) {
    // The slash in "a/b" makes the file name point into a directory K_new_a that does not exist,
    // so the history file cannot be created.
    const std::string body = "<WebSites><Site Target=\"old\"><keyword>ok</keyword><keyword>a/b</keyword></Site></WebSites>";
    Given(body);
    EXPECT_THROW(m_list.RenameSite("old", "new"), EInOutError);
    EXPECT_EQ(Body(), body);
    // History files are created in keyword order before the site list is saved. The failure
    // therefore leaves a file for "ok" behind, but no renamed site in the list; saving first would
    // leave a renamed site lacking a history file.
    EXPECT_TRUE(std::filesystem::exists(m_dir / "data" / "K_new_ok.dat"));
}

TEST_F(SiteListTest, UnloadableFileRaisesLoadErrorAndStaysAsItIs) {
    m_dir.Write("site.xml", "<WebSites><Site>");
    EXPECT_THROW(m_list.Read(), EXMLLoadError);
    // Adding has to fail at the load, before anything is saved; otherwise the damaged file would
    // be overwritten and its content lost.
    EXPECT_THROW(m_list.AddSite("a.com"), EXMLLoadError);
    EXPECT_EQ(ReadAll(m_dir / "site.xml"), "<WebSites><Site>");
    // The list loads through the document it was given, so the caller can ask that document which
    // file failed.
    EXPECT_EQ(m_doc.ParseError().Url, (m_dir / "site.xml").string());
}

TEST_F(SiteListTest, RootOfAnotherNameIsRefusedWithoutWriting) {
    // This file is well-formed and loads, so the refusal comes from checking the root's name, and
    // it must happen before the save.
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
    // Without a declared encoding XML is UTF-8, so the GBK name passed in is written as UTF-8. The
    // added declaration states the version and no encoding.
    EXPECT_EQ(s, "<?xml version=\"1.0\"?>\n<WebSites><Site Target=\"站\"/></WebSites>\n");
}

} // namespace
} // namespace morvane

namespace morvane {
namespace {

using test::DataFile;
using test::G;
using test::ReadAll;
using test::TempDir;

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// The document lives for this one call, so the result can come from nowhere but the disk.
std::vector<SiteEntry> ReadFresh(const std::filesystem::path& appDir) {
    XmlDocument doc;
    return SiteList(doc, appDir).Read();
}

void ExpectSites(const std::vector<SiteEntry>& got, const std::vector<SiteEntry>& want) {
    // An ASSERT leaves this helper, not the calling test, but it does keep the loop from indexing
    // past the end of a shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].Name, want[i].Name) << i;
        EXPECT_EQ(got[i].Keywords, want[i].Keywords) << i;
    }
}

TEST(SiteListGbk, LongChineseNamesAddedThroughTheOperationsReadBackAsWritten) {
    // The tree's own commands on a new list: sites and long keywords, each step saved and
    // read back by a fresh document as the next start would.
    TempDir dir;
    dir.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<WebSites/>");
    XmlDocument doc;
    SiteList list(doc, dir.path());
    const std::string site = G("北京租房信息网");
    const std::string k1 = Repeat(G("北京租房"), 5);
    const std::string k2 = Repeat(G("朝阳区一居室整租"), 2);
    const std::string k3 = G("北京租房");
    const std::string site2 = G("上海二手房") + ".com";
    // What the file should hold, changed in memory alongside the real list.
    std::vector<SiteEntry> model;
    // The steps share the list and the model by reference and must run in this order: model[1]
    // exists once the second site has been added, and the last step assumes k1 is still the first
    // keyword. For the first site they end with k3 + k1 followed by k3. The bytes 81 40 are a GBK
    // character whose second byte is the ASCII code of "@".
    const std::vector<std::function<void()>> steps = {
        [&] { list.AddSite(site); model.push_back({site, {}}); },
        [&] { list.AddKeyword(site, k1); model[0].Keywords.push_back(k1); },
        [&] { list.AddKeyword(site, k2); model[0].Keywords.push_back(k2); },
        [&] { list.AddKeyword(site, k3); model[0].Keywords.push_back(k3); },
        [&] { list.AddSite(site2); model.push_back({site2, {}}); },
        [&] { list.AddKeyword(site2, k2 + "\x81\x40"); model[1].Keywords.push_back(k2 + "\x81\x40"); },
        [&] { list.RenameKeyword(site, k2, k3 + k1); model[0].Keywords[1] = k3 + k1; },
        [&] { list.DeleteKeyword(site, k1); model[0].Keywords.erase(model[0].Keywords.begin()); },
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NO_THROW(steps[i]());
        // Comparing after each step shows which operation damaged a name, where a single check at
        // the end would show just that one did.
        ExpectSites(ReadFresh(dir.path()), model);
    }
    const std::string saved = ReadAll(dir / "site.xml");
    EXPECT_GE(saved.size(), 200u);
    // Characters that GBK can hold are to be written as their bytes, not as numeric references.
    EXPECT_EQ(saved.find("&#"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<Site Target=\"" + site + "\"><keyword>" + k3 + k1 + "</keyword>"), std::string::npos);
}

TEST(SiteListGbk, GbkHeavyFileKeepsItsNamesThroughEveryOperation) {
    TempDir dir;
    const std::string original = ReadAll(DataFile("xml-gbk-heavy-site.xml"));
    dir.Write("site.xml", original);
    // 丂 is in GBK but not in GB2312, so a file declared as gb2312 has to be read with the larger
    // set.
    const std::vector<SiteEntry> want = {
        {G("北京租房信息网"), {Repeat(G("北京租房"), 5), Repeat(G("朝阳区一居室整租"), 2), G("北京租房")}},
        {G("上海二手房.com"), {G("上海二手房"), G("丂亍专业")}},
    };
    ExpectSites(ReadFresh(dir.path()), want);

    XmlDocument doc;
    SiteList list(doc, dir.path());
    list.AddKeyword(G("不存在"), "x"); // changes nothing, but saves
    // Loading and saving alone must give back the same bytes, layout included.
    EXPECT_EQ(ReadAll(dir / "site.xml"), original);
    list.RenameSite(G("上海二手房.com"), G("上海新房.com"));
    auto data = dir / "data";
    // Paths on disk use the UTF-8 names, while the list itself works with GBK.
    EXPECT_TRUE(std::filesystem::exists(data / "K_上海新房.com_上海二手房.dat"));
    EXPECT_TRUE(std::filesystem::exists(data / "K_上海新房.com_丂亍专业.dat"));
    auto sites = ReadFresh(dir.path());
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(sites[1].Name, G("上海新房.com"));
    EXPECT_EQ(sites[0].Keywords, want[0].Keywords);
}

TEST(SiteListGbk, NamesAreReadWithoutSurroundingBlanksAndFoundByThatText) {
    TempDir dir;
    // Blanks surround both attribute values and texts. In an attribute a literal line break is
    // normalised to a space by the parser, but one written as &#10; or &#13; arrives as a real
    // control character, so trimming has to remove those too.
    dir.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<WebSites>\n"
                          "\t<Site Target=\"  a.com \">\n\t\t<keyword>\n\t\t\t" + G("足球") + "\n\t\t</keyword>\n"
                          "\t\t<keyword> seo tools\t</keyword>\n\t</Site>\n"
                          "\t<Site Target=\"&#10;b.com&#13;&#10;\"><keyword>k</keyword></Site>\n</WebSites>\n");
    ExpectSites(ReadFresh(dir.path()), {{"a.com", {G("足球"), "seo tools"}}, {"b.com", {"k"}}});

    XmlDocument doc;
    SiteList list(doc, dir.path());
    // The names passed are the trimmed ones, so the match must trim the stored text as well. The
    // keywords go from 足球, seo tools to 足球, seo tools, new, then 篮球, seo tools, new, and end as
    // 篮球, new.
    list.AddKeyword("a.com", "new");
    list.RenameKeyword("a.com", G("足球"), G("篮球"));
    list.DeleteKeyword("a.com", "seo tools");
    list.RenameSite("a.com", "c.com");
    // The history file names are built from the trimmed names too.
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "K_c.com_篮球.dat"));
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "K_c.com_new.dat"));
    list.DeleteSite("b.com");
    ExpectSites(ReadFresh(dir.path()), {{"c.com", {G("篮球"), "new"}}});
}

TEST(SiteListGbk, CharacterReferencesReadAsGbkKeepTheirHistoryFileAndSurviveSaves) {
    TempDir dir;
    dir.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<WebSites>"
                          "<Site Target=\"&#x4E2D;&#x6587;.com\"><keyword>&#36275;&#29699;</keyword>"
                          "<keyword>" + G("北京") + "&#128512;</keyword></Site></WebSites>");
    // The references in the site and its first keyword stand for characters GBK has, and are read
    // as 中文 and 足球. Character 128512 has no GBK form and is read as "?".
    const std::vector<SiteEntry> want = {{G("中文.com"), {G("足球"), G("北京") + "?"}}};
    ExpectSites(ReadFresh(dir.path()), want);

    XmlDocument doc;
    SiteList list(doc, dir.path());
    list.AddSite("x.com");
    ExpectSites(ReadFresh(dir.path()), {want[0], {"x.com", {}}});
    // The "?" exists in the name as read, not in the tree: a save made for another site must keep
    // the original character.
    EXPECT_NE(ReadAll(dir / "site.xml").find("&#128512;"), std::string::npos);
    list.RenameSite(G("中文.com"), G("新.com"));
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "K_新.com_足球.dat"));
}

} // namespace
} // namespace morvane

namespace morvane {
namespace {

using test::G;

// What users paste: an address from the browser's bar, with or without its scheme, port
// and path, in any letter case.
TEST(TypedSiteTest, APastedAddressBecomesTheHostInLowerCaseSayingWhatWasTakenAway) {
    // The first two fields are GBK as the program uses them, while the message is written here in
    // UTF-8 and compared after conversion.
    struct Case {
        std::string typed, name, told;
    };
    const std::vector<Case> cases = {
        {"http://WWW.Example.com/", "www.example.com", "已去掉协议“http://”、末尾的“/”，字母改为小写，站点名为“www.example.com”"},
        {"https://example.com:8443/a/b?x=1#top", "example.com",
         "已去掉协议“https://”、端口“:8443”、路径“/a/b?x=1#top”，站点名为“example.com”"},
        {"example.com/", "example.com", "已去掉末尾的“/”，站点名为“example.com”"},
        {"Example.COM", "example.com", "字母改为小写，站点名为“example.com”"},
        {"  example.com:80 ", "example.com", "已去掉端口“:80”，站点名为“example.com”"},
        {"example.com?q", "example.com?q", ""},
        {"example.com", "example.com", ""},
        {"  example.com\n", "example.com", ""},
        // Chinese characters keep their bytes, even a second byte in the range of A-Z.
        {G("http://新闻.com/"), G("新闻.com"), "已去掉协议“http://”、末尾的“/”，站点名为“新闻.com”"},
        {"\x81" "A.com", "\x81" "A.com", ""},
        // Not a scheme, not a port: left for the name rules to refuse.
        {"1http://a.com", "1http:", "已去掉路径“//a.com”，站点名为“1http:”"},
        {"a.com:b", "a.com:b", ""},
        {"http://", "", "已去掉协议“http://”，站点名为“”"},
    };
    for (const Case& c : cases) {
        const TypedSite site = NormaliseSiteName(c.typed);
        EXPECT_EQ(site.Name, c.name) << c.typed;
        EXPECT_EQ(GbkToUtf8(TypedSiteText(site)), c.told) << c.typed;
    }
}

TEST(TypedSiteTest, ANameThatCannotBeAFileNameIsToldWhy) {
    struct Case {
        std::string name, problem;
    };
    // An empty problem means the name can be used. When several characters are not allowed, the
    // first one in the name is reported: "|" for a|b"<>.com. The check has to step over
    // double-byte characters whole, or their second bytes would be taken for separators.
    const std::vector<Case> cases = {
        {"www.example.com", ""},
        {G("新闻.com"), ""},
        // "\x81\x5C" and "\x81\x7C" are characters whose second byte is "\" and "|".
        {"\x81\x5C" "\x81\x7C" ".com", ""},
        {"", "站点名为空，不能作为文件名"},
        {"..", "站点名“..”不能作为文件名"},
        {"a.com:b", "站点名“a.com:b”含有“:”，不能作为文件名"},
        {"a*b.com", "站点名“a*b.com”含有“*”，不能作为文件名"},
        {"a\\b.com", "站点名“a\\b.com”含有“\\”，不能作为文件名"},
        {"a|b\"<>.com", "站点名“a|b\"<>.com”含有“|”，不能作为文件名"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GbkToUtf8(SiteFileNameProblem(c.name)), c.problem) << c.name;
}

} // namespace
} // namespace morvane
