/*
 * Writes small catalogues into a temporary directory and checks what comes back when they are
 * read, listed by category and appended to. The fixture's helpers put XML in submit.xml and query
 * it from disk again, so a test sees what was really saved. Names and categories are compared as
 * GBK bytes, even when the file itself is UTF-8. Files that cannot be read must raise a general
 * error naming the path, and a failed append must leave the disk as it was. The last test reads
 * the catalogues in the source tree instead of a generated one.
 */
#include "submit/submit.h"

#include "errors.h"
#include "io/ioerror.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>

namespace morvane {
namespace {

using test::G;
using test::ReadAll;
using test::TempDir;

// Opens the generated files and is also compared byte for byte after an append, so a rewritten
// declaration would fail the tests. The Chinese text placed after it must be GBK, which is what G
// gives.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";

// These three accessors depend on the order of SubmitCategories, which the first test pins down.
// Reordering the list would make the other tests use the wrong category.
const std::string& Engines() { return SubmitCategories()[0]; }
const std::string& ChineseDirs() { return SubmitCategories()[1]; }
const std::string& EnglishDirs() { return SubmitCategories()[2]; }

// Nothing is escaped here: a caller who wants an ampersand in the address must pass "&amp;"
// itself, and a quote in a name would break the XML.
std::string Entry(const std::string& name, const std::string& type, const std::string& url,
                  const std::string& element = "URL") {
    return "<" + element + " Name=\"" + name + "\" Type=\"" + type + "\">" + url + "</" + element + ">";
}

// The framework builds a new fixture for each test, so a submit.xml written by one test is not
// carried over to the next. Within a test, a further Write replaces the earlier content.
class SubmitCatalogue : public ::testing::Test {
protected:
    std::filesystem::path Write(const std::string& inner) {
        return m_ws.Write("submit.xml", kDecl + "<SubmitSites>" + inner + "</SubmitSites>");
    }
    // Reads the file again on each call, so it reflects an append made just before. Order and
    // duplicates are kept as ListSubmitCategory returns them.
    std::vector<std::string> Names(const std::string& category) {
        std::vector<std::string> out;
        for (const SubmitEntry& e : ListSubmitCategory(m_ws / "submit.xml", category))
            out.push_back(e.Name);
        return out;
    }
    TempDir m_ws;
};

TEST(SubmitCategories, AreTheThreeInTheDialogsOrder) {
    ASSERT_EQ(SubmitCategories().size(), 3u);
    EXPECT_EQ(Engines(), G("搜索引擎"));
    EXPECT_EQ(ChineseDirs(), G("中文目录"));
    EXPECT_EQ(EnglishDirs(), G("英文目录"));
}

TEST_F(SubmitCatalogue, AnEmptyRootListsNothingUnderAnyCategory) {
    // The second body has only whitespace between its tags, which must count neither as an entry
    // nor as an error.
    for (const std::string& body : {kDecl + "<SubmitSites/>", kDecl + "<SubmitSites>\r\n\t\r\n</SubmitSites>"}) {
        m_ws.Write("submit.xml", body);
        EXPECT_TRUE(ReadSubmitEntries(m_ws / "submit.xml").empty()) << body;
        for (const std::string& c : SubmitCategories())
            EXPECT_TRUE(Names(c).empty()) << body;
    }
}

TEST_F(SubmitCatalogue, EntriesComeInFileOrderWithDuplicatesAndTheirUrls) {
    // The same name appears twice with different addresses, and an entry of another category
    // stands between them. Listing the engines must therefore give three entries, the first, third
    // and fourth, without merging the two that share a name.
    Write("\n\t" + Entry(G("百度"), Engines(), "https://ziyuan.baidu.com/") + "\n\t" +
          Entry("Curlie", EnglishDirs(), "https://curlie.org/") + "\n\t" +
          Entry(G("百度"), Engines(), "https://ziyuan.baidu.com/linksubmit/url") + "\n\t" +
          Entry("Bing", Engines(), "https://www.bing.com/webmasters/") + "\n");
    auto engines = ListSubmitCategory(m_ws / "submit.xml", Engines());
    ASSERT_EQ(engines.size(), 3u);
    EXPECT_EQ(engines[0].Name, G("百度"));
    EXPECT_EQ(engines[0].Url, "https://ziyuan.baidu.com/");
    EXPECT_EQ(engines[1].Name, G("百度"));
    EXPECT_EQ(engines[1].Url, "https://ziyuan.baidu.com/linksubmit/url");
    EXPECT_EQ(engines[2].Name, "Bing");
    EXPECT_EQ(engines[2].Type, Engines());
    EXPECT_EQ(Names(EnglishDirs()), std::vector<std::string>{"Curlie"});
    EXPECT_TRUE(Names(ChineseDirs()).empty());
}

TEST_F(SubmitCatalogue, AttributesAreReadByNameWhateverTheirOrderCaseOrElementsName) {
    struct Case {
        const char* what;
        std::string xml;
        std::string category; // where the entry is listed, "" nowhere
        std::string name;     // and with which name
    };
    // Attribute names match in any letter case, but an exact match wins: with name="a" ahead of
    // Name="A" the entry is called "A". An unrelated attribute such as Kind does not stand in for
    // a missing Type, even when its value is a valid category.
    const std::vector<Case> cases = {
        {"another element name", Entry("A", Engines(), "u", "Site"), Engines(), "A"},
        {"Type before Name", "<URL Type=\"" + ChineseDirs() + "\" Name=\"A\">u</URL>", ChineseDirs(), "A"},
        {"names in other letter case", "<URL TYPE=\"" + EnglishDirs() + "\" name=\"A\">u</URL>", EnglishDirs(), "A"},
        {"a third attribute first", "<URL Extra=\"x\" Name=\"A\" Type=\"" + Engines() + "\">u</URL>", Engines(), "A"},
        {"the exact name before another case", "<URL name=\"a\" Name=\"A\" Type=\"" + Engines() + "\">u</URL>",
         Engines(), "A"},
        {"other attribute names", "<URL title=\"A\" kind=\"" + ChineseDirs() + "\">u</URL>", "", ""},
        {"no Type", "<URL Name=\"A\" Kind=\"" + ChineseDirs() + "\">u</URL>", "", ""},
    };
    for (const Case& c : cases) {
        Write(c.xml);
        // Asking for all three categories shows that the entry is listed in its own and nowhere
        // else. When the case's category is empty, want stays empty for all three.
        for (const std::string& category : SubmitCategories()) {
            std::vector<std::string> want;
            if (category == c.category)
                want.push_back(c.name);
            EXPECT_EQ(Names(category), want) << c.what;
        }
        std::vector<std::string> warnings;
        ReadSubmitEntries(m_ws / "submit.xml", &warnings);
        // A child that is passed over gives exactly one warning, and an accepted one gives none,
        // whatever its element name or attribute order.
        EXPECT_EQ(warnings.size(), c.category.empty() ? 1u : 0u) << c.what;
    }
}

TEST_F(SubmitCatalogue, ATypeBeforeItsNameIsListedUnderItsType) {
    Write("<URL Type=\"" + Engines() + "\" Name=\"" + G("百度") + "\">https://ziyuan.baidu.com/</URL>");
    auto all = ReadSubmitEntries(m_ws / "submit.xml");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].Name, G("百度"));
    EXPECT_EQ(all[0].Type, Engines());
    EXPECT_EQ(Names(Engines()), std::vector<std::string>{G("百度")});
}

