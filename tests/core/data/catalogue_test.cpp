/*
 * Checks how a search engine catalogue is read from XML into TSEO records and how one record is
 * saved back into it. Most tests build a small file from Engine, read it through Read and compare
 * fields; those that need the partly filled list or the parse record call ReadCatalogue with a
 * document of their own. The save tests write a Sample with SaveEngine and read the file again
 * from disk. Text in the records is GBK whatever the file declares. Error tests catch the narrower
 * exception types before EMorvane, so that a wrong type fails.
 */
#include "data/catalogue.h"

#include "errors.h"
#include "support/tempdir.h"
#include "xml/xmldocument.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::G;
using test::ReadAll;
using test::TempDir;

// Put before a test's XML by hand, as Engine does not add it. Text after it has to be GBK bytes,
// hence the calls of G.
const char* kDecl = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";

// Nothing is escaped here, so the arguments must already be XML text; a test can pass
// "Pre&#13;tty" and have the parser resolve it. The page is a string so that values that are no
// numbers can be written too. The default element name is spelled as the program writes it.
std::string Engine(const std::string& target, const std::string& name, const std::string& page = "3",
                   const std::string& element = "Serach", const std::string& attr = "Target") {
    return "<" + element + " " + attr + "=\"" + target + "\"><name>" + name +
           "</name><charset>GB2312</charset><site><url>http://s/{$SITE}</url><regexpr>" + G("约") +
           "+[\\d\\,\\.]+</regexpr></site><link><url>http://l/{$SITE}</url><regexpr>L</regexpr></link>"
           "<keyword><url>http://k/{$KEYWORD}&amp;pn={$COUNT}</url><regexpr>K</regexpr><page>" +
           page + "</page></keyword></" + element + ">";
}

// Uses a new document each time, so nothing is carried over from an earlier read. When
// ReadCatalogue throws, the list and the parse record are lost with it; tests that look at either
// call it themselves.
std::vector<TSEO> Read(const std::filesystem::path& file) {
    XmlDocument doc;
    std::vector<TSEO> list;
    ReadCatalogue(doc, file, list);
    return list;
}

// The values hold characters that mean something in XML, such as & in the URLs and <b>"& in
// LinkExpr. They come back equal only if saving escapes them and reading undoes it once.
TSEO Sample(const std::string& target, const std::string& name, int pages) {
    TSEO s;
    s.Name = name;
    s.Target = target;
    s.Charset = "UTF-8";
    s.SiteURL = "http://x/s?q=site:{$SITE}";
    s.SiteExpr = G("约") + "+[\\d\\,\\.]+";
    s.LinkURL = "http://x/s?q=link:{$SITE}";
    s.LinkExpr = "<b>\"&";
    s.KeyURL = "http://x/s?q={$KEYWORD}&p={$INDEX}";
    s.KeyExpr = "href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&]+\\starget=\"_blank\"";
    s.Pages = pages;
    return s;
}

// Compares field by field, so a failure names the field and the others are still checked. A field
// added to TSEO is covered by the save tests only once it is added here.
void ExpectSame(const TSEO& a, const TSEO& b) {
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Target, b.Target);
    EXPECT_EQ(a.Charset, b.Charset);
    EXPECT_EQ(a.SiteURL, b.SiteURL);
    EXPECT_EQ(a.SiteExpr, b.SiteExpr);
    EXPECT_EQ(a.LinkURL, b.LinkURL);
    EXPECT_EQ(a.LinkExpr, b.LinkExpr);
    EXPECT_EQ(a.KeyURL, b.KeyURL);
    EXPECT_EQ(a.KeyExpr, b.KeyExpr);
    EXPECT_EQ(a.Pages, b.Pages);
}

// Gives an empty string when n is zero or negative.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

