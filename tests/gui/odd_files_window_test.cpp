// A FIFO where a file of the workspace should be never holds the window: it starts, says
// which file is not a regular file, and leaves the FIFO as it was.
#include "data/workspace.h"
#include "gui/common/messagebox.h"
#include "gui/mainwindow/enginepane.h"
#include "gui/mainwindow/runcontroller.h"
#include "gui/mainwindow/sitetreepane.h"
#include "gui/mainwindow/statuspanel.h"
#include "gui/mainwindow/tfmmain.h"
#include "platform/online.h"
#include "query/journal.h"
#include "query/worker.h"
#include "support/catalogue.h"
#include "support/tempdir.h"
#include "support/testserver.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace morvane::gui {
namespace {

using test::G;

// Ends the test program, failing, when what it guards has not ended within a minute: a
// window that waits for ever on a file fails instead of hanging.
class Watchdog {
public:
    explicit Watchdog(std::string what)
        : m_what(std::move(what)), m_thread([this] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_cv.wait_for(lock, std::chrono::minutes(1), [this] { return m_done; })) {
                  std::fprintf(stderr, "hung: %s\n", m_what.c_str());
                  std::_Exit(1);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    std::string m_what;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

bool IsFifo(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

class OddFilesWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        WriteEngines("<Serach Target=\"t\"><name>One</name><charset>GB2312</charset><site><url>x</url><regexpr>x"
                     "</regexpr></site><link><url>x</url><regexpr>x</regexpr></link><keyword><url>x</url><regexpr>x"
                     "</regexpr><page>1</page></keyword></Serach>");
        WriteSites("<Site Target=\"a.com\"/>");
        std::filesystem::create_directories(m_ws / "data");
    }
    // Every text the window showed: its message boxes and the failures panel's hint.
    std::string Said() const {
        std::string all;
        for (const auto& box : MessageBox::shown())
            all += box.text.toStdString() + "\n";
        return all + m_w->statusPanel(2)->text().toStdString() + ": " + m_w->statusPanel(2)->toolTip().toStdString();
    }
};

TEST_F(OddFilesWindowTest, TheWindowStartsAndNamesTheFileThatIsNotARegularFile) {
    struct Case {
        const char* file;
        bool select; // the file is read when its node is shown
    } cases[] = {{"se.xml", false},         {"site.xml", false},          {"Fennix.ini", false},
                 {"data/runs.log", false},  {"data/S_a.com.dat", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::filesystem::path file = m_ws / c.file;
        const std::string saved = std::filesystem::exists(file) ? test::ReadAll(file) : std::string();
        std::filesystem::remove(file);
        ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
        MessageBox::clearShown();
        {
            Watchdog dog(std::string("the window with a FIFO at ") + c.file);
            Start();
            if (c.select)
                m_w->SelectNode("a.com", "");
        }
        EXPECT_NE(Said().find("“" + file.string() + "”不是普通文件"), std::string::npos) << Said();
        EXPECT_TRUE(IsFifo(file));
        m_w.reset();
        std::filesystem::remove(file);
        if (!saved.empty())
            m_ws.Write(c.file, saved);
    }
}

// The run's counter is rebuilt from the journal, and the status bar says so.
TEST_F(OddFilesWindowTest, ARunTellsInTheStatusBarThatItsCounterWasSetAside) {
    test::TestServer server;
    m_ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines>" +
                             test::CountEngineXml("t", "One", server.Url("/gbk/count?n=5&amp;s={$SITE}"),
                                                  server.Url("/gbk/count?n=7&amp;s={$SITE}")) +
                             "</SearchEngines>");
    m_ws.Write("data/runs.log", JournalSummaryLine("2026-01-01_08:00:00", 7, {2, 2, 0, 1, 0}) + "\r\n");
    const std::filesystem::path seq = m_ws / "data" / ".runs.seq";
    ASSERT_EQ(::mkfifo(seq.c_str(), 0644), 0);
    Start();
    m_w->Run().PagePause = [](int) {};
    QSignalSpy said(&m_w->Run(), &RunController::StatusTextChanged);
    m_w->Tree().Root()->child(0)->setCheckState(0, Qt::Checked);
    m_w->Engines().cbAllSe()->click();
    m_w->Run().actGet()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return RunningWorkers() == 0; }, 30000));
    const QString warning = QString::fromStdString("“" + seq.string() + "”不是普通文件，已改名为“.runs.seq.bad”；运行序号按运行日志续为8");
    bool found = false;
    for (const QList<QVariant>& args : said)
        found = found || args.at(0).toString() == warning;
    EXPECT_TRUE(found) << warning.toStdString();
    EXPECT_TRUE(IsFifo(m_ws / "data" / ".runs.seq.bad"));
    EXPECT_EQ(ReadJournalRuns(m_ws / "data" / "runs.log").back().Run, 8);
}

} // namespace
} // namespace morvane::gui