TEST_F(SubmitCatalogue, OnlyAnExactCategoryTextLists) {
    // The near misses are a trailing space, a shortened text, an empty type and a doubled text.
    // Only "e" matches byte for byte.
    Write(Entry("a", Engines() + " ", "u") + Entry("b", G("搜索"), "u") + Entry("c", "", "u") +
          Entry("d", Engines() + Engines(), "u") + Entry("e", Engines(), "u"));
    EXPECT_EQ(Names(Engines()), std::vector<std::string>{"e"});
    // All five are still read, so an unknown type is dropped by the category filter and not by the
    // reader.
    EXPECT_EQ(ReadSubmitEntries(m_ws / "submit.xml").size(), 5u);
}

TEST_F(SubmitCatalogue, ChildrenWithoutNameAndTypeArePassedOverAndElementsNamed) {
    // Counting elements only, "first" is 1, the one with just a Name is 2, the bare one is 3 and
    // "last" is 4. The comment, the instruction and the stray text take no number, so the warnings
    // must name 2 and 3.
    Write("<!-- " + G("搜索引擎") + " -->" + Entry("first", Engines(), "u1") + "<?note x?>" +
          "<URL Name=\"one\">u</URL>" + "<URL/>" + "stray text" + Entry("last", Engines(), "u2"));
    EXPECT_EQ(Names(Engines()), (std::vector<std::string>{"first", "last"}));
    // The second and third elements; comments, instructions and text are not entries.
    std::vector<std::string> warnings;
    ReadSubmitEntries(m_ws / "submit.xml", &warnings);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find(G("第2个元素\"URL\"")), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find(G("第3个元素\"URL\"")), std::string::npos) << warnings[1];
    EXPECT_NE(warnings[0].find(PathText(m_ws / "submit.xml")), std::string::npos) << warnings[0];
}

