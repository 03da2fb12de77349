// Engines, sites and submission entries are found by one attribute name, the same for
// the readers and for the operations that replace or delete them, whatever the letter
// case of that name and wherever the attribute stands; an element without it is named.
#include "data/catalogue.h"
#include "data/sitelist.h"
#include "errors.h"
#include "io/ioerror.h"
#include "submit/submit.h"
#include "support/tempdir.h"
#include "xml/xmldocument.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

namespace morvane {
namespace {

using test::G;
using test::ReadAll;
using test::TempDir;

// The line break belongs to the constant because two tests compare whole files byte for byte: a
// save has to give back this declaration, then the root element on the next line.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n";

// How the key attribute of the element under test is written.
struct Spelling {
    // Shown in failure messages by SCOPED_TRACE and PrintTo, and turned into a test name suffix
    // when the suite is instantiated.
    const char* what;
    std::string attributes; // put into the start tag, value "b"
};

// googletest finds this overload through the namespace of Spelling, so it has to stay beside the
// struct. Without it a failing parameter would be printed as a dump of its bytes.
void PrintTo(const Spelling& s, std::ostream* os) { *os << s.what; }

// Shared by the looping wizard test and the parameterised suite. The local static is built on the
// first call, so the list is ready whenever googletest asks for its parameters. The two rows with
// an Id in front carry "other" there: code that simply took the first attribute would read "other"
// instead of "b".
const std::vector<Spelling>& Spellings() {
    static const std::vector<Spelling> s = {
        {"Target", "Target=\"b\""},
        {"target", "target=\"b\""},
        {"TARGET", "TARGET=\"b\""},
        {"not first", "Id=\"other\" Target=\"b\""},
        {"lower case, not first", "Id=\"other\" tArGeT=\"b\""},
    };
    return s;
}

// The root's child elements of the file as a fresh load reads them.
std::vector<XmlNode> Children(XmlDocument& doc, const std::filesystem::path& file) {
    // An ASSERT macro needs a function returning void, so a failed load is recorded with the
    // parser's reason and the function goes on; the size checks in the callers then fail as well.
    EXPECT_TRUE(doc.Load(file)) << doc.ParseError().Reason;
    return doc.DocumentElement().ChildElements();
}

// Both arguments are pasted in unescaped, so they must already be valid markup in the file's
// encoding. An empty attributes string gives "<Serach >", an engine with no key at all. The tag is
// spelt the way the expected warnings quote it.
std::string EngineXml(const std::string& attributes, const std::string& name) {
    return "<Serach " + attributes + "><name>" + name +
           "</name><charset>GB2312</charset><site><url>s</url><regexpr>r</regexpr></site>"
           "<link><url>l</url><regexpr>r</regexpr></link><keyword><url>k</url><regexpr>r</regexpr>"
           "<page>3</page></keyword></Serach>";
}

// The engine under test stands between two with a plain key, so a replacement that hits a
// neighbour or moves the element shows up in the names and order checked at the end.
TEST(KeyAttribute, TheWizardReplacesAnEngineWhateverItsKeyLooksLike) {
    for (const Spelling& s : Spellings()) {
        SCOPED_TRACE(s.what);
        TempDir dir;
        const auto file = dir.Write("se.xml", kDecl + "<SearchEngines>" + EngineXml("Target=\"a\"", "A") +
                                                  EngineXml(s.attributes, "B") + EngineXml("Target=\"c\"", "C") +
                                                  "</SearchEngines>");
        XmlDocument doc;
        std::vector<TSEO> list;
        std::vector<std::string> warnings;
        ReadCatalogue(doc, file, list, &warnings);
        // A key that was not recognised would be reported here and its engine left out of the
        // list.
        EXPECT_TRUE(warnings.empty());
        ASSERT_EQ(list.size(), 3u);
        ASSERT_EQ(list[1].Target, "b");

        // Starting from the entry as read keeps Target at "b", which is what the save has to match
        // in the file; the name is the one difference.
        TSEO changed = list[1];
        changed.Name = G("必应");
        ASSERT_TRUE(SaveEngine(file, changed));
        // Had the save missed the old element, it would have added the engine as a fourth one. The
        // elements are counted in the tree because ReadCatalogue leaves out those without a key
        // and could hide a leftover.
        ASSERT_EQ(Children(doc, file).size(), 3u) << ReadAll(file);
        std::vector<TSEO> again;
        ReadCatalogue(doc, file, again);
        ASSERT_EQ(again.size(), 3u);
        EXPECT_EQ(again[0].Name, "A");
        EXPECT_EQ(again[1].Target, "b");
        EXPECT_EQ(again[1].Name, G("必应"));
        EXPECT_EQ(again[2].Name, "C");
    }
}

// The keyless engines are the first and third of three. Their warnings say 第1个 and 第3个, so
// positions start at 1 and count the engine in between that is listed. The text in brackets comes
// from the name child, which lets a user find the element.
TEST(KeyAttribute, AnEngineWithoutTheAttributeIsNamedAndNotListed) {
    TempDir dir;
    const auto file = dir.Write("se.xml", kDecl + "<SearchEngines>" + EngineXml("Addr=\"b\"", G("无名")) +
                                              EngineXml("Target=\"c\"", "C") + EngineXml("", "D") +
                                              "</SearchEngines>");
    XmlDocument doc;
    std::vector<TSEO> list;
    std::vector<std::string> warnings;
    ReadCatalogue(doc, file, list, &warnings);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Target, "c");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find(PathText(file)), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(G("第1个元素\"Serach\"(无名)没有\"Target\"属性")), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find(G("第3个元素\"Serach\"(D)没有\"Target\"属性")), std::string::npos) << warnings[1];
    // The engine saved under that address is a new one; the element left unread stays.
    TSEO b = list[0];
    // The first element has Addr="b", which must not count as a key: the save finds no engine "b"
    // and adds one, giving 3 + 1 = 4 elements. The reader then lists two, "c" and after it the new
    // "b".
    b.Target = "b";
    SaveEngine(file, b);
    EXPECT_EQ(Children(doc, file).size(), 4u);
    list.clear();
    ReadCatalogue(doc, file, list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].Target, "b");
}