TEST(Catalogue, ReadsEveryFieldInFileOrder) {
    TempDir dir;
    auto file = dir.Write("se.xml", std::string(kDecl) + "<SearchEngines>" + Engine("http://a/", G("百度")) +
                                        Engine("http://b/", "B", "10") + "</SearchEngines>");
    auto list = Read(file);
    ASSERT_EQ(list.size(), 2u);
    const TSEO& a = list[0];
    EXPECT_EQ(a.Name, G("百度"));
    EXPECT_EQ(a.Target, "http://a/");
    EXPECT_EQ(a.Charset, "GB2312");
    EXPECT_EQ(a.SiteURL, "http://s/{$SITE}");
    EXPECT_EQ(a.SiteExpr, G("约") + "+[\\d\\,\\.]+");
    EXPECT_EQ(a.LinkURL, "http://l/{$SITE}");
    EXPECT_EQ(a.LinkExpr, "L");
    // Written as &amp; in the file and read as a single &.
    EXPECT_EQ(a.KeyURL, "http://k/{$KEYWORD}&pn={$COUNT}");
    EXPECT_EQ(a.KeyExpr, "K");
    EXPECT_EQ(a.Pages, 3);
    EXPECT_EQ(list[1].Name, "B");
    // Two digits show that the page count is read as a whole number and not as one character.
    EXPECT_EQ(list[1].Pages, 10);
}

TEST(Catalogue, ElementAndAttributeNamesAndChildOrderDoNotMatter) {
    TempDir dir;
    std::string odd = "<Engine Addr=\"http://first/\" Target=\"http://second/\"><keyword><page>2</page>"
                      "<regexpr>K</regexpr><url>U</url></keyword><charset>UTF-8</charset><name>N</name>"
                      "<link><regexpr>L</regexpr><url>LU</url></link><site><regexpr>S</regexpr><url>SU</url></site>"
                      "</Engine>";
    auto file = dir.Write("se.xml", std::string(kDecl) + "<SearchEngines><!-- note --><?pi x?>" + odd +
                                        "</SearchEngines>");
    auto list = Read(file);
    ASSERT_EQ(list.size(), 1u);
    // The address is the attribute the wizard saves under, wherever it stands.
    EXPECT_EQ(list[0].Target, "http://second/");
    EXPECT_EQ(list[0].Name, "N");
    EXPECT_EQ(list[0].Charset, "UTF-8");
    EXPECT_EQ(list[0].SiteURL, "SU");
    EXPECT_EQ(list[0].KeyURL, "U");
    EXPECT_EQ(list[0].Pages, 2);
}

TEST(Catalogue, EmptyRootGivesEmptyList) {
    TempDir dir;
    EXPECT_TRUE(Read(dir.Write("se.xml", std::string(kDecl) + "<SearchEngines/>")).empty());
}

// Only the page is given, because it alone may not be missing: without a number there the read
// fails, as the tests below show. An empty Target is accepted as well.
TEST(Catalogue, MissingChildElementsReadAsEmpty) {
    TempDir dir;
    auto file = dir.Write("se.xml", std::string(kDecl) +
                                        "<SearchEngines><Serach Target=\"\"><name>X</name><keyword><page>1</page></keyword>"
                                        "</Serach></SearchEngines>");
    auto list = Read(file);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Target, "");
    EXPECT_EQ(list[0].Charset, "");
    EXPECT_EQ(list[0].SiteURL, "");
    EXPECT_EQ(list[0].Pages, 1);
}