TEST_F(SubmitCatalogue, AnEntrysUrlIsItsWholeTextWithEntitiesResolved) {
    // The ampersand is escaped in the file and must come back as a plain "&", while the Chinese
    // part of the query stays in GBK and is not percent-encoded.
    Write(Entry("a", Engines(), "http://h/add?x=1&amp;y=" + G("中文")));
    auto e = ListSubmitCategory(m_ws / "submit.xml", Engines());
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].Url, "http://h/add?x=1&y=" + G("中文"));
}

TEST_F(SubmitCatalogue, AFileThatCannotBeReadRaisesAGeneralError) {
    struct Case {
        const char* what;
        std::optional<std::string> bytes; // nullopt: no file
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt},
        {"empty file", std::string()},
        {"not well-formed", kDecl + "<SubmitSites><URL Name=\"a\" Type=\"b\">u</SubmitSites>"},
        {"another root", kDecl + "<WebSites>" + Entry("a", Engines(), "u") + "</WebSites>"},
    };
    for (const Case& c : cases) {
        // Clears what the previous case left behind; without this, the missing-file case would
        // depend on being first in the list.
        std::filesystem::remove(m_ws / "submit.xml");
        if (c.bytes)
            m_ws.Write("submit.xml", *c.bytes);
        // EXMLError is caught first so that it counts as a failure even where the EMorvane handler
        // would match it too. The expected error must carry the full path in its message.
        try {
            ReadSubmitEntries(m_ws / "submit.xml");
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EXMLError&) {
            ADD_FAILURE() << c.what << ": an XML load error, shown with another document's record";
        } catch (const EMorvane& e) {
            EXPECT_NE(std::string(e.what()).find((m_ws / "submit.xml").string()), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
}

TEST_F(SubmitCatalogue, AddedEntriesFollowTheExistingOnesAndReadBackTheSame) {
    // The XML comment between the two entries shows that an append keeps nodes which are not
    // entries.
    Write(Entry(G("百度"), Engines(), "https://ziyuan.baidu.com/") + "<!-- kept -->" +
          Entry("Curlie", EnglishDirs(), "https://curlie.org/"));
    // The first address holds a bare "&", which has to be escaped when written and resolved again
    // when read for the comparison below to hold.
    const std::vector<SubmitEntry> added = {
        {G("搜狗"), Engines(), "https://zhanzhang.sogou.com/?a=1&b=2"},
        {G("百度"), Engines(), "https://ziyuan.baidu.com/"}, // a duplicate is added as it comes
        {G("网址之家"), ChineseDirs(), "https://www.hao123.com/"},
    };
    AddSubmitEntries(m_ws / "submit.xml", added);

    auto all = ReadSubmitEntries(m_ws / "submit.xml");
    // Two existing entries and three added ones; the added ones start at index 2, hence the 2 + i
    // below.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].Name, G("百度"));
    EXPECT_EQ(all[1].Name, "Curlie");
    for (size_t i = 0; i < added.size(); ++i) {
        EXPECT_EQ(all[2 + i].Name, added[i].Name) << i;
        EXPECT_EQ(all[2 + i].Type, added[i].Type) << i;
        EXPECT_EQ(all[2 + i].Url, added[i].Url) << i;
    }
    const std::string bytes = ReadAll(m_ws / "submit.xml");
    EXPECT_EQ(bytes.rfind(kDecl, 0), 0u) << bytes;
    EXPECT_NE(bytes.find("<!-- kept -->"), std::string::npos);
    // The element and the order of its attributes, in the file's own code page.
    EXPECT_NE(bytes.find("<URL Name=\"" + G("网址之家") + "\" Type=\"" + ChineseDirs() + "\">https://www.hao123.com/</URL>"),
              std::string::npos)
        << bytes;
}

TEST_F(SubmitCatalogue, AddingKeepsADeclaredUtf8File) {
    // The root is self-closed, so the append has to give it content as well as keep the declared
    // encoding.
    m_ws.Write("submit.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SubmitSites/>");
    AddSubmitEntries(m_ws / "submit.xml", {{G("百度"), Engines(), "https://ziyuan.baidu.com/"}});
    const std::string bytes = ReadAll(m_ws / "submit.xml");
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << bytes;
    // This literal is plain UTF-8, unlike the G texts. The entry was passed in as GBK, so finding
    // these bytes proves it was converted for the file, and the next check proves it is converted
    // back on reading.
    EXPECT_NE(bytes.find("百度"), std::string::npos) << "the name is written in UTF-8";
    EXPECT_EQ(Names(Engines()), std::vector<std::string>{G("百度")});
}

TEST_F(SubmitCatalogue, AddingToAFileThatCannotBeReadWritesNothing) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not well-formed", kDecl + "<SubmitSites><URL>"},
        {"another root", kDecl + "<WebSites/>"},
    };
    // The bytes on disk are compared after the throw, so an append that truncated or partly
    // rewrote the file before failing would be caught.
    for (const auto& [what, bytes] : cases) {
        m_ws.Write("submit.xml", bytes);
        EXPECT_THROW(AddSubmitEntries(m_ws / "submit.xml", {{"a", Engines(), "u"}}), EMorvane) << what;
        EXPECT_EQ(ReadAll(m_ws / "submit.xml"), bytes) << what;
    }
    std::filesystem::remove(m_ws / "submit.xml");
    EXPECT_THROW(AddSubmitEntries(m_ws / "submit.xml", {{"a", Engines(), "u"}}), EMorvane);
    // A missing catalogue is an error and must not be created by the append.
    EXPECT_FALSE(std::filesystem::exists(m_ws / "submit.xml"));
}

