// tags.dat: the keywords' tags written and read back with their escapes, and kept with
// their keywords when the site list renames or deletes them.
#include "data/tags.h"

#include "data/sitelist.h"
#include "errors.h"
#include "support/tempdir.h"
#include "xml/xmldocument.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace morvane {
namespace {

using test::G;
using test::ReadAll;
using test::TempDir;

using Tags = std::vector<std::string>;

TEST(Tags, RoundTripWithEscapesByteForByte) {
    // Names holding what the file separates its fields with, a literal "%41", a Chinese
    // character whose second byte is "|" (GBK 0xD67C) and one whose is "\\".
    const std::string bar = "\xD6\x7C", backslash = "\xD5\x5C";
    const std::vector<KeywordTags> entries{
        {"a.com", G("足球") + "|" + "50%,off", {G("体育"), "x,y", "100%"}},
        {"b.com", "k" + bar + backslash + "%41", {bar, "t|u"}},
        {"c.com", "plain", {"one"}},
    };
    const std::string text = FormatTags(entries);
    EXPECT_EQ(text.substr(0, text.find("\r\n") + 2),
              "a.com|" + G("足球") + "%7C50%25%2Coff|" + G("体育") + ",x%2Cy,100%25\r\n");
    EXPECT_EQ(text.find(bar), std::string::npos) << "a raw bar byte would split the line";
    std::vector<std::string> warnings;
    const std::vector<KeywordTags> back = ParseTags(text, &warnings);
    EXPECT_TRUE(warnings.empty());
    ASSERT_EQ(back.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(back[i].Site, entries[i].Site);
        EXPECT_EQ(back[i].Keyword, entries[i].Keyword);
        EXPECT_EQ(back[i].Tags, entries[i].Tags);
    }
    EXPECT_EQ(UnescapeTagField("%4"), "%4");
    EXPECT_EQ(UnescapeTagField("%zz%41"), "%zzA");
}

TEST(Tags, ReaderSkipsBadLinesAndKeepsTheLastOfAKeyword) {
    const std::string text = "a.com|k|x,,y ,\r\n"  // an empty tag and one with a blank left out
                             "only|two\r\n"         // too few fields
                             "a|b|c|d\r\n"          // too many
                             "|k|t\r\n"             // no site
                             "\r\n"
                             "a.com|k|z\n"          // the same keyword again, LF only
                             "b.com|k|\r\n"         // no tags: no entry
                             "c.com|k|w";           // no line end
    std::vector<std::string> warnings;
    const std::vector<KeywordTags> read = ParseTags(text, &warnings);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].Site, "a.com");
    EXPECT_EQ(read[0].Tags, Tags{"z"});
    EXPECT_EQ(read[1].Site, "c.com");
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_NE(warnings[0].find(G("第2行格式不对")), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[2].find(G("第4行没有站点或关键字")), std::string::npos) << warnings[2];
}

class TagsWithSites : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<WebSites><Site Target=\"a.com\">"
                                "<keyword>" + G("足球") + "</keyword><keyword>k|2</keyword></Site>"
                                "<Site Target=\"b.com\"><keyword>" + G("足球") + "</keyword></Site></WebSites>");
        ChangeTags(m_dir.path(), [](std::vector<KeywordTags>& e) {
            SetTags(e, "a.com", G("足球"), {"t1", "t2"});
            SetTags(e, "a.com", "k|2", {"bar"});
            SetTags(e, "b.com", G("足球"), {"other"});
            return true;
        });
    }
    std::vector<std::string> Of(const std::string& site, const std::string& keyword) {
        return TagsOf(LoadTags(m_dir.path()), site, keyword);
    }
    TempDir m_dir;
    XmlDocument m_doc;
    SiteList m_list{m_doc, m_dir.path()};
};

TEST_F(TagsWithSites, TagsFollowRenamesOfSiteAndKeyword) {
    const std::string file = ReadAll(m_dir / "tags.dat");
    EXPECT_NE(file.find("a.com|k%7C2|bar\r\n"), std::string::npos) << file;

    m_list.RenameKeyword("a.com", G("足球"), G("篮球"));
    EXPECT_EQ(Of("a.com", G("篮球")), (Tags{"t1", "t2"}));
    EXPECT_TRUE(Of("a.com", G("足球")).empty());
    EXPECT_EQ(Of("b.com", G("足球")), Tags{"other"}) << "another site's keyword of that name keeps its own";

    m_list.RenameSite("a.com", "c.com");
    EXPECT_EQ(Of("c.com", G("篮球")), (Tags{"t1", "t2"}));
    EXPECT_EQ(Of("c.com", "k|2"), Tags{"bar"});
    EXPECT_TRUE(Of("a.com", "k|2").empty());
    EXPECT_EQ(Of("b.com", G("足球")), Tags{"other"});

    m_list.DeleteKeyword("c.com", "k|2");
    EXPECT_TRUE(Of("c.com", "k|2").empty());
    m_list.DeleteSite("c.com");
    m_list.DeleteSite("b.com");
    EXPECT_TRUE(LoadTags(m_dir.path()).empty());
    EXPECT_FALSE(std::filesystem::exists(m_dir / "tags.dat")) << "no tag left, no file";
}

TEST_F(TagsWithSites, ARenameWhoseTagsCannotFollowIsNotMade) {
    // tags.dat a directory: it can be neither read nor replaced.
    std::filesystem::remove(m_dir / "tags.dat");
    std::filesystem::create_directory(m_dir / "tags.dat");
    EXPECT_THROW(m_list.RenameSite("a.com", "c.com"), EMorvane);
    EXPECT_EQ(m_list.Read()[0].Name, "a.com");
}

} // namespace
} // namespace morvane