// Runs its tests once per spelling. The operations go through m_list and its own document, while
// Read and Elements load the file into new documents, so the checks see what was saved and not
// what is still in memory.
class SiteKeyTest : public ::testing::TestWithParam<Spelling> {
protected:
    void SetUp() override {
        // Sites "a" and "b" both hold the keyword "k", so an operation that picks the wrong site
        // is noticed. Site "c" has no keywords and shows that what follows "b" stays in place.
        m_dir.Write("site.xml", kDecl + "<WebSites><Site Target=\"a\"><keyword>k</keyword></Site><Site " +
                                    GetParam().attributes + "><keyword>k</keyword><keyword>j</keyword></Site>"
                                    "<Site Target=\"c\"/></WebSites>");
    }
    std::vector<SiteEntry> Read() {
        XmlDocument doc;
        std::vector<std::string> warnings;
        auto sites = SiteList(doc, m_dir.path()).Read(&warnings);
        EXPECT_TRUE(warnings.empty());
        return sites;
    }
    // Counts elements whether or not they have a key, so a site that the reader would skip still
    // shows up.
    size_t Elements() {
        XmlDocument doc;
        return Children(doc, m_dir / "site.xml").size();
    }
    TempDir m_dir;
    XmlDocument m_doc;
    // Members are initialised in the order they are declared, so this one must come after the
    // directory and the document it is given. It is built before SetUp writes site.xml, which
    // means constructing a SiteList must not need the file.
    SiteList m_list{m_doc, m_dir.path()};
};

