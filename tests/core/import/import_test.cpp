/*
 * Checks the history import and the submission page import by calling them directly and comparing
 * the files they leave. A history import reads the whole table first, then goes site by site:
 * history file, node callback, entry in site.xml, memo line. That order decides what remains after
 * a failure, and several tests pin it down by stopping the import at one point and looking at what
 * was done so far. The submission import adds pages to submit.xml, and the failures tested leave
 * that catalogue as it was.
 */
#include "import/import.h"

#include "data/workspace.h"
#include "errors.h"
#include "support/tempdir.h"
#include "xml/xmldocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace morvane {
namespace {

using test::DataFile;
using test::G;
using test::ReadAll;
using test::TempDir;
using Lines = std::vector<std::string>;

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";

// The history lines of the basic database, oldest record first within each site.
const std::string kExampleCom = "2008-05-01_09:30:00|Google|1100\r\n"
                                "2008-05-01_09:30:00|" + G("百度") + "|800\r\n"
                                "2008-05-01_09:30:00|" + G("雅虎") + "|30\r\n"
                                "2008-06-01_10:00:00|Google|1200\r\n"
                                "2008-06-01_10:00:00|" + G("雅虎") + "|35\r\n";
const std::string kExampleOrg = "2008-06-03_08:00:05|Google|50\r\n"
                                "2008-06-03_08:00:05|" + G("雅虎") + "|7\r\n";

std::string Done(const std::string& site) { return "[" + site + "]" + G("数据导入完毕！"); }

// A copy of a fixture whose bytes are changed in place: names stored as plain bytes
// can be altered without touching anything else of the file.
std::filesystem::path PatchedCopy(const TempDir& dir, const char* fixture, const std::string& from,
                                  const std::string& to) {
    // The replacement must be as long as the original, or everything behind it moves and the
    // database no longer reads. The original must occur once, or the wrong spot might be changed.
    // If it is not found, at + 1 wraps to 0 and replace throws std::out_of_range, which ends the
    // test.
    std::string bytes = ReadAll(DataFile(fixture));
    size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(bytes.find(from, at + 1), std::string::npos);
    bytes.replace(at, from.size(), to);
    return dir.Write(std::string("patched-") + fixture, bytes);
}

class ImportTest : public ::testing::Test {
protected:
    void SetUp() override { WriteSites(""); }
    // No line break follows the root here, while a list saved by the import ends in one. A test
    // that expects "<WebSites></WebSites>" without it thus also shows that the file was not
    // written again.
    void WriteSites(const std::string& inner) { m_ws.Write("site.xml", kDecl + "<WebSites>" + inner + "</WebSites>"); }
    std::string SiteXml() {
        std::string s = ReadAll(m_ws / "site.xml");
        return s.substr(s.find("<WebSites"));
    }
    std::string History(const std::string& site) { return ReadAll(DataDir(m_ws.path()) / ("S_" + site + ".dat")); }
    // Runs the history import; the tree is the list of sites it was handed.
    void RunHistory(const char* fixture) { RunHistory(DataFile(fixture)); }
    // Each call opens the database anew and passes an empty document, so two calls act like two
    // separate imports into one workspace. The lists are not cleared, and they keep what was
    // reported before an exception.
    void RunHistory(const std::filesystem::path& file) {
        AccessDatabase db(file);
        XmlDocument doc;
        ImportHistory(
            db, m_ws.path(), doc, [this](const std::string& s) { m_nodes.push_back(s); },
            [this](const std::string& l) { m_memo.push_back(l); });
    }
    // The walk enters subdirectories so that a stray folder is seen, and sorts because directory
    // entries come in no set order. It throws if the data directory does not exist, so it belongs
    // after an import that made one.
    Lines DataFiles() {
        Lines names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(DataDir(m_ws.path())))
            names.push_back(std::filesystem::relative(e.path(), DataDir(m_ws.path())).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir m_ws;
    Lines m_nodes;
    Lines m_memo;
};

TEST_F(ImportTest, EachSiteGetsItsFileNodeEntryAndMemoLineInTheOrderTheRowsCome) {
    RunHistory("vantor-basic.mdb");
    EXPECT_EQ(m_nodes, (Lines{"example.com", "example.org"}));
    EXPECT_EQ(m_memo, (Lines{Done("example.com"), Done("example.org")}));
    EXPECT_EQ(SiteXml(), "<WebSites><Site Target=\"example.com\"/><Site Target=\"example.org\"/></WebSites>\n");
    // Only the count files: link history starts with the first collection run.
    EXPECT_EQ(DataFiles(), (Lines{".history.lock", "S_example.com.dat", "S_example.org.dat"}));
}

TEST_F(ImportTest, LinesAreOldestFirstEngineOrderAndOnlyForValuesAboveZero) {
    // example.com: the June record (1200, 0, 35) is stored before the May one and gives two
    // lines with one stamp, Google first. example.org: the all-zero record gives nothing, the
    // one with a NULL count gives the other two.
    RunHistory("vantor-basic.mdb");
    EXPECT_EQ(History("example.com"), kExampleCom);
    EXPECT_EQ(History("example.org"), kExampleOrg);
}

TEST_F(ImportTest, ExistingLinesStayAheadOfTheImportedOnes) {
    // An import would not write the Baidu line with 0, yet it stays: existing lines are neither
    // filtered nor sorted.
    const std::string old = "2001-01-01_00:00:00|Google|7\r\n2001-01-02_00:00:00|" + G("百度") + "|0\r\n";
    m_ws.Write("data/S_example.com.dat", old);
    // A last line without its line break is ended, not run into by the first imported line.
    m_ws.Write("data/S_example.org.dat", "2001-01-01_00:00:00|Google|9");
    RunHistory("vantor-basic.mdb");
    EXPECT_EQ(History("example.com"), old + kExampleCom);
    EXPECT_EQ(History("example.org"), "2001-01-01_00:00:00|Google|9\r\n" + kExampleOrg);
}

TEST_F(ImportTest, ImportingTwiceAddsTheLinesAndTheSitesAgain) {
    RunHistory("vantor-basic.mdb");
    RunHistory("vantor-basic.mdb");
    // Nothing is compared with what is already there, so the second run's five lines follow the
    // first five. Two sites reported twice make 4 nodes.
    EXPECT_EQ(History("example.com"), kExampleCom + kExampleCom);
    EXPECT_EQ(m_nodes.size(), 4u);
}

TEST_F(ImportTest, ASiteAlreadyListedGetsASecondEntry) {
    WriteSites("<Site Target=\"example.com\"><keyword>k</keyword></Site>");
    RunHistory("vantor-basic.mdb");
    EXPECT_EQ(SiteXml(), "<WebSites><Site Target=\"example.com\"><keyword>k</keyword></Site>"
                         "<Site Target=\"example.com\"/><Site Target=\"example.org\"/></WebSites>\n");
    // The callback hears of the two new entries, not of the one that was already listed.
    EXPECT_EQ(m_nodes, (Lines{"example.com", "example.org"}));
}

TEST_F(ImportTest, AnApostropheInASiteNameIsJustACharacter) {
    RunHistory("vantor-apostrophe.mdb");
    EXPECT_EQ(m_nodes, (Lines{"example.com", "example.org", "o'brien.example.com"}));
    EXPECT_EQ(History("o'brien.example.com"), "2008-06-04_12:00:00|Google|10\r\n2008-06-04_12:00:00|" +
                                                  G("百度") + "|20\r\n2008-06-04_12:00:00|" + G("雅虎") +
                                                  "|30\r\n");
    // Its rows are its own: the other sites get exactly their lines.
    EXPECT_EQ(History("example.com"), kExampleCom);
    EXPECT_NE(SiteXml().find("<Site Target=\"o'brien.example.com\"/></WebSites>"), std::string::npos);
}

// With the slash the file would be S_o/brien.example.com.dat, a path into a folder. The refusal
// comes at the third site's turn and nothing is rolled back: the two before it keep file, node,
// entry and memo line.
TEST_F(ImportTest, ASiteThatCannotNameAFileStopsTheImportThereWithTheSitesBeforeComplete) {
    TempDir src;
    std::filesystem::path db = PatchedCopy(src, "vantor-apostrophe.mdb", "o'brien", "o/brien");
    EXPECT_THROW(RunHistory(db), EInOutError);
    EXPECT_EQ(m_nodes, (Lines{"example.com", "example.org"}));
    EXPECT_EQ(m_memo, (Lines{Done("example.com"), Done("example.org")}));
    EXPECT_EQ(SiteXml(), "<WebSites><Site Target=\"example.com\"/><Site Target=\"example.org\"/></WebSites>\n");
    EXPECT_EQ(History("example.org"), kExampleOrg);
    // Nothing was made for the third site, neither a file nor a folder "S_o".
    EXPECT_EQ(DataFiles(), (Lines{".history.lock", "S_example.com.dat", "S_example.org.dat"}));
}

TEST_F(ImportTest, ASiteWhoseHistoryFileNameIsTooLongIsRefusedBeforeAnythingIsWritten) {
    // The third site is 83 Chinese characters and ".com": 170 bytes of GBK, but its
    // history file would be named by 259 bytes of UTF-8.
    std::string site;
    // This character takes 3 bytes in UTF-8, so the name has 83 * 3 + 4 = 253, and "S_" and ".dat"
    // make 259. The limit of 255 leaves 249 for the site name. Counting GBK bytes would give 170 +
    // 6 = 176 and let it pass.
    for (int i = 0; i < 83; ++i)
        site += G("长");
    site += ".com";
    try {
        RunHistory("vantor-long-site.mdb");
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.what(), "[" + site + "]" + G("太长：历史文件名不能超过255字节！"));
    }
    // Unlike the name with a slash, this one also keeps the two sites ahead of it from being
    // imported.
    EXPECT_TRUE(m_nodes.empty());
    EXPECT_TRUE(m_memo.empty());
    EXPECT_EQ(SiteXml(), "<WebSites></WebSites>");
    EXPECT_FALSE(std::filesystem::exists(m_ws / "data"));
}

TEST_F(ImportTest, ASiteNameWithAControlCharacterIsLeftOutWithItsReasonAndTheOthersAreImported) {
    struct Case {
        std::string name; // the same length as "o'brien": the database's other bytes stay
        std::string shown;
    };
    // The last name is written as two literals because a hex escape takes in the hex digits that
    // follow it, and b is one.
    for (const Case& c : {Case{"o\nbrien", "o\\nbrien"}, Case{"o\rbrien", "o\\rbrien"},
                          Case{"o\tbrien", "o\\tbrien"}, Case{"o\x7f" "brien", "o\\x7fbrien"}}) {
        SCOPED_TRACE(c.shown);
        TempDir src;
        // The four cases share one fixture object, so its state is put back by hand. Otherwise the
        // second case would append to the first one's history files and find the lines doubled.
        WriteSites("");
        std::filesystem::remove_all(DataDir(m_ws.path()));
        m_nodes.clear();
        m_memo.clear();
        RunHistory(PatchedCopy(src, "vantor-apostrophe.mdb", "o'brien", c.name));
        EXPECT_EQ(m_nodes, (Lines{"example.com", "example.org"}));
        // The reason stands where the third site's Done line would be, and the import still ends
        // normally.
        EXPECT_EQ(m_memo, (Lines{Done("example.com"), Done("example.org"),
                                 G("站点名“") + c.shown + G(".example.com”含有控制字符（换行、回车、制表符等），"
                                                           "没有导入这个站点")}));
        EXPECT_EQ(SiteXml(), "<WebSites><Site Target=\"example.com\"/><Site Target=\"example.org\"/></WebSites>\n");
        EXPECT_EQ(History("example.com"), kExampleCom);
        EXPECT_EQ(DataFiles(), (Lines{".history.lock", "S_example.com.dat", "S_example.org.dat"}));
    }
}

TEST_F(ImportTest, AHistoryDirectoryThatCannotBeMadeStopsAtTheFirstSite) {
    // A plain file takes the name, so the directory cannot be made. The history file comes before
    // the node, hence no trace of the first site in the lists.
    m_ws.Write("data", "a file where the history directory belongs");
    EXPECT_THROW(RunHistory("vantor-basic.mdb"), EInOutError);
    EXPECT_TRUE(m_nodes.empty());
    EXPECT_TRUE(m_memo.empty());
    EXPECT_EQ(SiteXml(), "<WebSites></WebSites>");
}

TEST_F(ImportTest, AMissingHistoryDirectoryIsMade) {
    ASSERT_FALSE(std::filesystem::exists(m_ws / "data"));
    RunHistory("vantor-basic.mdb");
    EXPECT_EQ(History("example.org"), kExampleOrg);
}

TEST_F(ImportTest, AnUnloadableSiteListStopsAfterTheFirstFileWithTheLoadError) {
    // The Site element is never closed. The list is loaded after the first history file is written
    // and its node reported, so those two remain while the memo line and the second site are
    // missing.
    m_ws.Write("site.xml", kDecl + "<WebSites><Site Target=\"a\"></WebSites>");
    EXPECT_THROW(RunHistory("vantor-basic.mdb"), EXMLLoadError);
    EXPECT_EQ(m_nodes, (Lines{"example.com"}));
    EXPECT_TRUE(m_memo.empty());
    EXPECT_EQ(History("example.com"), kExampleCom);
    EXPECT_FALSE(std::filesystem::exists(m_ws / "data" / "S_example.org.dat"));
}

TEST_F(ImportTest, SiteLinesOfOneSite) {
    AccessDatabase db(DataFile("vantor-apostrophe.mdb"));
    HistoryData data(db);
    EXPECT_EQ(data.Sites(), (Lines{"example.com", "example.org", "o'brien.example.com"}));
    EXPECT_EQ(data.SiteLines("example.org"),
              (Lines{"2008-06-03_08:00:05|Google|50", "2008-06-03_08:00:05|" + G("雅虎") + "|7"}));
    // Sites are compared exactly, as the file names they become.
    EXPECT_TRUE(data.SiteLines("Example.org").empty());
    // The mere beginning of a stored name must not match, or another site's rows would land in the
    // file.
    EXPECT_TRUE(data.SiteLines("o'brien").empty());
    EXPECT_TRUE(data.SiteLines("").empty());
}

TEST_F(ImportTest, ASiteWithoutLinesStillGetsAnEmptyFileAndLeavesAnExistingOneAlone) {
    AccessDatabase db(DataFile("vantor-basic.mdb"));
    HistoryData data(db);
    ImportSiteHistory(data, m_ws.path(), "not-in-the-database");
    EXPECT_EQ(History("not-in-the-database"), "");
    // The lone carriage return and the lone line feed must survive: with nothing to add, existing
    // line ends are not turned into CRLF.
    m_ws.Write("data/S_kept.dat", "x\ry\n");
    ImportSiteHistory(data, m_ws.path(), "kept");
    EXPECT_EQ(History("kept"), "x\ry\n");
}

TEST_F(ImportTest, HistoryImportWithoutItsTableOrColumnWritesNothing) {
    // The date column renamed: the whole table is read before anything is written.
    TempDir src;
    // Column names are stored with two bytes a letter, so "riqi" is searched for as 8 bytes with
    // zeros between. The length has to be given, since a string built from the bare literal would
    // stop at the first zero and hold just "r".
    std::filesystem::path db = PatchedCopy(src, "vantor-no-promote.mdb", std::string("r\0i\0q\0i\0", 8),
                                           std::string("r\0i\0q\0x\0", 8));
    try {
        RunHistory(db);
        ADD_FAILURE() << "imported";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find(G("中没有列\"riqi\"")), std::string::npos) << e.what();
    }
    EXPECT_TRUE(m_nodes.empty());
    EXPECT_FALSE(std::filesystem::exists(m_ws / "data"));
    EXPECT_EQ(SiteXml(), "<WebSites></WebSites>");
}

