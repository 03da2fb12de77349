/*
 * Puts the main window over a temporary workspace: SetUp sets the program's hooks, a test writes
 * its XML files, and Start then builds the window that loads them.
 */
#include "windowfixture.h"

#include "data/workspace.h"
#include "gui/mainwindow/sitetreepane.h"
#include "platform/online.h"
#include "xml/xmldocument.h"

namespace morvane::gui {

void WindowTest::SetUp() {
    MessageBox::setAnswerAll(true);
    MessageBox::clearShown();
    SetOnlineSource([] { return true; });
    SetAppDir(m_ws.path());
}

void WindowTest::TearDown() {
    // Destroyed first, so the window closes with the hooks the test ran under still in place.
    m_w.reset();
    SetOnlineSource({});
    TfmMain::XmlComponentCheck() = XmlComponentAvailable;
}

void WindowTest::WriteEngines(const std::string& inner) {
    m_ws.Write("se.xml", kDecl + "<SearchEngines>" + inner + "</SearchEngines>");
}

void WindowTest::WriteSites(const std::string& inner) {
    m_ws.Write("site.xml", kDecl + "<WebSites>" + inner + "</WebSites>");
}

void WindowTest::Start() {
    m_w = std::make_unique<TfmMain>();
    m_w->FormCreate();
}

QTreeWidgetItem* WindowTest::Site(int i) { return m_w->Tree().Root()->child(i); }

} // namespace morvane::gui
