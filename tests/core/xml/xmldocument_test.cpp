/*
 * Checks that a document can go from disk to a node tree and back without losing text, and that
 * failures are reported without harming the file. Most tests write a small file into a temporary
 * directory, load it, perhaps change it through node handles, save it and load it into a second
 * document. Text passes through the nodes as GBK while the bytes on disk follow the declared
 * encoding, so the tests compare both sides. The rest cover parse errors, their message to the
 * user and saves that must be refused with the old file left in place.
 */
#include "xml/xmldocument.h"

#include "errors.h"
#include "io/ioerror.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::G;
using test::ReadAll;
using test::TempDir;

TEST(XmlDocument, LoadsGb2312DeclaredFileWithGbkOnlyCharacters) {
    TempDir dir;
    // 0x81 0x40 is a GBK character that GB2312 lacks.
    std::string body = "<?xml version=\"1.0\" encoding=\"gb2312\"?><r a=\"" + G("站点") + "\">\x81\x40</r>";
    auto file = dir.Write("g.xml", body);
    XmlDocument doc;
    ASSERT_TRUE(doc.Load(file)) << doc.ParseError().Reason;
    std::string attr;
    ASSERT_TRUE(doc.DocumentElement().FirstAttribute(attr));
    EXPECT_EQ(attr, G("站点"));
    // The declared gb2312 is read as its superset GBK; a strict reader would reject this pair or
    // replace it.
    EXPECT_EQ(doc.DocumentElement().Text(), "\x81\x40");
}

TEST(XmlDocument, SaveKeepsTheDeclaredEncoding) {
    TempDir dir;
    struct Case {
        const char* decl;
        std::string expectedKeyword; // the bytes on disk
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"gb2312\"?>", G("足球")},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "足球"},
    };
    // SetText gets the same GBK bytes in both rounds; only the declaration decides what reaches
    // the disk, raw GBK in the first and UTF-8 in the second.
    for (const Case& c : cases) {
        auto file = dir.Write("e.xml", std::string(c.decl) + "<WebSites/>");
        XmlDocument doc;
        ASSERT_TRUE(doc.Load(file));
        XmlNode k = doc.CreateElement("keyword");
        k.SetText(G("足球"));
        doc.DocumentElement().AppendChild(k);
        doc.Save(file, false);
        std::string saved = ReadAll(file);
        // rfind with position 0 can match only at the start, so this asks whether the saved file
        // begins with the original declaration.
        EXPECT_EQ(saved.rfind(c.decl, 0), 0u) << saved;
        EXPECT_NE(saved.find("<keyword>" + c.expectedKeyword + "</keyword>"), std::string::npos) << saved;
        XmlDocument again;
        ASSERT_TRUE(again.Load(file));
        EXPECT_EQ(again.DocumentElement().FirstChild("keyword").Text(), G("足球"));
    }
}

TEST(XmlDocument, BlanksBetweenElementsAreDroppedAndIndentUsesTabs) {
    TempDir dir;
    auto file = dir.Write("b.xml", "<?xml version=\"1.0\"?>\n<a>\n   <b>x</b>\n  <c><d>y</d></c>\n</a>\n");
    XmlDocument doc;
    ASSERT_TRUE(doc.Load(file));
    // Only b and c remain: the line breaks and blanks around them are not kept as text nodes. That
    // lets the indented layout below use its own tabs without mixing them with the old ones.
    EXPECT_EQ(doc.DocumentElement().Children().size(), 2u);
    EXPECT_EQ(doc.Serialize(false), "<?xml version=\"1.0\"?>\n<a><b>x</b><c><d>y</d></c></a>\n");
    EXPECT_EQ(doc.Serialize(true), "<?xml version=\"1.0\"?>\n<a>\n\t<b>x</b>\n\t<c>\n\t\t<d>y</d>\n\t</c>\n</a>\n");
}

TEST(XmlDocument, TextWithMarkupCharactersRoundTrips) {
    TempDir dir;
    auto file = dir.Write("t.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><r/>");
    XmlDocument doc;
    ASSERT_TRUE(doc.Load(file));
    // It holds quotes, angle brackets, a bare ampersand and a literal "&amp;". The last must be
    // escaped once more on save, or it would read back as "&" alone.
    const std::string expr = "href=\"+[a-z\\&]+\\starget=\"_blank\" <&> &amp;";
    XmlNode e = doc.CreateElement("regexpr");
    e.SetText(expr);
    doc.DocumentElement().AppendChild(e);
    // The attribute is set after the element was appended, so the handle must still refer to the
    // node inside the tree.
    e.SetAttribute("v", expr);
    doc.Save(file, true);
    XmlDocument again;
    ASSERT_TRUE(again.Load(file));
    XmlNode r = again.DocumentElement().FirstChild("regexpr");
    EXPECT_EQ(r.Text(), expr);
    std::string v;
    ASSERT_TRUE(r.Attribute("v", v));
    EXPECT_EQ(v, expr);
}