TEST(Catalogue, BadPageIsAConversionErrorNamingFileEngineAndElement) {
    // A fraction, letters, nothing, a blank between digits, and a number too large for a 32-bit
    // int. None is rounded, cut short or replaced by a default.
    for (const char* page : {"3.0", "abc", "", "3 4", "99999999999"}) {
        TempDir dir;
        auto file = dir.Write("se.xml", std::string(kDecl) + "<SearchEngines>" + Engine("http://a/", "A") +
                                            Engine("http://b/", G("搜狗")) +
                                            Engine("http://c/", "C", page) + "</SearchEngines>");
        XmlDocument doc;
        std::vector<TSEO> list;
        try {
            ReadCatalogue(doc, file, list);
            FAIL() << "no error for page " << page;
        } catch (const EConvertError& e) {
            // Engines are counted from 1, so the bad one, last of three, is the third. The message
            // is GBK and quotes the page text unchanged.
            EXPECT_EQ(std::string(e.what()), G("文档\"") + file.string() + G("\"中第3个搜索引擎\"C\"(http://c/)的元素"
                                                                                "\"keyword/page\"不是整数: '") +
                                                 page + "' is not a valid integer value");
        }
        // Engines are added to the list as they are read, so the two before the bad one are still
        // there after the exception.
        ASSERT_EQ(list.size(), 2u) << page;
        EXPECT_EQ(list[1].Name, G("搜狗"));
    }
}

// An absent page element reads as empty text, so the message ends in '' just as for an empty one.
TEST(Catalogue, MissingPageNamesTheEngineToo) {
    TempDir dir;
    auto file = dir.Write("se.xml", std::string(kDecl) + "<SearchEngines><Serach Target=\"http://x/\"><name>" +
                                        G("无页数") + "</name><keyword><url>u</url></keyword></Serach></SearchEngines>");
    XmlDocument doc;
    std::vector<TSEO> list;
    try {
        ReadCatalogue(doc, file, list);
        FAIL();
    } catch (const EConvertError& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find(file.string()), std::string::npos) << m;
        EXPECT_NE(m.find(G("\"无页数\"(http://x/)")), std::string::npos) << m;
        EXPECT_NE(m.find("keyword/page"), std::string::npos) << m;
        EXPECT_NE(m.find("'' is not a valid integer value"), std::string::npos) << m;
    }
}

// Name, charset, URLs and page lose blanks, tabs and line breaks at both ends. The expressions
// keep theirs, because a blank there may be part of what is matched.
TEST(Catalogue, SingleLineFieldsAreTrimmedAndExpressionsKeptAsTheyStand) {
    TempDir dir;
    // As a hand-formatted file lays them out.
    auto file = dir.Write("se.xml", std::string(kDecl) +
                                        "<SearchEngines>\n\t<Serach Target=\"http://p/\">\n"
                                        "\t\t<name>\n\t\tPretty " + G("引擎") + "\n\t</name>\n"
                                        "\t\t<charset> UTF-8 </charset>\n"
                                        "\t\t<site><url>\r\n\t\t\thttp://p/s?q={$SITE}\r\n\t\t</url>"
                                        "<regexpr> " + G("约") + "+[\\d]+ </regexpr></site>\n"
                                        "\t\t<link><url>\thttp://p/l?q={$SITE} </url><regexpr>\tL\n</regexpr></link>\n"
                                        "\t\t<keyword><url>\n http://p/k?q={$KEYWORD}&amp;pn={$COUNT}\n</url>"
                                        "<regexpr> href </regexpr><page> 3 </page></keyword>\n"
                                        "\t</Serach>\n</SearchEngines>\n");
    auto list = Read(file);
    ASSERT_EQ(list.size(), 1u);
    const TSEO& e = list[0];
    // Only the ends are trimmed; the blank between the two words stays.
    EXPECT_EQ(e.Name, "Pretty " + G("引擎"));
    EXPECT_EQ(e.Charset, "UTF-8");
    EXPECT_EQ(e.SiteURL, "http://p/s?q={$SITE}");
    EXPECT_EQ(e.LinkURL, "http://p/l?q={$SITE}");
    EXPECT_EQ(e.KeyURL, "http://p/k?q={$KEYWORD}&pn={$COUNT}");
    EXPECT_EQ(e.Pages, 3);
    EXPECT_EQ(e.SiteExpr, " " + G("约") + "+[\\d]+ ");
    EXPECT_EQ(e.LinkExpr, "\tL\n");
    EXPECT_EQ(e.KeyExpr, " href ");
}

