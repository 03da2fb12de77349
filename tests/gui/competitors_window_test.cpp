// The tree's "对手…" on a site (its competitors in competitors.ini) and "清除结果页记录" on a
// keyword (its R_ file removed, its history left alone).
#include "data/competitors.h"
#include "data/history.h"
#include "data/workspace.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"
#include "gui/dialogs/tdlgcompetitors.h"
#include "gui/mainwindow/tfmmain.h"
#include "support/catalogue.h"
#include "support/tempdir.h"
#include "windowfixture.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace morvane::gui {
namespace {

using test::EngineXml;
using test::G;
using test::ReadAll;

void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

class CompetitorsWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        WriteEngines(EngineXml("Google", "t0"));
        WriteSites("<Site Target=\"a.com\"><keyword>k1</keyword><keyword>" + G("足球") +
                   "</keyword></Site><Site Target=\"b.com\"><keyword>k1</keyword></Site>");
        Start();
    }
    SiteTreePane& Tree() { return m_w->Tree(); }
    // Opens the site's "对手…", types hosts into it and presses 确定; then, should the
    // dialog still be open, it is cancelled. Whether it was still open is returned. A
    // dialog that never opens or never closes is ended by the watchdog and fails the test.
    bool EditCompetitors(QTreeWidgetItem* site, const QString& hosts, QString* shown = nullptr) {
        Tree().rztSite()->setCurrentItem(site);
        Tree().pmTreePopup(site);
        EXPECT_TRUE(Tree().actCompetitors()->isEnabled());
        bool seen = false, stayed = false;
        QTimer::singleShot(0, [&] {
            auto* dlg = qobject_cast<TdlgCompetitors*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            seen = true;
            if (shown)
                *shown = dlg->mmoHosts->toPlainText();
            dlg->mmoHosts->setPlainText(hosts);
            dlg->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            stayed = dlg->isVisible();
            if (stayed)
                dlg->reject();
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            if (auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dlg->reject();
        });
        watchdog.start(10000);
        Tree().actCompetitors()->trigger();
        EXPECT_TRUE(seen) << "the competitors' dialog did not open";
        return stayed;
    }
    std::filesystem::path Ini() const { return CompetitorsFile(m_ws.path()); }
};

TEST_F(CompetitorsWindowTest, TheSitesCompetitorsAreShownCleanedAndSaved) {
    // Only a site has competitors.
    Tree().pmTreePopup(Site(0)->child(0));
    EXPECT_FALSE(Tree().actCompetitors()->isEnabled());
    EXPECT_TRUE(Tree().actClearResults()->isEnabled());
    Tree().pmTreePopup(Site(0));
    EXPECT_FALSE(Tree().actClearResults()->isEnabled());

    // Addresses and hosts as pasted; a repeat in other letters counts once.
    QString shown;
    EXPECT_FALSE(EditCompetitors(Site(0), QStringLiteral("  HTTPS://Rival.COM/page?q=1\nother.org:8080\n\nrival.com\n"),
                                 &shown));
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_EQ(ReadCompetitors(m_ws.path(), "a.com"), (std::vector<std::string>{"rival.com", "other.org"}));
    EXPECT_TRUE(ReadCompetitors(m_ws.path(), "b.com").empty());

    // Opened again it shows them; a host taken out of the lines leaves the file, one put in
    // joins it.
    EXPECT_FALSE(EditCompetitors(Site(0), QStringLiteral("other.org\nthird.net"), &shown));
    EXPECT_EQ(shown, QStringLiteral("rival.com\nother.org"));
    EXPECT_EQ(ReadCompetitors(m_ws.path(), "a.com"), (std::vector<std::string>{"other.org", "third.net"}));

    // Every line emptied: the site has none.
    EXPECT_FALSE(EditCompetitors(Site(0), QString()));
    EXPECT_TRUE(ReadCompetitors(m_ws.path(), "a.com").empty());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(CompetitorsWindowTest, ALineThatIsNoHostIsRefusedAndNothingIsWritten) {
    AddCompetitors(m_ws.path(), "a.com", {"kept.com"});
    const std::string before = ReadAll(Ini());
    for (const QString& lines : {QStringLiteral("new.com\nbad host.com"), QStringLiteral("a|b.com"),
                                 QStringLiteral("new.com\nhttp://\n")}) {
        SCOPED_TRACE(lines.toStdString());
        MessageBox::clearShown();
        EXPECT_TRUE(EditCompetitors(Site(0), lines)) << "the dialog closed on a bad host";
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].kind, MessageBox::Kind::Error);
        EXPECT_TRUE(Boxes()[0].text.contains(QStringLiteral("第2行")) || Boxes()[0].text.contains(QStringLiteral("第1行")))
            << Boxes()[0].text.toStdString();
        EXPECT_TRUE(Boxes()[0].text.contains(QStringLiteral("未保存")));
        EXPECT_EQ(ReadAll(Ini()), before);
    }
}

