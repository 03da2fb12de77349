// What the readers of se.xml and site.xml cannot use is said once when the window loads
// the workspace, and the rest of it is listed.
#include "data/workspace.h"
#include "gui/common/messagebox.h"
#include "gui/mainwindow/enginepane.h"
#include "gui/mainwindow/tfmmain.h"
#include "platform/online.h"
#include "support/tempdir.h"
#include "windowfixture.h"

#include <gtest/gtest.h>

namespace morvane::gui {
namespace {

using test::G;

// Builds one complete engine element in which only the attributes and the name vary, so whether an
// entry is listed turns on its attributes. The strings go in unescaped and must already be valid
// XML.
std::string Engine(const std::string& attributes, const std::string& name) {
    return "<Serach " + attributes + "><name>" + name +
           "</name><charset>GB2312</charset><site><url>s</url><regexpr>r</regexpr></site><link><url>l</url>"
           "<regexpr>r</regexpr></link><keyword><url>k</url><regexpr>r</regexpr><page>1</page></keyword></Serach>";
}

using ReadWarningsWindow = WindowTest;

TEST_F(ReadWarningsWindow, UnlistedElementsAndAnEncodingWithoutChineseAreSaidOnceAtStart) {
    // The first engine has Addr but no Target, the second a lower-case target. Both files must be
    // written before Start(), which loads them.
    WriteEngines(Engine("Addr=\"x\"", "X") + Engine("target=\"t\"", G("百度")));
    // site.xml declares an encoding that cannot hold Chinese.
    m_ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb\"?><WebSites><Site target=\"a.com\"/>"
                           "<Site Id=\"z\" TARGET=\"b.com\"/></WebSites>");
    Start();
    // X is dropped and the other engine kept. Stopping here on a mismatch also protects the at(0)
    // below.
    ASSERT_EQ(m_w->Engines().EngineNames(), std::vector<std::string>{G("百度")});
    EXPECT_EQ(m_w->Engines().Engines().at(0).Target, "t");
    // Target is matched in any letter case, and the extra Id neither hides b.com nor becomes a
    // node itself.
    EXPECT_TRUE(m_w->SelectNode("a.com", ""));
    EXPECT_TRUE(m_w->SelectNode("b.com", ""));
    EXPECT_FALSE(m_w->SelectNode("z", ""));
    // Boxes of other kinds are left out of the count.
    std::vector<MessageBox::Shown> warnings;
    for (const MessageBox::Shown& s : Boxes())
        if (s.kind == MessageBox::Kind::Warning)
            warnings.push_back(s);
    // One box carries the complaints about both files.
    ASSERT_EQ(warnings.size(), 1u);
    const QString text = warnings[0].text;
    // Elements are counted from 1, so X, written first, is number 1.
    EXPECT_TRUE(text.contains(QStringLiteral("第1个元素\"Serach\"(X)没有\"Target\"属性"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("声明的编码gb不能保存中文"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString((m_ws / "site.xml").string()))) << text.toStdString();
}

} // namespace
} // namespace morvane::gui