TEST_P(SiteKeyTest, EveryOperationFindsTheSiteTheTreeShows) {
    auto sites = Read();
    ASSERT_EQ(sites.size(), 3u);
    ASSERT_EQ(sites[1].Name, "b");

    // The keywords of "b" go from k, j to k, j, 新词, then k2, j, 新词, and end as k2, 新词. The "k" of
    // site "a" must survive the rename.
    m_list.AddKeyword("b", G("新词"));
    m_list.RenameKeyword("b", "k", "k2");
    m_list.DeleteKeyword("b", "j");
    sites = Read();
    ASSERT_EQ(sites.size(), 3u);
    EXPECT_EQ(sites[0].Keywords, std::vector<std::string>{"k"});
    EXPECT_EQ(sites[1].Keywords, (std::vector<std::string>{"k2", G("新词")}));

    m_list.RenameSite("b", G("乙站"));
    // A rename that missed the element and added a new one would give four here.
    EXPECT_EQ(Elements(), 3u) << ReadAll(m_dir / "site.xml");
    sites = Read();
    ASSERT_EQ(sites.size(), 3u);
    EXPECT_EQ(sites[1].Name, G("乙站"));
    // Renamed under the attribute it had: no second key beside it.
    XmlDocument doc;
    std::string unused;
    XmlNode renamed = Children(doc, m_dir / "site.xml").at(1);
    // The two children are the keywords k2 and 新词.
    EXPECT_EQ(renamed.Children().size(), 2u);
    EXPECT_TRUE(renamed.KeyAttribute("target", unused));
    const std::string raw = ReadAll(m_dir / "site.xml");
    // The quotes limit the search to a whole attribute value, so the old name would be found if it
    // were left in a second key attribute.
    EXPECT_EQ(raw.find("\"b\""), std::string::npos) << raw;

    // Deleting by the new name shows that the renamed key can be found again by the next
    // operation.
    m_list.DeleteSite(G("乙站"));
    EXPECT_EQ(Elements(), 2u);
    sites = Read();
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(sites[0].Name, "a");
    EXPECT_EQ(sites[1].Name, "c");
}

// Here the delete is the first operation, so it has to match the key in its original spelling, not
// in one a rename has already rewritten.
TEST_P(SiteKeyTest, ADeletedSiteDoesNotComeBack) {
    m_list.DeleteSite("b");
    EXPECT_EQ(Elements(), 2u) << ReadAll(m_dir / "site.xml");
    auto sites = Read();
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(sites[0].Name, "a");
    EXPECT_EQ(sites[1].Name, "c");
}

INSTANTIATE_TEST_SUITE_P(Spellings, SiteKeyTest, ::testing::ValuesIn(Spellings()),
                         [](const ::testing::TestParamInfo<Spelling>& info) {
                             // googletest wants test names that are unique and made of letters,
                             // digits and underscores. "lower case, not first" becomes
                             // "lower_case__not_first_4"; the index keeps names apart that differ
                             // only in replaced characters. The cast matters because isalnum is
                             // undefined for negative char values.
                             std::string n;
                             for (char c : std::string(info.param.what))
                                 n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n + "_" + std::to_string(info.index);
                         });

TEST(KeyAttribute, ASiteWithoutTheAttributeIsNamedAndLeftInTheFile) {
    TempDir dir;
    dir.Write("site.xml", kDecl + "<WebSites><Site Name=\"x\"><keyword>k</keyword></Site><Site Target=\"y\"/></WebSites>");
    XmlDocument doc;
    SiteList list(doc, dir.path());
    std::vector<std::string> warnings;
    auto sites = list.Read(&warnings);
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sites[0].Name, "y");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(G("第1个元素\"Site\"没有\"Target\"属性")), std::string::npos) << warnings[0];
    // No operation finds it by the attribute it has instead.
    list.AddKeyword("x", "new");
    list.DeleteSite("x");
    // The content is as before, but a line break now follows the root element. The input had none,
    // so the file was saved even though neither operation found a site.
    EXPECT_EQ(ReadAll(dir / "site.xml"),
              kDecl + "<WebSites><Site Name=\"x\"><keyword>k</keyword></Site><Site Target=\"y\"/></WebSites>\n");
}