TEST(XmlDocument, ParseErrorDescribesTheFirstError) {
    TempDir dir;
    auto file = dir.Write("bad.xml", "<?xml version=\"1.0\"?>\n<WebSites>\n<Site Target=\"a\">\n</Sit>\n");
    XmlDocument doc;
    EXPECT_FALSE(doc.Load(file));
    EXPECT_FALSE(doc.IsLoaded());
    const XmlParseError& e = doc.ParseError();
    EXPECT_EQ(e.Url, file.string());
    EXPECT_EQ(e.Line, 4);
    EXPECT_GT(e.LinePos, 0);
    EXPECT_EQ(e.SrcText, "</Sit>");
    EXPECT_NE(e.ErrorCode, 0);
    EXPECT_NE(e.Reason.find("mismatch"), std::string::npos) << e.Reason;
    // The byte position lies inside the offending line.
    EXPECT_GE(e.FilePos, 51);
    // The first three lines take 22, 11 and 18 bytes, so the fourth starts at offset 51. Its
    // "</Sit>" fills 51 to 56, and 57 is its line break.
    EXPECT_LE(e.FilePos, 57);
}

TEST(XmlDocument, MissingEmptyAndTruncatedFilesFailToLoad) {
    TempDir dir;
    // One document serves all loads, so a failed load must not spoil the next: the last file loads
    // after four failures.
    XmlDocument doc;
    EXPECT_FALSE(doc.Load(dir / "none.xml"));
    EXPECT_NE(doc.ParseError().Reason, "");
    EXPECT_FALSE(doc.Load(dir.Write("empty.xml", "")));
    EXPECT_FALSE(doc.Load(dir.Write("trunc.xml", "<?xml version=\"1.0\"?><SearchEngines><Serach Tar")));
    // Two root elements are not well-formed XML, although each would be valid alone.
    EXPECT_FALSE(doc.Load(dir.Write("two.xml", "<a/><b/>")));
    EXPECT_TRUE(doc.Load(dir.Write("nodecl.xml", "<a/>")));
}

TEST(XmlDocument, FormatXmlErrorFollowsTheWindowText) {
    XmlParseError e;
    e.Url = "/w/se.xml";
    e.Reason = "bad";
    e.ErrorCode = -1;
    e.Line = 3;
    e.LinePos = 7;
    e.FilePos = 120;
    e.SrcText = "<x>";
    // The code is printed as eight unsigned hex digits, so -1 becomes 0xFFFFFFFF. FilePos counts
    // from zero and the message from one, so 120 is shown as 121, while Line and LinePos go in
    // unchanged.
    EXPECT_EQ(FormatXmlError(e, G("请重新下载该文档或手工修改！")),
              G("处理文档\"/w/se.xml\"时因\"bad\"发生0xFFFFFFFF号错误，在第3行7个字符(全文第121个字符)\r\n"
                "错误文本: <x>\r\n\r\n提示信息: 请重新下载该文档或手工修改！"));
}

TEST(XmlDocument, SaveThatCannotBeWrittenLeavesTheFileAndRaises) {
    TempDir dir;
    auto file = dir.Write("ws/site.xml", "<?xml version=\"1.0\"?><WebSites/>");
    XmlDocument doc;
    ASSERT_TRUE(doc.Load(file));
    dir.Write("blocker", "x");
    // "blocker" is a plain file, so no path below it can be created.
    EXPECT_THROW(doc.Save(dir / "blocker" / "site.xml", false), EInOutError);
    // On Linux, writing to this device fails for lack of space. The failure must reach the caller
    // as an exception and not be swallowed.
    EXPECT_THROW(doc.Save("/dev/full", false), EInOutError);
    EXPECT_EQ(ReadAll(file), "<?xml version=\"1.0\"?><WebSites/>");
}

