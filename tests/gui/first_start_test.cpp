// A workspace whose se.xml has no engine opens with the first-start band: 载入演示 after
// a yes brings the demo's engines and sites in, a no leaves every file as it was; the
// window shows the program's icon.
#include "support/tempdir.h"
#include "windowfixture.h"

#include <QPushButton>
#include <QTest>

#include <filesystem>

namespace morvane::gui {
namespace {

using test::G;
using test::ReadAll;

class FirstStartTest : public WindowTest {
protected:
    // Opens the window with no engine but with one site and keyword of the user's own, so that the
    // tests can tell whether existing content survives.
    void StartEmpty() {
        WriteEngines("");
        WriteSites("<Site Target=\"mine.com\"><keyword>" + G("足球") + "</keyword></Site>");
        Start();
    }
};

TEST_F(FirstStartTest, ShownOnAnEmptyCatalogueOnly) {
    StartEmpty();
    ASSERT_NE(m_w->FirstStart(), nullptr);
    EXPECT_FALSE(m_w->FirstStart()->isHidden());
    // The first window is destroyed before the engine file is rewritten, so the second Start reads
    // the new catalogue from the same workspace.
    m_w.reset();

    // One engine with placeholder URLs is enough to hide the band; no query is started here, so
    // they are not fetched.
    WriteEngines("<Serach Target=\"t\"><name>One</name><charset>GB2312</charset><site><url>u</url><regexpr>x"
                 "</regexpr></site><link><url>u</url><regexpr>x</regexpr></link><keyword><url>u</url><regexpr>x"
                 "</regexpr><page>1</page></keyword></Serach>");
    Start();
    EXPECT_TRUE(m_w->FirstStart()->isHidden());
}

TEST_F(FirstStartTest, LoadDemoWithYesBringsTheDemoEnginesAndSites) {
    StartEmpty();
    // Checked first, with the path in the message, so that a missing demo directory is not
    // mistaken for a failed load.
    ASSERT_TRUE(std::filesystem::exists(TfmMain::DemoWorkspace() / "se.xml")) << TfmMain::DemoWorkspace();
    // The answer has to be set before the click, since the question is asked while the click is
    // being handled.
    MessageBox::setNextAnswer(QMessageBox::Yes);
    QTest::mouseClick(m_w->FirstStart()->btnLoadDemo(), Qt::LeftButton);
    // At least the question and the closing message; the test looks only at the first and the last
    // box, so others may come between.
    ASSERT_GE(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[0].kind, MessageBox::Kind::Confirmation);
    EXPECT_TRUE(Boxes()[0].text.contains(QStringLiteral("载入当前工作区"))) << Boxes()[0].text.toStdString();

    // The demo's two engines, in the list and in se.xml.
    const std::vector<std::string> names = m_w->Engines().EngineNames();
    EXPECT_EQ(names, (std::vector<std::string>{G("演示搜索"), "Demo-UTF8"}));
    // The list alone could be right while nothing was saved; the demo server's address in se.xml
    // shows that the engines reached the file.
    EXPECT_NE(ReadAll(m_ws / "se.xml").find("127.0.0.1:18480"), std::string::npos);
    EXPECT_TRUE(m_w->FirstStart()->isHidden());
    // The user's site stays; the demo's come after it, with their keywords.
    QTreeWidgetItem* root = m_w->Tree().Root();
    ASSERT_NE(root, nullptr);
    // One site of the user plus two from the demo.
    ASSERT_EQ(root->childCount(), 3);
    EXPECT_EQ(SiteTreePane::NodeText(root->child(0)), "mine.com");
    EXPECT_EQ(SiteTreePane::NodeText(root->child(1)), "www.example.com");
    EXPECT_EQ(root->child(1)->childCount(), 2);
    EXPECT_EQ(SiteTreePane::NodeText(root->child(2)), "example.org");
    // The tree was checked above; this checks that the merged sites were also written to disk,
    // down to a demo keyword.
    const std::string sites = ReadAll(m_ws / "site.xml");
    EXPECT_NE(sites.find("mine.com"), std::string::npos) << sites;
    EXPECT_NE(sites.find("seo tools"), std::string::npos) << sites;
    EXPECT_EQ(Boxes().back().kind, MessageBox::Kind::Information);
    EXPECT_TRUE(Boxes().back().text.contains(QStringLiteral("morvane-cli demo")));
}

TEST_F(FirstStartTest, LoadDemoWithNoLeavesTheWorkspaceUntouched) {
    StartEmpty();
    // Read after start-up, so anything the window itself writes while opening is part of the
    // baseline.
    const std::string se = ReadAll(m_ws / "se.xml"), site = ReadAll(m_ws / "site.xml");
    MessageBox::setNextAnswer(QMessageBox::No);
    QTest::mouseClick(m_w->FirstStart()->btnLoadDemo(), Qt::LeftButton);
    // Only the question: after a no, the closing message of a load must not follow.
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(ReadAll(m_ws / "se.xml"), se);
    EXPECT_EQ(ReadAll(m_ws / "site.xml"), site);
    EXPECT_TRUE(m_w->Engines().EngineNames().empty());
    // The band stays, because the catalogue is still empty and the demo can still be loaded.
    EXPECT_FALSE(m_w->FirstStart()->isHidden());
    EXPECT_EQ(m_w->Tree().Root()->childCount(), 1);
}

TEST_F(FirstStartTest, HelpSaysHowToGetAnEngine) {
    StartEmpty();
    QTest::mouseClick(m_w->FirstStart()->btnHelp(), Qt::LeftButton);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_TRUE(Boxes()[0].text.contains(QStringLiteral("引擎配置")));
    EXPECT_TRUE(Boxes()[0].text.contains(QStringLiteral("morvane-cli demo")));
}

TEST_F(FirstStartTest, TheWindowHasTheProgramsIcon) {
    StartEmpty();
    const QIcon icon = m_w->windowIcon();
    ASSERT_FALSE(icon.isNull());
    // Rendered at a fixed size, because an icon can be non-null and still draw nothing.
    const QImage image = icon.pixmap(48, 48).toImage();
    ASSERT_FALSE(image.isNull());
    // The drawing, not an empty picture.
    bool drawn = false;
    // Stops at the first pixel that is not fully transparent; one is enough. An image with alpha 0
    // throughout would pass the isNull check above but fail here.
    for (int y = 0; y < image.height() && !drawn; ++y)
        for (int x = 0; x < image.width() && !drawn; ++x)
            drawn = qAlpha(image.pixel(x, y)) > 0;
    EXPECT_TRUE(drawn);
}

} // namespace
} // namespace morvane::gui