TEST(KeyAttribute, SubmissionEntriesReadTheSameBeforeAndAfterTheImportAppends) {
    const std::string& engines = SubmitCategories()[0];
    const std::string& dirs = SubmitCategories()[1];
    // The names and addresses are numbered by position, and the entry that is not listed comes
    // last, so entry i of the result can be checked against i + 1.
    const std::vector<std::string> entries = {
        "<URL Name=\"n1\" Type=\"" + engines + "\">u1</URL>",
        "<URL name=\"n2\" type=\"" + engines + "\">u2</URL>",
        "<URL NAME=\"n3\" TYPE=\"" + dirs + "\">u3</URL>",
        "<URL Type=\"" + dirs + "\" Id=\"i\" Name=\"n4\">u4</URL>",
        "<URL Title=\"n5\" Kind=\"" + dirs + "\">u5</URL>", // neither: named, not listed
    };
    TempDir dir;
    std::string body;
    for (const std::string& e : entries)
        body += e;
    const auto file = dir.Write("submit.xml", kDecl + "<SubmitSites>" + body + "</SubmitSites>");
    std::vector<std::string> warnings;
    const auto before = ReadSubmitEntries(file, &warnings);
    ASSERT_EQ(before.size(), 4u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(G("第5个元素\"URL\"")), std::string::npos) << warnings[0];
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(before[i].Name, "n" + std::to_string(i + 1));
        EXPECT_EQ(before[i].Url, "u" + std::to_string(i + 1));
    }
    EXPECT_EQ(before[3].Type, dirs);

    AddSubmitEntries(file, {{G("新目录"), dirs, "u6"}});
    XmlDocument doc;
    // The tree holds 5 + 1 = 6 elements while the reader gives five, because the entry with Title
    // and Kind stays in the file unlisted.
    EXPECT_EQ(Children(doc, file).size(), entries.size() + 1);
    const auto after = ReadSubmitEntries(file);
    ASSERT_EQ(after.size(), 5u);
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].Name, before[i].Name);
        EXPECT_EQ(after[i].Type, before[i].Type);
    }
    EXPECT_EQ(after[4].Name, G("新目录"));
    std::vector<std::string> listed;
    for (const SubmitEntry& e : ListSubmitCategory(file, dirs))
        listed.push_back(e.Name);
    // The fifth element holds the same category under Kind, and must not turn up here.
    EXPECT_EQ(listed, (std::vector<std::string>{"n3", "n4", G("新目录")}));
}

// XML names are case-sensitive, so one element may legally hold all three attributes. The lookup
// has to choose among them, first by exact name and then without regard to case.
TEST(KeyAttribute, TheExactNameWinsOverAnotherCase) {
    TempDir dir;
    const auto file = dir.Write("k.xml", kDecl + "<r target=\"lower\" Target=\"exact\" TARGET=\"upper\"/>");
    XmlDocument doc;
    ASSERT_TRUE(doc.Load(file));
    XmlNode r = doc.DocumentElement();
    std::string v;
    ASSERT_TRUE(r.KeyAttribute("Target", v));
    EXPECT_EQ(v, "exact");
    ASSERT_TRUE(r.KeyAttribute("TARGET", v));
    EXPECT_EQ(v, "upper");
    ASSERT_TRUE(r.KeyAttribute("tARGET", v));
    EXPECT_EQ(v, "lower"); // no exact match: the first in document order
    // Ignoring case does not mean matching a part of the name.
    EXPECT_FALSE(r.KeyAttribute("Targets", v));
    r.SetKeyAttribute("Target", G("新"));
    doc.Save(file, false);
    // Writing follows the same choice as reading: the exact attribute gets the new value, and the
    // other two keep their values and places.
    EXPECT_EQ(ReadAll(file), kDecl + "<r target=\"lower\" Target=\"" + G("新") + "\" TARGET=\"upper\"/>\n");
}

} // namespace
} // namespace morvane
