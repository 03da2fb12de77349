// The three data files under the encodings their declarations may name: a change with
// Chinese text is either saved and read back, or refused with the old file left byte
// for byte, and an encoding that cannot take Chinese is named when the file is read.
#include "data/catalogue.h"
#include "data/sitelist.h"
#include "errors.h"
#include "io/ioerror.h"
#include "submit/submit.h"
#include "support/cli.h"
#include "support/tempdir.h"
#include "xml/xmldocument.h"

#include <gtest/gtest.h>

#include <functional>

namespace morvane {
namespace {

using test::G;
using test::ReadAll;
using test::TempDir;

struct Encoding {
    const char* name;  // as declared, "" for no declaration
    bool holdsChinese; // as characters or as references
};

// "gb" is glibc's British ISO 646, whose 0x23 is a pound sign: no "#", so no character
// reference either. ISO646-FR lacks "#" the same way; the Chinese national 7-bit set and
// Latin-1 lack the characters but write references.
const Encoding kEncodings[] = {
    {"gb", false},         {"ISO646-FR", false}, {"GB_1988-80", true}, {"ISO-8859-1", true},
    {"US-ASCII", true},    {"GBK", true},        {"gb2312", true},     {"UTF-8", true},
    {"", true},
};

std::string Declaration(const char* enc) {
    return *enc ? std::string("<?xml version=\"1.0\" encoding=\"") + enc + "\"?>\n" : std::string();
}

// One data file: its name, a body it starts with (ASCII, so that every encoding reads
// it), the change the program makes with Chinese text, and what the reader must find
// after that change was saved.
struct DataFileCase {
    const char* file;
    std::string body;
    std::function<void(const std::filesystem::path& dir)> change;
    std::function<bool(const std::filesystem::path& dir)> readsChange;
    std::function<std::vector<std::string>(const std::filesystem::path& dir)> loadWarnings;
};

std::vector<DataFileCase> Files() {
    static const std::string chinese = G("北京租房价格");
    TSEO engine;
    engine.Target = "http://b.example/";
    engine.Name = chinese;
    engine.Charset = "GB2312";
    engine.KeyURL = "http://b.example/s?wd={$KEYWORD}&pn={$COUNT}";
    engine.KeyExpr = G("约") + "[\\d]+";
    engine.Pages = 2;
    return {
        {"site.xml", "<WebSites><Site Target=\"a.com\"><keyword>seo</keyword></Site></WebSites>\n",
         [](const std::filesystem::path& dir) {
             XmlDocument doc;
             SiteList(doc, dir).AddKeyword("a.com", chinese);
         },
         [](const std::filesystem::path& dir) {
             XmlDocument doc;
             auto sites = SiteList(doc, dir).Read();
             return sites.size() == 1 && sites[0].Keywords == std::vector<std::string>{"seo", chinese};
         },
         [](const std::filesystem::path& dir) {
             XmlDocument doc;
             std::vector<std::string> w;
             SiteList(doc, dir).Read(&w);
             return w;
         }},
        {"se.xml",
         "<SearchEngines><Serach Target=\"http://a.example/\"><name>A</name><charset>UTF-8</charset>"
         "<keyword><url>u</url><regexpr>r</regexpr><page>1</page></keyword></Serach></SearchEngines>\n",
         [engine](const std::filesystem::path& dir) { SaveEngine(dir / "se.xml", engine); },
         [engine](const std::filesystem::path& dir) {
             XmlDocument doc;
             std::vector<TSEO> list;
             ReadCatalogue(doc, dir / "se.xml", list);
             return list.size() == 2 && list[0].Name == "A" && list[1].Name == engine.Name &&
                    list[1].KeyURL == engine.KeyURL && list[1].KeyExpr == engine.KeyExpr;
         },
         [](const std::filesystem::path& dir) {
             XmlDocument doc;
             std::vector<TSEO> list;
             std::vector<std::string> w;
             ReadCatalogue(doc, dir / "se.xml", list, &w);
             return w;
         }},
        {"submit.xml", "<SubmitSites><URL Name=\"Bing\" Type=\"x\">https://www.bing.com/</URL></SubmitSites>\n",
         [](const std::filesystem::path& dir) {
             AddSubmitEntries(SubmitFile(dir), {{chinese, SubmitCategories()[1], "http://h/add?a=1&b=#top"}});
         },
         [](const std::filesystem::path& dir) {
             auto all = ReadSubmitEntries(SubmitFile(dir));
             return all.size() == 2 && all[0].Name == "Bing" && all[1].Name == chinese &&
                    all[1].Type == SubmitCategories()[1] && all[1].Url == "http://h/add?a=1&b=#top";
         },
         [](const std::filesystem::path& dir) {
             std::vector<std::string> w;
             ReadSubmitEntries(SubmitFile(dir), &w);
             return w;
         }},
    };
}

TEST(DeclaredEncoding, AChineseChangeIsSavedAndReadBackOrRefusedLeavingTheFile) {
    for (const Encoding& enc : kEncodings) {
        for (const DataFileCase& c : Files()) {
            SCOPED_TRACE(std::string(c.file) + " declared \"" + enc.name + "\"");
            TempDir dir;
            const std::string before = Declaration(enc.name) + c.body;
            const auto file = dir.Write(c.file, before);

            const std::vector<std::string> warnings = c.loadWarnings(dir.path());
            if (enc.holdsChinese) {
                EXPECT_TRUE(warnings.empty()) << (warnings.empty() ? "" : warnings[0]);
                ASSERT_NO_THROW(c.change(dir.path()));
                EXPECT_TRUE(c.readsChange(dir.path())) << ReadAll(file);
                continue;
            }
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].rfind(G("文件“") + PathText(file) + G("”声明的编码") + enc.name +
                                            G("不能保存中文"), 0),
                      0u)
                << warnings[0];
            try {
                c.change(dir.path());
                ADD_FAILURE() << "saved: " << ReadAll(file);
            } catch (const EInOutError& e) {
                const std::string msg = e.what();
                EXPECT_NE(msg.find(PathText(file)), std::string::npos) << msg;
                EXPECT_NE(msg.find(G("声明的编码") + enc.name), std::string::npos) << msg;
            }
            EXPECT_EQ(ReadAll(file), before);
        }
    }
}