TEST(Catalogue, NameWithALineBreakOrBarIsRefusedNamingFileAndEngine) {
    // The reference &#13; is needed to get a carriage return through, since an XML parser turns a
    // literal one into a line feed. In the last name trimming takes away the outer breaks, but the
    // one between A and B remains, so it is refused too.
    const char* names[] = {"Pre\ntty", "Pre&#13;tty", "A|B", "|", "\n\tA\n\tB\n"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TempDir dir;
        auto file = dir.Write("se.xml", std::string(kDecl) + "<SearchEngines>" + Engine("http://a/", G("百度")) +
                                            Engine("http://bad/", name) + Engine("http://c/", "C") +
                                            "</SearchEngines>");
        XmlDocument doc;
        std::vector<TSEO> list;
        try {
            ReadCatalogue(doc, file, list);
            FAIL() << "read";
        } catch (const EXMLError&) {
            FAIL() << "the file parsed: no parse record to show";
        } catch (const EConvertError&) {
            FAIL() << "not a conversion";
        } catch (const EMorvane& e) {
            const std::string m = e.what();
            // rfind with position 0 matches only at the start, so the message must begin with the
            // file and the engine's place, here 2.
            EXPECT_EQ(m.rfind(G("文档\"") + file.string() + G("\"中第2个搜索引擎\""), 0), 0u) << m;
            EXPECT_NE(m.find("(http://bad/)"), std::string::npos) << m;
            EXPECT_NE(m.find(G("的名称含有换行符或\"|\"")), std::string::npos) << m;
        }
        // Reading stops at the bad engine: the one before it is kept, and C after it is never
        // reached.
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].Name, G("百度"));
    }
}

TEST(Catalogue, GbkHeavyCatalogueReadsEveryFieldAndSurvivesASave) {
    TempDir dir;
    // The sample is copied into the temporary directory, so the saves below do not change the test
    // data.
    auto file = dir.Write("se.xml", ReadAll(test::DataFile("xml-gbk-heavy-se.xml")));
    // Run before and after the save, to show that the existing engines come through it unchanged.
    // An ASSERT in here leaves only the lambda, so the test itself goes on.
    auto check = [&](const std::vector<TSEO>& list) {
        ASSERT_GE(list.size(), 2u);
        EXPECT_EQ(list[0].Name, G("百度搜索"));
        EXPECT_EQ(list[0].Target, "http://www.baidu.example/");
        EXPECT_EQ(list[0].Charset, "GB2312");
        EXPECT_EQ(list[0].SiteExpr, G("找到相关网页约+[\\d\\,\\.]+篇"));
        EXPECT_EQ(list[0].LinkExpr, G("找到相关结果约+[\\d\\,\\.]+个"));
        EXPECT_EQ(list[0].KeyURL, "http://www.baidu.example/s?wd={$KEYWORD}&pn={$COUNT}");
        EXPECT_EQ(list[0].Pages, 3);
        EXPECT_EQ(list[1].Name, G("搜狗网页"));
        EXPECT_EQ(list[1].Charset, "UTF-8");
        EXPECT_EQ(list[1].SiteExpr, G("搜狗已为您找到约+[\\d\\,\\.]+条相关结果"));
        EXPECT_EQ(list[1].Pages, 2);
    };
    check(Read(file));
    // Six characters repeated 8 times give 48 characters, or 96 bytes in GBK, a long run of
    // double-byte text for the save to write and the next read to decode.
    TSEO added = Sample("http://new/", Repeat(G("新的搜索引擎"), 8), 5);
    added.KeyExpr = G("第+[\\d]+页");
    SaveEngine(file, added);
    auto list = Read(file);
    check(list);
    ASSERT_EQ(list.size(), 3u);
    ExpectSame(list[2], added);
    const std::string saved = ReadAll(file);
    // The comment written by hand in the file must outlive a save.
    EXPECT_NE(saved.find(G("<!-- 本文件由手工整理")), std::string::npos);
    EXPECT_EQ(saved.find("&#"), std::string::npos) << "GBK text written as references";
    // Replacing the first engine keeps the others byte for byte.
    TSEO changed = Sample("http://www.baidu.example/", G("百度搜索"), 3);
    // The Target is that of the first engine, so this replaces it and the list stays at three.
    SaveEngine(file, changed);
    list = Read(file);
    ASSERT_EQ(list.size(), 3u);
    ExpectSame(list[0], changed);
    EXPECT_EQ(list[1].SiteExpr, G("搜狗已为您找到约+[\\d\\,\\.]+条相关结果"));
    ExpectSame(list[2], added);
}