// The catalogues shipped with the program: real submission and webmaster pages in every
// category, and the demo's copy the same as the default one.
TEST(ShippedSubmitCatalogue, ListsRealPagesInEveryCategory) {
    const std::filesystem::path shipped = std::filesystem::path(MORVANE_SOURCE_DIR) / "workspace" / "submit.xml";
    const std::filesystem::path demo = std::filesystem::path(MORVANE_SOURCE_DIR) / "demo" / "workspace" / "submit.xml";
    const std::string bytes = ReadAll(shipped);
    EXPECT_EQ(bytes.rfind(kDecl, 0), 0u);
    EXPECT_EQ(ReadAll(demo), bytes);

    // The whole address must match: http or https, a lower-case host with at least one dot and a
    // final label of two or more letters, then an optional path without spaces. A port number or a
    // host without a dot is refused.
    const std::regex address(R"(https?://([a-z0-9-]+\.)+[a-z]{2,}(/[^\s]*)?)");
    const auto all = ReadSubmitEntries(shipped);
    for (const SubmitEntry& e : all) {
        EXPECT_FALSE(e.Name.empty());
        EXPECT_NE(std::find(SubmitCategories().begin(), SubmitCategories().end(), e.Type), SubmitCategories().end())
            << e.Name << " is listed under no category";
        EXPECT_TRUE(std::regex_match(e.Url, address)) << e.Url;
        for (const char* placeholder : {"example.", "localhost", "127.0.0.1", "morvane"})
            EXPECT_EQ(e.Url.find(placeholder), std::string::npos) << e.Url;
    }
    // Also guards the loop above, which would pass without checking anything if the catalogue had
    // no entries.
    for (const std::string& category : SubmitCategories())
        EXPECT_FALSE(ListSubmitCategory(shipped, category).empty()) << category;
}

} // namespace
} // namespace morvane
