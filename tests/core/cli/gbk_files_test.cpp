// The programs read hand-written GBK files as the window does: Chinese text from the first
// line on, fields laid out on lines of their own.
#include "support/cli.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::DataFile;
using test::ReadAll;
using test::RunCli;
using test::TempDir;

TEST(CliGbkFiles, GbkHeavyCatalogueAndSiteListListAsWritten) {
    TempDir ws;
    ws.Write("se.xml", ReadAll(DataFile("xml-gbk-heavy-se.xml")));
    ws.Write("site.xml", ReadAll(DataFile("xml-gbk-heavy-site.xml")));
    const std::string w = "--workspace '" + ws.path().string() + "'";
    test::CliResult e = RunCli(w + " engines");
    EXPECT_EQ(e.status, 0) << e.out;
    EXPECT_EQ(e.out, "0\t百度搜索\thttp://www.baidu.example/\tGB2312\t3\n"
                     "1\t搜狗网页\thttp://www.sogou.example/\tUTF-8\t2\n");
    test::CliResult s = RunCli(w + " sites");
    EXPECT_EQ(s.status, 0) << s.out;
    EXPECT_EQ(s.out, "全部站点\n  北京租房信息网\n    北京租房北京租房北京租房北京租房北京租房\n"
                     "    朝阳区一居室整租朝阳区一居室整租\n    北京租房\n  上海二手房.com\n    上海二手房\n    丂亍专业\n");
}

} // namespace
} // namespace morvane
