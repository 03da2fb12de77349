// A submission catalogue full of Chinese names from its first line on.
#include "submit/submit.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::DataFile;
using test::G;
using test::ReadAll;
using test::TempDir;

// A size mismatch leaves only this helper, so the loop cannot index past the end of got, and the
// calling test still goes on to its later checks.
void ExpectEntries(const std::vector<SubmitEntry>& got, const std::vector<SubmitEntry>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].Name, want[i].Name) << i;
        EXPECT_EQ(got[i].Type, want[i].Type) << i;
        EXPECT_EQ(got[i].Url, want[i].Url) << i;
    }
}

TEST(SubmitGbk, HeavyCatalogueReadsAndAppendsByteForByte) {
    TempDir ws;
    const std::string original = ReadAll(DataFile("xml-gbk-heavy-submit.xml"));
    auto file = ws.Write("submit.xml", original);
    std::vector<SubmitEntry> want = {
        {G("百度搜索资源平台普通收录"), G("搜索引擎"), "http://ziyuan.example/linksubmit"},
        {G("搜狗站长平台"), G("搜索引擎"), "http://zhanzhang.sogou.example/"},
        {G("神马搜索站长平台"), G("搜索引擎"), "http://zhanzhang.sm.example/"},
        {G("中国网站目录大全"), G("中文目录"), "http://dir.example/submit?" + G("分类=综合")},
        {G("网址之家分类目录"), G("中文目录"), "http://hao.example/add"},
        {"English Directory", G("英文目录"), "http://en.example/add"},
    };
    ExpectEntries(ReadSubmitEntries(file), want);
    // Two of the six entries carry this type, the third and fourth; "English Directory" has a
    // different one.
    EXPECT_EQ(ListSubmitCategory(file, G("中文目录")).size(), 2u);

    // The first name ends in a two-byte GBK character whose second byte, 0x40, is also ASCII "@",
    // so treating the text byte by byte would split it. Its address also holds Chinese outside
    // ASCII.
    const std::vector<SubmitEntry> added = {
        {G("导入的站长平台") + "\x81\x40", G("搜索引擎"), "http://import.example/?q=" + G("网站")},
        {G("分类目录"), G("中文目录"), "http://dir2.example/"},
    };
    AddSubmitEntries(file, added);
    want.insert(want.end(), added.begin(), added.end());
    ExpectEntries(ReadSubmitEntries(file), want);
    // The entries already there are written back exactly as they stood.
    const std::string saved = ReadAll(file);
    // New entries go in just before the closing root tag, so everything ahead of that tag must
    // still open the saved file.
    const std::string kept = original.substr(0, original.rfind("</SubmitSites>"));
    EXPECT_EQ(saved.rfind(kept, 0), 0u) << saved;
    // Characters must be stored as GBK bytes, not as numeric references.
    EXPECT_EQ(saved.find("&#"), std::string::npos) << saved;
}

} // namespace
} // namespace morvane
