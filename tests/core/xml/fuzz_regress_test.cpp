// Inputs the fuzz targets found, kept so that the faults they showed stay mended.
#include "data/catalogue.h"
#include "errors.h"
#include "support/tempdir.h"
#include "xml/xmldocument.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::DataFile;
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

} // namespace
} // namespace morvane