// A file in such an encoding stays usable for what it can carry: the check is on what
// is written, not on the name of the encoding.
TEST(DeclaredEncoding, ASevenBitFileTakesTextItCanCarryAndRefusesOneCharacterItCannot) {
    TempDir dir;
    const std::string before = Declaration("gb") + "<WebSites><Site Target=\"a.com\"/></WebSites>\n";
    dir.Write("site.xml", before);
    XmlDocument doc;
    SiteList sites(doc, dir.path());
    sites.AddKeyword("a.com", "seo tools");
    ASSERT_EQ(sites.Read().at(0).Keywords, std::vector<std::string>{"seo tools"});
    const std::string saved = ReadAll(dir / "site.xml");
    EXPECT_THROW(sites.AddKeyword("a.com", "c#"), EInOutError); // "#" has no place in it
    EXPECT_EQ(ReadAll(dir / "site.xml"), saved);
    EXPECT_THROW(sites.RenameSite("a.com", G("站点")), EInOutError);
    EXPECT_EQ(ReadAll(dir / "site.xml"), saved);
    EXPECT_NE(before, saved);
}

// The CLI names the encoding when it lists the sites or the engines, and lists them.
TEST(DeclaredEncoding, TheCliWarnsOnReadingAndStillLists) {
    TempDir dir;
    dir.Write("site.xml", Declaration("gb") + "<WebSites><Site Target=\"a.com\"/></WebSites>\n");
    dir.Write("se.xml", Declaration("ISO646-FR") + Files()[1].body);
    const std::string ws = " --workspace '" + dir.path().string() + "'";
    const test::CliResult sites = test::RunCli("sites" + ws);
    EXPECT_EQ(sites.status, 0) << sites.out;
    EXPECT_NE(sites.out.find("  a.com\n"), std::string::npos) << sites.out;
    EXPECT_NE(sites.out.find("文件“" + (dir / "site.xml").string() + "”声明的编码gb不能保存中文"), std::string::npos)
        << sites.out;
    const test::CliResult engines = test::RunCli("engines" + ws);
    EXPECT_EQ(engines.status, 0) << engines.out;
    EXPECT_NE(engines.out.find("http://a.example/"), std::string::npos) << engines.out;
    EXPECT_NE(engines.out.find("声明的编码ISO646-FR不能保存中文"), std::string::npos) << engines.out;
}

} // namespace
} // namespace morvane