// ---- submission pages ----

class SubmitImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two entries stand in the catalogue beforehand, which tells appending from replacing. The
        // text is kept because a failed import must leave exactly these bytes.
        m_before = kDecl + "\n<SubmitSites><URL Name=\"" + G("旧引擎") + "\" Type=\"" + G("搜索引擎") +
                   "\">http://old.example/</URL><URL Name=\"B\" Type=\"" + G("中文目录") +
                   "\">http://b.example/</URL></SubmitSites>\n";
        m_ws.Write("submit.xml", m_before);
    }
    void Run(const char* fixture) {
        AccessDatabase db(DataFile(fixture));
        ImportSubmitSites(db, m_ws.path(), [this](const std::string& l) { m_memo.push_back(l); });
    }
    std::string Catalogue() { return ReadAll(m_ws / "submit.xml"); }

    TempDir m_ws;
    std::string m_before;
    Lines m_memo;
};

TEST_F(SubmitImportTest, EachPageIsAppendedBehindTheExistingEntriesNameBeforeType) {
    Run("vantor-basic.mdb");
    // The new entries follow in row order without line breaks between them. Name has to come
    // first: the next test reads a page's name with FirstAttribute.
    EXPECT_EQ(Catalogue(), kDecl + "\n<SubmitSites><URL Name=\"" + G("旧引擎") + "\" Type=\"" + G("搜索引擎") +
                               "\">http://old.example/</URL><URL Name=\"B\" Type=\"" + G("中文目录") +
                               "\">http://b.example/</URL>"
                               "<URL Name=\"" + G("示例引擎") + "\" Type=\"" + G("搜索引擎") +
                               "\">http://submit.example.com/add</URL>"
                               "<URL Name=\"" + G("示例目录") + "\" Type=\"" + G("中文目录") +
                               "\">http://dir.example.cn/submit</URL>"
                               "<URL Name=\"Example Dir\" Type=\"" + G("英文目录") +
                               "\">http://dir.example.net/add</URL></SubmitSites>\n");
    EXPECT_EQ(m_memo, (Lines{Done(G("示例引擎")), Done(G("示例目录")), Done("Example Dir")}));
}

