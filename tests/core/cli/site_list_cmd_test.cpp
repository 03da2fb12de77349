// "morvane-cli site", "keyword", "import-keywords" and "tags": the site list and the
// keywords' tags changed from the command line under the tree's rules, with the report
// of what was added, skipped and refused.
#include "data/sitelist.h"
#include "data/workspace.h"
#include "data/tags.h"
#include "support/cli.h"
#include "support/tempdir.h"
#include "text/codepage.h"
#include "xml/xmldocument.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace morvane {
namespace {

using test::G;
using test::ReadAll;
using test::TempDir;

// The start of each test: one site with one keyword. The tests rely on a.com being entry 0 and on
// "old" being its first keyword.
const std::string kSites = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<WebSites><Site Target=\"a.com\">"
                           "<keyword>old</keyword></Site></WebSites>\n";

class SiteListCli : public ::testing::Test {
protected:
    void SetUp() override { ws.Write("site.xml", kSites); }
    // The prefix sets the variable first and then wraps the program. The configuration directory
    // lies inside the temporary workspace, so the user's own settings play no part. timeout ends a
    // hanging command after 60 seconds and kills it 5 seconds later if it is still there.
    test::CliResult Cli(const std::string& args) const {
        return test::RunCli("--workspace '" + ws.path().string() + "' " + args,
                            "XDG_CONFIG_HOME='" + (ws / "config").string() + "' timeout -k 5 60");
    }
    // A new document is loaded on each call, so the result is what the command left on disk. Names
    // and keywords come back in GBK, so Chinese expectations need G.
    std::vector<SiteEntry> Sites() {
        XmlDocument doc;
        return SiteList(doc, ws.path()).Read();
    }
    // The name is given in GBK, and DataFilePath makes the path on disk from it.
    bool HasFile(const std::string& gbkName) const { return std::filesystem::exists(DataFilePath(ws / "data", gbkName)); }
    TempDir ws;
};

TEST_F(SiteListCli, SiteAndKeywordAddAndRemove) {
    // One argument for each outcome: cleaned up and added, already there, refused, plainly added.
    // Status 3 says that something was refused, although the rest was carried out.
    test::CliResult r = Cli("site add 'HTTP://Www.B.com:8080/x/' a.com 'bad*name.com' c.com");
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("added www.b.com: 已去掉协议“HTTP://”、端口“:8080”、路径“/x/”，字母改为小写"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("skipped a.com: 已经存在[a.com]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("refused bad*name.com: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("added 2, skipped 1, refused 1\n"), std::string::npos) << r.out;
    auto sites = Sites();
    // a.com and the two added sites, which stand after it in the order of the arguments.
    ASSERT_EQ(sites.size(), 3u);
    EXPECT_EQ(sites[1].Name, "www.b.com");
    EXPECT_EQ(sites[2].Name, "c.com");
    // Adding a site also creates its history files, before any query has run.
    EXPECT_TRUE(HasFile("S_www.b.com.dat"));
    EXPECT_TRUE(HasFile("L_c.com.dat"));

    // A.COM finds a.com whatever its case. Blanks at the ends are cut before the duplicate check,
    // so ' old ' is skipped as "old", while the blank inside 篮 球 stays.
    r = Cli("keyword add A.COM 足球 ' old ' 'a|b' '  篮 球  '");
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("added a.com 足球\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("skipped a.com old: 已经存在"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("refused a.com a|b: [a|b]不符合输入要求"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("added a.com 篮 球\n"), std::string::npos) << r.out;
    EXPECT_EQ(Sites()[0].Keywords, (std::vector<std::string>{"old", G("足球"), G("篮 球")}));
    EXPECT_TRUE(HasFile("K_a.com_" + G("足球") + ".dat"));

    // An unknown site stops the whole command with status 2. Status 3 is for single items refused
    // out of a list.
    r = Cli("keyword add nosuch.com k");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("没有这个站点"), std::string::npos) << r.out;

    r = Cli("keyword remove a.com 足球");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "removed a.com 足球\n");
    // Removing the same keyword again finds nothing and is an error, not a silent success.
    r = Cli("keyword remove a.com 足球");
    EXPECT_EQ(r.status, 2) << r.out;
    // The site is found without regard to case and reported as it is stored.
    r = Cli("site remove WWW.B.COM");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "removed www.b.com\n");
    sites = Sites();
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(sites[1].Name, "c.com");

    r = Cli("site");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("usage: morvane-cli site add SITE..."), std::string::npos) << r.out;
}

TEST_F(SiteListCli, TagsAddRemoveListAndFollowARemove) {
    // Status 3 comes from k|x, which is refused. 足球 is added all the same, and the tags below need
    // it.
    ASSERT_EQ(Cli("keyword add a.com 'k|x' 足球").status, 3);
    // 体育 is given twice and kept once. The tag 'x,y' holds the character that separates tags.
    test::CliResult r = Cli("tags add a.com old 体育 'x,y' 体育");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "a.com\told\t体育,x,y\n");
    // In the file the comma inside a tag becomes %2C, so the line splits into two tags and not
    // three. The listing prints a plain comma.
    EXPECT_EQ(ReadAll(ws / "tags.dat"), "a.com|old|" + G("体育") + ",x%2Cy\r\n");
    EXPECT_EQ(Cli("tags add a.com 足球 hot").status, 0);
    r = Cli("tags list");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "a.com\told\t体育,x,y\na.com\t足球\thot\n");

    // A tag that is not there is passed over without an error, unlike a missing keyword or site.
    r = Cli("tags remove a.com old 体育 nosuch");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "a.com\told\tx,y\n");
    r = Cli("tags add a.com missing t");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("没有这个关键字: missing"), std::string::npos) << r.out;
    // A tag with blanks around it is refused, where a keyword would be trimmed.
    r = Cli("tags add a.com old ' t '");
    EXPECT_EQ(r.status, 2) << r.out;

    // Tags go with what they belong to: first with the removed keyword, then with the removed
    // site, until the list prints nothing.
    EXPECT_EQ(Cli("keyword remove a.com old").status, 0);
    EXPECT_EQ(Cli("tags list").out, "a.com\t足球\thot\n");
    EXPECT_EQ(Cli("site remove a.com").status, 0);
    EXPECT_EQ(Cli("tags list").out, "");
}

