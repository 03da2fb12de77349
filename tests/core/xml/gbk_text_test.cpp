// GBK documents: texts read byte for byte however much Chinese text comes first, and
// character references turned into GBK bytes and kept as references on save.
#include "xml/xmldocument.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <functional>

namespace morvane {
namespace {

using test::DataFile;
using test::G;
using test::ReadAll;
using test::TempDir;

// The declaration carries no line break, so each test decides what follows it. Serialize puts a
// newline after the declaration, which is why expected texts add one even where the input had
// none.
const std::string kGb2312 = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";

// Joins n copies of s and gives an empty string for n of zero or less. Callers count in words:
// Repeat(G("站点"), 30) is 60 characters and 120 bytes in GBK.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Counts bytes from 0x80 up, not characters. The second byte of a GBK pair may lie in the ASCII
// range: "\x81\x40" counts as one, while a GB2312 character counts as two. The cast matters
// because plain char may be signed, and a negative value would never reach 0x80.
size_t HighBytes(std::string_view s) {
    size_t n = 0;
    for (char c : s)
        n += static_cast<unsigned char>(c) >= 0x80;
    return n;
}

// Every element text and attribute value of the tree, depth first.
void Walk(const XmlNode& n, const std::function<void(const std::string&)>& seen) {
    std::string v;
    if (n.FirstAttribute(v))
        seen(v);
    // Text is taken from elements without child elements only. Text() of a parent joins the texts
    // below it, and with the tags missing in between such a string would not be found in the file.
    std::vector<XmlNode> kids = n.ChildElements();
    if (kids.empty())
        seen(n.Text());
    for (const XmlNode& k : kids)
        Walk(k, seen);
}

// The same tail is read as an attribute, as a text and as the text of a second element, behind a
// varying amount of Chinese. A decoder that changed its mind on the way would give different bytes
// in at least one of these places.
TEST(GbkText, ChineseTextAtTheStartDoesNotChangeHowTheRestIsRead) {
    // Where the Chinese text stands and how much of it: a comment before the root, an
    // attribute, element text; 35 characters is below the amount that used to switch the
    // decoder, the others well above it.
    struct Case {
        const char* where;
        int chars;
    } cases[] = {{"comment", 35}, {"comment", 40}, {"comment", 300}, {"attribute", 40},
                 {"attribute", 120}, {"text", 40},  {"text", 200}};
    // The pair 0x81 0x40 in the middle is valid GBK but not GB2312, and its second byte is an
    // ASCII "@". A strict GB2312 reader, or one that lost its place in the pairs, would show
    // itself here.
    const std::string tail = G("北京租房") + "\x81\x40" + G("朝阳区一居室");
    for (const Case& c : cases) {
        // The word has two characters, hence the halving. An odd count rounds down: 35 gives 17
        // words, which is 34 characters or 68 high bytes, while 40 gives 20 words and 80 high
        // bytes.
        const std::string lead = Repeat(G("搜索"), c.chars / 2);
        std::string body = kGb2312 + "\n";
        if (std::string(c.where) == "comment")
            body += "<!-- " + lead + " -->\n<r>";
        else if (std::string(c.where) == "attribute")
            body += "<r a=\"" + lead + "\">";
        else
            body += "<r><lead>" + lead + "</lead>";
        body += "<k v=\"" + tail + "\">" + tail + "</k><k>" + tail + "</k></r>";
        SCOPED_TRACE(std::string(c.where) + " " + std::to_string(c.chars));
        // Makes sure that the input really is dense near its start. The declaration and the
        // comment opening take about 45 bytes, so a lead of 80 high bytes fits whole into the
        // first 200. The 35 case is left out, being meant to stay small.
        if (c.chars >= 40)
            ASSERT_GE(HighBytes(body.substr(0, 200)), 70u);

        TempDir dir;
        auto file = dir.Write("g.xml", body);
        XmlDocument doc;
        ASSERT_TRUE(doc.Load(file)) << doc.ParseError().Reason;
        // Looked up by name, because in the "text" case the lead element comes first.
        XmlNode k = doc.DocumentElement().FirstChild("k");
        EXPECT_EQ(k.Text(), tail);
        std::string v;
        ASSERT_TRUE(k.Attribute("v", v));
        EXPECT_EQ(v, tail);
        EXPECT_EQ(k.NextSibling().Text(), tail);
        // Nothing changed: written back byte for byte.
        EXPECT_EQ(doc.Serialize(false), body + "\n");
    }
}

TEST(GbkText, FixturesReadEveryTextAsItStandsInTheFile) {
    for (const char* name : {"xml-gbk-heavy-site.xml", "xml-gbk-heavy-se.xml", "xml-gbk-heavy-submit.xml"}) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadAll(DataFile(name));
        ASSERT_GE(HighBytes(bytes.substr(0, 200)), 70u);
        XmlDocument doc;
        ASSERT_TRUE(doc.Load(DataFile(name))) << doc.ParseError().Reason;
        size_t chinese = 0;
        // The callback compares with the raw bytes of the file, so a text passes only if the
        // parser handed out exactly the GBK bytes it was given.
        Walk(doc.DocumentElement(), [&](const std::string& text) {
            std::string raw = text;
            // The parser turned "&amp;" into "&", so it is escaped again before the search. The
            // step of 5 jumps over the inserted "&amp;"; without it the loop would find its own
            // ampersand for ever. "a&b" becomes "a&amp;b" and the search goes on at index 6, the
            // "b".
            for (size_t p = 0; (p = raw.find('&', p)) != std::string::npos; p += 5)
                raw.replace(p, 1, "&amp;");
            EXPECT_NE(bytes.find(raw), std::string::npos) << raw;
            chinese += HighBytes(text) > 0;
        });
        // An empty text is found in any file, so this floor shows that the walk met real Chinese
        // texts.
        EXPECT_GE(chinese, 5u);
    }
}

TEST(GbkText, NewGbkTextIsWrittenAsBytesInTextAndAttributes) {
    TempDir dir;
    auto file = dir.Write("s.xml", kGb2312 + "<!-- " + Repeat(G("站点"), 30) + " --><WebSites/>");
    const std::string name = Repeat(G("北京租房"), 10) + "\x81\x40";
    XmlDocument doc;
    ASSERT_TRUE(doc.Load(file));
    XmlNode site = doc.CreateElement("Site");
    site.SetAttribute("Target", name);
    site.SetText(name);
    doc.DocumentElement().AppendChild(site);
    doc.Save(file, false);
    const std::string saved = ReadAll(file);
    EXPECT_NE(saved.find("<Site Target=\"" + name + "\">" + name + "</Site>"), std::string::npos) << saved;
    // No character reference anywhere: each character of the name exists in GBK and must go out as
    // its own bytes.
    EXPECT_EQ(saved.find("&#"), std::string::npos) << saved;
}

struct RefCase {
    const char* written; // as it stands in the file, inside a GBK document
    std::string read;    // the program's text
};

// Pairs of file text and program text, shared by the reading and the saving test. A character that
// GBK lacks reads as a single "?", and the "x" after &#169; shows that the following character
// survives. References are resolved once only, so "&amp;#36275;" ends as the literal text
// "&#36275;".
std::vector<RefCase> RefCases() {
    return {
        {"&#36275;&#29699;", G("足球")},
        {"&#x8DB3;&#x7403;", G("足球")},
        {"&#x4E02;", "\x81\x40"},      // in GBK, not in GB2312
        {"&#233;&#176;", G("é°")},     // below U+0100, yet characters, not bytes
        {"&#128512;", "?"},             // GBK lacks it
        {"&#169;x", "?x"},
        {"&#60;&#38;&#34;", "<&\""},
        {"&amp;#36275;", "&#36275;"},   // an escaped ampersand is no reference
    };
}

TEST(GbkText, CharacterReferencesReadAsTheirGbkBytesInTextAndAttributes) {
    const std::string before = G("北京");
    const std::string after = G("租房");
    for (const char* decl : {"<?xml version=\"1.0\" encoding=\"gb2312\"?>", "<?xml version=\"1.0\" encoding=\"GBK\"?>"}) {
        for (const RefCase& c : RefCases()) {
            SCOPED_TRACE(std::string(decl) + " " + c.written);
            TempDir dir;
            // Chinese on both sides of the reference shows whether its conversion eats or shifts
            // neighbouring bytes. Both declared names must give the same result, even for U+4E02,
            // which GB2312 itself does not have.
            const std::string value = before + c.written + after;
            auto file = dir.Write("r.xml", std::string(decl) + "<!-- " + Repeat(G("注释"), 40) + " --><r a=\"" +
                                               value + "\"><k>" + value + "</k></r>");
            XmlDocument doc;
            ASSERT_TRUE(doc.Load(file)) << doc.ParseError().Reason;
            std::string a;
            ASSERT_TRUE(doc.DocumentElement().FirstAttribute(a));
            EXPECT_EQ(a, before + c.read + after);
            EXPECT_EQ(doc.DocumentElement().FirstChild("k").Text(), before + c.read + after);
        }
    }
}

TEST(GbkText, ReferenceInsideCdataOrCommentStaysText) {
    TempDir dir;
    auto file = dir.Write("c.xml", kGb2312 + "<r><k><![CDATA[&#36275;" + G("足球") + "]]></k></r>");
    XmlDocument doc;
    ASSERT_TRUE(doc.Load(file));
    EXPECT_EQ(doc.DocumentElement().FirstChild("k").Text(), "&#36275;" + G("足球"));
    EXPECT_EQ(doc.Serialize(false), kGb2312 + "\n<r><k><![CDATA[&#36275;" + G("足球") + "]]></k></r>\n");
}

TEST(GbkText, SavedDocumentReadsTheSameAndKeepsWhatGbkLacks) {
    TempDir dir;
    std::string body = kGb2312 + "<r>";
    for (const RefCase& c : RefCases())
        body += "<k a=\"" + std::string(c.written) + "\">" + c.written + "</k>";
    body += "<changed>x</changed></r>";
    auto file = dir.Write("s.xml", body);
    {
        // The inner block ends this document before the file is read again, so the checks below
        // rest on the saved bytes alone.
        XmlDocument doc;
        ASSERT_TRUE(doc.Load(file));
        doc.DocumentElement().FirstChild("changed").SetText(G("足球"));
        doc.Save(file, true);
    }
    const std::string saved = ReadAll(file);
    // A character GBK cannot hold is not lost to "?" in the file.
    EXPECT_NE(saved.find("<k a=\"&#128512;\">&#128512;</k>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<changed>" + G("足球") + "</changed>"), std::string::npos) << saved;
    XmlDocument again;
    ASSERT_TRUE(again.Load(file)) << again.ParseError().Reason;
    std::vector<XmlNode> ks = again.DocumentElement().ChildElements();
    // The extra one is the "changed" element at the end. The others stand in the order of
    // RefCases, so an index names the same case in both lists.
    ASSERT_EQ(ks.size(), RefCases().size() + 1);
    for (size_t i = 0; i < RefCases().size(); ++i) {
        SCOPED_TRACE(RefCases()[i].written);
        std::string a;
        ASSERT_TRUE(ks[i].FirstAttribute(a));
        // For U+1F600 this is "?" again, although the file still holds the reference: the loss is
        // in the text handed out, not in what is stored.
        EXPECT_EQ(a, RefCases()[i].read);
        EXPECT_EQ(ks[i].Text(), RefCases()[i].read);
    }
    EXPECT_EQ(ks.back().Text(), G("足球"));
}

TEST(GbkText, Utf8DocumentsReadReferencesAsBefore) {
    TempDir dir;
    // One character is raw UTF-8 and the other a reference, in both orders. Both must come out as
    // the same GBK text, since the program's text is GBK whatever the file declares.
    auto file = dir.Write("u.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"&#36275;球\">足&#x7403;&#128512;</r>");
    XmlDocument doc;
    ASSERT_TRUE(doc.Load(file));
    std::string a;
    ASSERT_TRUE(doc.DocumentElement().FirstAttribute(a));
    EXPECT_EQ(a, G("足球"));
    EXPECT_EQ(doc.DocumentElement().Text(), G("足球") + "?");
}

TEST(GbkText, TrimmedTextDropsBlanksAndLineBreaksAroundOnly) {
    TempDir dir;
    auto file = dir.Write("t.xml", kGb2312 + "<r><a>\r\n\t\t" + G("百 度") + " \n\t</a><b>  </b><c/><d>x\ty</d></r>");
    XmlDocument doc;
    ASSERT_TRUE(doc.Load(file));
    XmlNode r = doc.DocumentElement();
    // The blank inside the name is kept, as is the tab in "x\ty" below; only the ends are trimmed.
    EXPECT_EQ(r.FirstChild("a").TrimmedText(), G("百 度"));
    EXPECT_EQ(r.FirstChild("b").TrimmedText(), "");
    EXPECT_EQ(r.FirstChild("c").TrimmedText(), "");
    EXPECT_EQ(r.FirstChild("d").TrimmedText(), "x\ty");
    // A node made without a document has nothing behind it, yet the call must give an empty text,
    // so callers may use it on the result of a failed lookup.
    EXPECT_EQ(XmlNode().TrimmedText(), "");
}

} // namespace
} // namespace morvane