class ClearResultsTest : public CompetitorsWindowTest {
protected:
    // The keyword's R_ and K_ files and a competitor, as runs and the user left them.
    void SetUp() override {
        CompetitorsWindowTest::SetUp();
        m_list = DataFilePath(m_ws / "data", ResultListName(G("足球")));
        m_history = DataFilePath(m_ws / "data", KeywordHistoryName("a.com", G("足球")));
        m_other = DataFilePath(m_ws / "data", ResultListName("k1"));
        WriteFile(m_list, "2026-01-01_06:00:00|Google|1|1|http://a.com/\r\n");
        WriteFile(m_history, "2026-01-01_06:00:00|Google|1|1\r\n");
        WriteFile(m_other, "2026-01-01_06:00:00|Google|1|1|http://b.com/\r\n");
        AddCompetitors(m_ws.path(), "a.com", {"rival.com"});
        m_historyBytes = ReadAll(m_history);
        m_iniBytes = ReadAll(Ini());
        Tree().rztSite()->setCurrentItem(Site(0)->child(1));
        Tree().pmTreePopup(Site(0)->child(1));
        ASSERT_TRUE(Tree().actClearResults()->isEnabled());
    }
    void ExpectOthersUntouched() {
        EXPECT_EQ(ReadAll(m_history), m_historyBytes);
        EXPECT_EQ(ReadAll(Ini()), m_iniBytes);
        EXPECT_TRUE(std::filesystem::exists(m_other));
    }
    std::filesystem::path m_list, m_history, m_other;
    std::string m_historyBytes, m_iniBytes;
};

TEST_F(ClearResultsTest, TheQuestionNamesTheSharedFileAndYesRemovesOnlyIt) {
    // No: nothing goes. The question's own default is no.
    MessageBox::setNextAnswer(QMessageBox::No);
    Tree().actClearResults()->trigger();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].kind, MessageBox::Kind::Confirmation);
    EXPECT_TRUE(Boxes()[0].text.contains(Q(DataFileName(ResultListName(G("足球"))))));
    EXPECT_TRUE(Boxes()[0].text.contains(QStringLiteral("所有站点")));
    EXPECT_TRUE(std::filesystem::exists(m_list));
    MessageBox::clearShown();
    Tree().actClearResults()->trigger();
    EXPECT_TRUE(std::filesystem::exists(m_list));

    MessageBox::clearShown();
    MessageBox::setNextAnswer(QMessageBox::Yes);
    Tree().actClearResults()->trigger();
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(m_list));
    ExpectOthersUntouched();

    // A keyword without a list: the same question, and nothing to say after it.
    MessageBox::clearShown();
    MessageBox::setNextAnswer(QMessageBox::Yes);
    Tree().actClearResults()->trigger();
    EXPECT_EQ(Boxes().size(), 1u);
    ExpectOthersUntouched();
}

TEST_F(ClearResultsTest, AListThatCannotBeRemovedIsAnErrorAndNothingElseChanges) {
    // A folder in the list's place, with a file in it.
    std::filesystem::remove(m_list);
    WriteFile(m_list / "inside", "x");
    MessageBox::setNextAnswer(QMessageBox::Yes);
    Tree().actClearResults()->trigger();
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1].kind, MessageBox::Kind::Error);
    EXPECT_TRUE(Boxes()[1].text.contains(QStringLiteral("无法删除文件"))) << Boxes()[1].text.toStdString();
    EXPECT_TRUE(std::filesystem::exists(m_list / "inside"));
    ExpectOthersUntouched();
}

} // namespace
} // namespace morvane::gui