// A save reads its text back before it replaces the file: documents that do read back
// must never be refused, in either layout, whatever they hold.
TEST(XmlDocument, DocumentsThatReadBackAreSavedInBothLayouts) {
    const std::string gb = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n";
    // Latin-1 has no Chinese characters, so the keyword added below can go out only as character
    // references. The read-back must take these as equal to the text.
    const std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"blank-only text", gb + "<r><k> </k><k>\t\r\n</k><k/></r>"},
        {"mixed content", gb + "<r>a<b>x</b> <c/> tail</r>"},
        {"text joined by a removal", gb + "<r>stray<gone/>" + G("文字") + "</r>"},
        {"CDATA, comments, instructions", gb + "<!-- top --><?pi a?><r><![CDATA[<&" + G("中") + "]]><!--" +
                                              G("注") + "--><?x y?></r>"},
        {"internal entities", gb + "<!DOCTYPE r [<!ENTITY e \"" + G("实体") + "\">]><r a=\"&e;\">&e;&amp;</r>"},
        {"namespaces", "<?xml version=\"1.0\"?><r xmlns:p=\"urn:x\"><p:a p:b=\"1\">t</p:a></r>"},
        {"references beside raw GBK", gb + "<r k=\"&#36275;" + G("球") + "\">&#x20AC;" + G("足") + "</r>"},
        {"Chinese in Latin-1 as references", latin + "<r k=\"&#20013;\">&#25991;\xE9</r>"},
        {"no declaration", "<r><k>" + std::string("\xE4\xB8\xAD") + "</k></r>"},
    };
    for (const auto& [what, body] : cases) {
        for (bool indent : {false, true}) {
            SCOPED_TRACE(std::string(what) + (indent ? ", indented" : ""));
            TempDir dir;
            const auto file = dir.Write("d.xml", body);
            XmlDocument doc;
            ASSERT_TRUE(doc.Load(file)) << doc.ParseError().Reason;
            // No warning here, not even for Latin-1: references are enough to keep Chinese text in
            // it.
            EXPECT_TRUE(doc.EncodingWarning().empty()) << doc.EncodingWarning();
            // Only the case "text joined by a removal" has this element. Taking it out leaves two
            // pieces of text side by side, which a new parse sees as one.
            if (XmlNode gone = doc.DocumentElement().FirstChild("gone"))
                doc.DocumentElement().RemoveChild(gone);
            // Taken after the removal and before the new element is added, so the text expected at
            // the end is this one followed by the new keyword.
            const std::string text = doc.DocumentElement().Text();
            XmlNode k = doc.CreateElement("k");
            k.SetText(G("新关键字"));
            doc.DocumentElement().AppendChild(k);
            ASSERT_NO_THROW(doc.Save(file, indent));
            XmlDocument again;
            ASSERT_TRUE(again.Load(file)) << ReadAll(file);
            // Text() includes the text of child elements, and k is the last child. With
            // indentation the result must be the same, so added tabs and line breaks may not turn
            // up in it.
            EXPECT_EQ(again.DocumentElement().Text(), text + G("新关键字"));
        }
    }
}

TEST(XmlDocument, ASaveThatWouldNotReadBackIsRefusedAndNamesFileAndEncoding) {
    TempDir dir;
    const std::string body = "<?xml version=\"1.0\" encoding=\"gb\"?>\n<r><k>seo</k></r>\n";
    const auto file = dir.Write("d.xml", body);
    XmlDocument doc;
    ASSERT_TRUE(doc.Load(file));
    // The file loads, but the warning already tells the user which file and which encoding cannot
    // hold Chinese. Only its beginning is compared.
    EXPECT_EQ(doc.EncodingWarning().rfind(G("文件“") + PathText(file) + G("”声明的编码gb不能保存中文"), 0), 0u)
        << doc.EncodingWarning();
    // Unchanged, the document is written as it was read.
    doc.Save(file, false);
    EXPECT_EQ(ReadAll(file), body);
    // The last two are plain ASCII and still do not survive in this encoding, so refusing Chinese
    // text alone would not be enough.
    for (const std::string& text : {G("中文"), std::string("#1"), std::string("a~b")}) {
        SCOPED_TRACE(text);
        doc.DocumentElement().FirstChild("k").SetText(text);
        try {
            doc.Save(file, false);
            // Reached only when the save went through. ADD_FAILURE records the failure without
            // throwing, so the handler below does not catch it.
            ADD_FAILURE() << ReadAll(file);
        } catch (const EInOutError& e) {
            EXPECT_NE(std::string(e.what()).find(PathText(file)), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(G("编码gb")), std::string::npos) << e.what();
        }
        // Checked after each refusal: the file on disk still has its first content, although the
        // document in memory keeps the new text.
        EXPECT_EQ(ReadAll(file), body);
    }
    // Nor in an attribute, where the text would be dropped as well.
    doc.DocumentElement().FirstChild("k").SetText("seo");
    // The element text was set back first, so only this attribute can cause the refusal.
    doc.DocumentElement().SetAttribute("Target", G("站"));
    EXPECT_THROW(doc.Save(file, true), EInOutError);
    EXPECT_EQ(ReadAll(file), body);
}

TEST(XmlDocument, ComponentCheckPasses) { EXPECT_TRUE(XmlComponentAvailable()); }

} // namespace
} // namespace morvane