TEST_F(SubmitImportTest, ImportingTwiceListsThePagesTwice) {
    Run("vantor-basic.mdb");
    Run("vantor-basic.mdb");
    XmlDocument doc;
    ASSERT_TRUE(doc.Load(m_ws / "submit.xml"));
    std::vector<XmlNode> entries = doc.DocumentElement().ChildElements();
    // 2 entries from SetUp and 3 from each run: indexes 2 to 4 are the first run, 5 to 7 the
    // second, so 5 repeats 2.
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries[5].Text(), entries[2].Text());
    std::string name;
    ASSERT_TRUE(entries[7].FirstAttribute(name));
    EXPECT_EQ(name, "Example Dir");
}

TEST_F(SubmitImportTest, ACatalogueThatCannotTakeThePagesStaysAsItWas) {
    struct Case {
        const char* what;
        const char* fixture;
        std::string catalogue; // empty: no file
        std::string message;   // a part of the error text
    } cases[] = {
        {"no promote table", "vantor-no-promote.mdb", m_before, G("中没有表\"promote\"")},
        {"missing catalogue", "vantor-basic.mdb", "", G("找不到文件")},
        {"malformed", "vantor-basic.mdb", kDecl + "<SubmitSites><URL Name=\"a\">x</SubmitSites>",
         G("请重新下载该文档或手工修改！")},
        {"other root", "vantor-basic.mdb", kDecl + "<WebSites/>", G("的根元素不是\"SubmitSites\"")},
    };
    for (const Case& c : cases) {
        // The previous case's catalogue has to go first, or the case without a file would find it.
        std::filesystem::remove(m_ws / "submit.xml");
        if (!c.catalogue.empty())
            m_ws.Write("submit.xml", c.catalogue);
        m_memo.clear();
        // EXMLError has its own handler ahead of EMorvane, because handlers are tried from the top
        // and a wider one would hide it. A broken catalogue must raise another kind of error than
        // a broken site.xml, which gives EXMLLoadError.
        try {
            Run(c.fixture);
            ADD_FAILURE() << c.what << ": imported";
        } catch (const EXMLError&) {
            ADD_FAILURE() << c.what << ": an XML error would be shown with the main document's record";
        } catch (const EMorvane& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
        EXPECT_TRUE(m_memo.empty()) << c.what;
        // A missing catalogue is not made anew, in contrast to a missing data directory in the
        // history import.
        if (c.catalogue.empty())
            EXPECT_FALSE(std::filesystem::exists(m_ws / "submit.xml")) << c.what;
        else
            EXPECT_EQ(Catalogue(), c.catalogue) << c.what;
    }
}

} // namespace
} // namespace morvane