TEST(Catalogue, CharacterReferencesReadAsGbkAndSurviveASave) {
    TempDir dir;
    // Written so by tools that save a gb2312 file holding a character outside GB2312.
    auto file = dir.Write("se.xml", std::string(kDecl) + "<SearchEngines>" +
                                        Engine("http://a/", "&#30334;&#24230;&#x4E02;") + "</SearchEngines>");
    // The first two references are 百 and 度. U+4E02 is 81 40 in GBK and lies outside GB2312, whose
    // lead bytes start at A1, so a strict GB2312 conversion would lose it.
    EXPECT_EQ(Read(file)[0].Name, G("百度") + "\x81\x40");
    // Saving another engine writes the whole file again, so the character outside GB2312 has to
    // survive being written under the gb2312 declaration.
    SaveEngine(file, Sample("http://b/", "B", 1));
    auto list = Read(file);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Name, G("百度") + "\x81\x40");
    EXPECT_EQ(list[1].Name, "B");
}

TEST(Catalogue, UnloadableFileRaisesLoadErrorWithParseRecord) {
    TempDir dir;
    // An empty file, a root left open, an engine left open inside it, and text that is no XML.
    const std::string cases[] = {"", "<SearchEngines>", "<?xml version=\"1.0\"?><SearchEngines><Serach>",
                                 "not xml at all"};
    for (const std::string& body : cases) {
        auto file = dir.Write("se.xml", body);
        XmlDocument doc;
        std::vector<TSEO> list;
        try {
            ReadCatalogue(doc, file, list);
            FAIL() << "loaded: " << body;
        } catch (const EXMLLoadError& e) {
            // The exception carries only the advice to the user. Where and why the parse failed
            // stays in the document that the caller passed in, so the test keeps its own.
            EXPECT_EQ(std::string(e.what()), G("请重新下载该文档或手工修改！"));
            EXPECT_EQ(doc.ParseError().Url, file.string());
            EXPECT_NE(doc.ParseError().Reason, "");
        }
        EXPECT_TRUE(list.empty());
    }
    XmlDocument doc;
    std::vector<TSEO> list;
    // A file that is not there is no damaged file: it says so without the repair advice.
    EXPECT_THROW(ReadCatalogue(doc, dir / "missing.xml", list), EInOutError);
}

TEST(Catalogue, RootOfAnotherNameIsAClearErrorNotALoadError) {
    TempDir dir;
    auto file = dir.Write("se.xml", std::string(kDecl) + "<WebSites>" + Engine("http://a/", "A") + "</WebSites>");
    XmlDocument doc;
    std::vector<TSEO> list;
    try {
        ReadCatalogue(doc, file, list);
        FAIL();
    } catch (const EXMLError&) {
        // This file is well-formed, so an EXMLError would send the caller to a parse record that
        // has nothing to tell.
        FAIL() << "must not show a parse record of a file that parsed";
    } catch (const EMorvane& e) {
        // The message names the root element that was expected.
        EXPECT_NE(std::string(e.what()).find("SearchEngines"), std::string::npos);
    }
    // The engine inside the wrong root is valid in itself, yet it must not be taken.
    EXPECT_TRUE(list.empty());
}

