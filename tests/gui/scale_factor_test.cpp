// The window at scale factor 2 (a high-density screen, or a user's QT_SCALE_FACTOR): it
// opens within the screen's available area. The factor is read when the application
// starts, so each screen runs this test program once more, in a process of its own, with
// the factor and the screen set; there the window is opened as the program opens it.
#include "support/shell.h"
#include "support/tempdir.h"
#include "windowfixture.h"

#include <QApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

namespace morvane::gui {
namespace {

using test::G;

// Run only by the test below, in a process started with the factor.
class ScaleFactorWindow : public WindowTest {};

TEST_F(ScaleFactorWindow, DISABLED_OpensWithinTheAvailableArea) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->devicePixelRatio(), 2.0); // the factor is in effect
    // A long site and keyword, which must not widen it either.
    WriteEngines("<Serach Target=\"t0\"><name>Google</name><charset>GB2312</charset></Serach>");
    WriteSites("<Site Target=\"" + std::string(120, 'w') + ".com\"><keyword>" + G("足球") + std::string(200, 'k') +
               "</keyword></Site>");
    Start();
    m_w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_w.get()));
    QApplication::processEvents();
    const QRect room = screen->availableGeometry();
    const QRect frame = m_w->frameGeometry();
    std::cout << "screen " << room.width() << "x" << room.height() << ", window " << frame.width() << "x"
              << frame.height() << " at " << frame.x() << "," << frame.y() << std::endl;
    EXPECT_LE(frame.width(), room.width());
    EXPECT_LE(frame.height(), room.height());
    EXPECT_TRUE(room.contains(frame));

    // Kept larger than the screen (saved at a smaller factor), it opens within it again.
    m_w->resize(room.width() * 2, room.height() * 2);
    ASSERT_TRUE(m_w->close());
    m_w.reset();
    Start();
    m_w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_w.get()));
    EXPECT_LE(m_w->frameGeometry().width(), room.width());
    EXPECT_LE(m_w->frameGeometry().height(), room.height());
    EXPECT_TRUE(room.contains(m_w->frameGeometry()));
}

TEST(ScaleFactor, TheWindowOpensWithinTheScreenAtFactorTwo) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    test::TempDir dir;
    struct Case {
        const char* name;
        int width, height; // the screen's pixels
    } cases[] = {{"a 1366x768 laptop", 1366, 768},
                 {"a 1600x900 laptop", 1600, 900},
                 {"a 1920x1080 screen", 1920, 1080},
                 {"a 2560x1440 screen", 2560, 1440}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The offscreen platform's screen, as its configuration file describes it.
        const auto config = dir.Write(std::to_string(c.width) + ".json",
                                      "{\"screens\":[{\"name\":\"s\",\"x\":0,\"y\":0,\"width\":" +
                                          std::to_string(c.width) + ",\"height\":" + std::to_string(c.height) +
                                          ",\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":1}]}");
        const std::string platform = "offscreen:configfile=" + config.string();
        // The watchdog: a child that hangs is ended and fails the case.
        const test::ShellResult r = test::RunShell(
            "QT_SCALE_FACTOR=2 QT_QPA_PLATFORM=" + test::Quoted(platform) + " timeout 120 " + test::Quoted(self) +
            " --gtest_also_run_disabled_tests --gtest_filter=ScaleFactorWindow.DISABLED_OpensWithinTheAvailableArea"
            " 2>&1");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
        // The screen asked for is the one the window met, at half its pixels.
        EXPECT_NE(r.out.find("screen " + std::to_string(c.width / 2) + "x" + std::to_string(c.height / 2)),
                  std::string::npos)
            << r.out;
    }
}

} // namespace
} // namespace morvane::gui
