// Inputs the fuzz targets found, kept so that the faults they showed stay mended.
#include "data/catalogue.h"
#include "data/sitelist.h"
#include "errors.h"
#include "support/tempdir.h"
#include "xml/xmldocument.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::DataFile;
using test::G;
using test::ReadAll;
using test::TempDir;

// Only a real declaration names the encoding a save writes back. A processing
// instruction whose target merely starts with "xml" used to lend its text to a made-up
// declaration, and the file no longer loaded once the wizard had saved into it.
TEST(FuzzRegress, SaveWritesOnlyTheDeclarationTheFileHad) {
    struct Case {
        const char* head;
        const char* written; // the first line after a save
    } cases[] = {
        {"<?xmlEEEE version=\"1.0\" encoding}8t\"=\"-f?>", "<?xml version=\"1.0\"?>"},
        {"<?xml-stylesheet href=\"a.xsl\" encoding=\"x\"?>", "<?xml version=\"1.0\"?>"},
        {"<?xml version=\"1.0\" encoding = 'gb2312' ?>", "<?xml version=\"1.0\" encoding=\"gb2312\"?>"},
        {"<?xml\tversion=\"1.0\"\tencoding=\"UTF-8\"?>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
        {"<?xml version=\"1.0\"?>", "<?xml version=\"1.0\"?>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        TempDir dir;
        auto file = dir.Write("w.xml", std::string(c.head) + "\n<WebSites><Site Target=\"a.com\"/></WebSites>\n");
        XmlDocument doc;
        ASSERT_TRUE(doc.Load(file)) << doc.ParseError().Reason;
        doc.Save(file, false);
        const std::string saved = ReadAll(file);
        EXPECT_EQ(saved.substr(0, saved.find('\n')), c.written);
        XmlDocument again;
        EXPECT_TRUE(again.Load(file)) << again.ParseError().Reason;
    }
}

TEST(FuzzRegress, CatalogueWithAnXmlNamedInstructionStillLoadsAfterTheWizardSaves) {
    TempDir dir;
    const auto file = dir.Write("se.xml", ReadAll(DataFile("fuzz-catalogue-pi-not-declaration.xml")));
    XmlDocument doc;
    std::vector<TSEO> list;
    ReadCatalogue(doc, file, list);
    ASSERT_EQ(list.size(), 1u);
    TSEO engine = list.front();
    engine.Name = "Ex";
    SaveEngine(file, engine);
    std::vector<TSEO> again;
    ReadCatalogue(doc, file, again);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again.front().Name, "Ex");
    EXPECT_EQ(again.front().Target, "http://e.example/");
    EXPECT_EQ(again.front().Pages, 3);
}

// An encoding glibc does not know went to ICU inside libxml2, whose loose name matching
// finds a converter for misspellings and for HZ; on save it escaped the character after
// one the encoding lacks, dropped that one, or cut the file short. Such files are refused
// on load, before anything can be saved over them.
TEST(FuzzRegress, EncodingsOnlyIcuKnowsAreRefusedOnLoad) {
    for (const char* enc : {"gb231-2", "hzgb2312", "lmbcs1"}) {
        SCOPED_TRACE(enc);
        TempDir dir;
        const std::string body = std::string("<?xml version=\"1.0\" encoding=\"") + enc +
                                 "\"?>\n<WebSites><Site Target=\"a.com\"/></WebSites>\n";
        auto file = dir.Write("w.xml", body);
        XmlDocument doc;
        ASSERT_FALSE(doc.Load(file));
        EXPECT_EQ(doc.ParseError().Reason, std::string("Unsupported encoding ") + enc);
        EXPECT_EQ(doc.ParseError().Line, 1);
        EXPECT_EQ(doc.ParseError().SrcText, body.substr(0, body.find('\n')));
    }
}

TEST(FuzzRegress, SiteListInAnIcuOnlyEncodingIsNotLoadedNorRewritten) {
    TempDir dir;
    const std::string body = ReadAll(DataFile("fuzz-sitelist-icu-only-encoding.xml"));
    dir.Write("site.xml", body);
    XmlDocument doc;
    SiteList sites(doc, dir.path());
    EXPECT_THROW(sites.Read(), EXMLLoadError);
    EXPECT_THROW(sites.AddKeyword("www.example.com", G("北京")), EXMLLoadError);
    EXPECT_EQ(ReadAll(dir / "site.xml"), body);
}

// Encodings iconv knows keep loading, and a character the encoding lacks goes out as a
// reference that reads back as the same character.
TEST(FuzzRegress, EncodingsIconvKnowsStillRoundTrip) {
    for (const char* enc : {"", "UTF-8", "utf-8", "ISO-8859-1", "US-ASCII", "gb2312", "GBK"}) {
        SCOPED_TRACE(enc);
        TempDir dir;
        const std::string decl =
            *enc ? std::string("<?xml version=\"1.0\" encoding=\"") + enc + "\"?>\n" : std::string();
        auto file = dir.Write("w.xml", decl + "<r><a>A&#36275;B</a></r>\n");
        XmlDocument doc;
        ASSERT_TRUE(doc.Load(file)) << doc.ParseError().Reason;
        EXPECT_EQ(doc.DocumentElement().Text(), "A" + G("足") + "B");
        doc.Save(file, true);
        XmlDocument again;
        ASSERT_TRUE(again.Load(file)) << again.ParseError().Reason;
        EXPECT_EQ(again.DocumentElement().Text(), "A" + G("足") + "B");
    }
}

} // namespace
} // namespace morvane