TEST(SaveEngine, AppendsANewTargetAndReadsBackEveryField) {
    TempDir dir;
    auto file = dir.Write("se.xml", std::string(kDecl) + "<SearchEngines>" + Engine("http://a/", "A") +
                                        "</SearchEngines>");
    TSEO added = Sample("http://new/", G("新引擎"), 3);
    EXPECT_TRUE(SaveEngine(file, added));
    auto list = Read(file);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Name, "A");
    ExpectSame(list[1], added);
    std::string saved = ReadAll(file);
    // The save must leave the declaration at the very start of the file, unchanged.
    EXPECT_EQ(saved.rfind(kDecl, 0), 0u);
    // The new engine is set on its own line and indented with tabs, although the rest of this file
    // is a single line.
    EXPECT_NE(saved.find("\n\t<Serach Target=\"http://new/\">\n\t\t<name>"), std::string::npos) << saved;
    EXPECT_NE(saved.find(G("新引擎")), std::string::npos); // stored in the declared code page
}

TEST(SaveEngine, ReplacesTheFirstEngineOfTheSameTargetInPlace) {
    TempDir dir;
    auto file = dir.Write("se.xml", std::string(kDecl) + "<SearchEngines>" + Engine("http://a/", "A") +
                                        Engine("http://b/", "B1") + Engine("http://c/", "C") +
                                        Engine("http://b/", "B2") + "</SearchEngines>");
    TSEO changed = Sample("http://b/", "Bnew", 7);
    SaveEngine(file, changed);
    auto list = Read(file);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].Name, "A");
    ExpectSame(list[1], changed);
    EXPECT_EQ(list[2].Name, "C");
    EXPECT_EQ(list[3].Name, "B2");
    // The old expression shows that the second engine kept its own content and not just its name.
    EXPECT_EQ(list[3].LinkExpr, "L");
}

// The edge of replacing in place: no engine follows the one that is replaced. The list must still
// hold two, with B2 at index 1.
TEST(SaveEngine, ReplacingTheLastEngineKeepsItLast) {
    TempDir dir;
    auto file = dir.Write("se.xml", std::string(kDecl) + "<SearchEngines>" + Engine("http://a/", "A") +
                                        Engine("http://b/", "B") + "</SearchEngines>");
    SaveEngine(file, Sample("http://b/", "B2", 1));
    auto list = Read(file);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].Name, "B2");
}

// The name goes in as GBK, is stored as UTF-8 because the file declares it, and comes back as GBK.
// The empty root also makes this the first engine of the catalogue.
TEST(SaveEngine, KeepsAUtf8Declaration) {
    TempDir dir;
    auto file = dir.Write("se.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SearchEngines/>");
    SaveEngine(file, Sample("http://u/", G("搜索"), 2));
    std::string saved = ReadAll(file);
    EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_NE(saved.find("搜索"), std::string::npos);
    EXPECT_EQ(Read(file)[0].Name, G("搜索"));
}

// SaveEngine takes no document from its caller, so a file that does not parse has to surface as an
// EMorvane that is not an EXMLError; the caller would have no parse record to show.
TEST(SaveEngine, LoadAndWriteFailuresLeaveTheFileAndAreNotParseRecordErrors) {
    TempDir dir;
    auto bad = dir.Write("bad/se.xml", "<SearchEngines>");
    try {
        SaveEngine(bad, Sample("http://a/", "A", 3));
        FAIL();
    } catch (const EXMLError&) {
        FAIL() << "the engine save has its own document";
    } catch (const EMorvane&) {
    }
    // The damaged file keeps its bytes, so it can still be repaired by hand.
    EXPECT_EQ(ReadAll(bad), "<SearchEngines>");
    // A missing catalogue is an error too; saving does not count as starting a new one.
    EXPECT_THROW(SaveEngine(dir / "missing.xml", Sample("http://a/", "A", 3)), EMorvane);
}

} // namespace
} // namespace morvane