// One import file a case: what is reported for it and which keywords a.com and the
// other sites end with.
struct ImportCase {
    const char* name;
    std::string bytes;
    // 3 as soon as one line is refused. Skipped duplicates alone leave it at 0.
    int status;
    // Each is searched for as a part of the output. Some end before the line does, so only their
    // beginning is checked.
    std::vector<std::string> reported;  // lines the report holds (UTF-8)
    std::vector<std::string> keywordsOfA; // GBK, after "old"
};

TEST_F(SiteListCli, ImportKeywordsFromFiles) {
    const std::string bom = "\xEF\xBB\xBF";
    const ImportCase cases[] = {
        {"utf8 with BOM and tags", bom + "a.com,足球,体育;热门\r\nb.com,篮球\r\n", 0,
         {"line 1: added a.com 足球\n", "line 2: added b.com 篮球\n", "added 2, skipped 0, refused 0\n"},
         {G("足球")}},
        {"gbk", G("# 注释\n\na.com,网球\nA.COM , 网球 \n"), 0,
         {"line 3: added a.com 网球\n", "line 4: skipped a.com 网球: 已经存在\n"},
         {G("网球")}},
        {"utf8 without BOM, quoted", "\"a.com\",\"x, y\",\"t1,t2\"\na.com,\"semi;colon\"\na.com,\"say \"\"hi\"\"\"\n", 3,
         {"line 1: added a.com x, y\n", "line 2: added a.com semi;colon\n",
          "line 3: refused a.com say \"hi\": [say \"hi\"]不符合输入要求\n"},
         {"x, y", "semi;colon"}},
        {"bar, blanks, fields", "a.com,k|1\na.com,   \na.com,k,t,extra\njust-one\nbad site,k\na.com,old\n", 3,
         {"line 1: refused a.com k|1: [k|1]不符合输入要求\n", "line 2: refused a.com : 关键字为空\n",
          "line 3: refused a.com k: 有4个字段", "line 4: refused just-one: 只有一个字段",
          "line 5: refused bad site k: [bad site]不符合输入要求\n", "line 6: skipped a.com old: 已经存在\n",
          "added 0, skipped 1, refused 5\n"},
         {}},
    };
    for (const ImportCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one workspace, so the site list and the tags are put back before each
        // import.
        ws.Write("site.xml", kSites);
        std::filesystem::remove(ws / "tags.dat");
        const std::string file = ws.Write("import.csv", c.bytes).string();
        const test::CliResult r = Cli("import-keywords '" + file + "'");
        EXPECT_EQ(r.status, c.status) << r.out;
        for (const std::string& line : c.reported)
            EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
        std::vector<std::string> want{"old"};
        want.insert(want.end(), c.keywordsOfA.begin(), c.keywordsOfA.end());
        // The list must match exactly, so a refused or skipped keyword that slipped in would show.
        EXPECT_EQ(Sites()[0].Keywords, want);
    }
    // The first case's tags and its new site.
    ws.Write("site.xml", kSites);
    ws.Write("import.csv", bom + "a.com,足球,体育;热门\r\n");
    ASSERT_EQ(Cli("import-keywords '" + (ws / "import.csv").string() + "'").status, 0);
    // The semicolon splits the third field into two tags, kept in the order of the file.
    EXPECT_EQ(TagsOf(LoadTags(ws.path()), "a.com", G("足球")), (std::vector<std::string>{G("体育"), G("热门")}));
}

TEST_F(SiteListCli, AnImportThatCannotBeReadWritesNothing) {
    const std::string before = ReadAll(ws / "site.xml");
    // A file that is not there, and a directory in place of a file.
    for (const std::string& file : {(ws / "missing.csv").string(), ws.path().string()}) {
        SCOPED_TRACE(file);
        const test::CliResult r = Cli("import-keywords '" + file + "'");
        EXPECT_EQ(r.status, 2) << r.out;
        // Not even the closing totals may appear, since they contain "added" too.
        EXPECT_EQ(r.out.find("added"), std::string::npos) << r.out;
    }
    // A file root could read but its owner cannot: run as nobody on a file only root reads.
    const std::string file = ws.Write("private.csv", "a.com,new\n").string();
    ::chmod(file.c_str(), 0600);
    ::chmod(ws.path().c_str(), 0777);
    // setpriv drops to nobody, who cannot read the 0600 file. The workspace was opened to
    // everyone, so its directory permissions are not what stops the import. Home and configuration
    // point into /tmp, away from root's own.
    const test::CliResult r = test::RunCli("--workspace '" + ws.path().string() + "' import-keywords '" + file + "'",
                                           "HOME=/tmp XDG_CONFIG_HOME=/tmp/nobody-config timeout -k 5 60 setpriv "
                                           "--reuid=nobody --regid=nogroup --clear-groups");
    EXPECT_EQ(r.status, 2) << r.out;
    // Compared with the bytes from before all three attempts.
    EXPECT_EQ(ReadAll(ws / "site.xml"), before);
    EXPECT_FALSE(HasFile("K_a.com_new.dat"));
}

} // namespace
} // namespace morvane
