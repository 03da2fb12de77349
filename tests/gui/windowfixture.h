#pragma once
// The main window over a fresh temporary workspace, as the program opens it, for the
// window tests: message boxes are answered and recorded instead of shown, the machine
// counts as online, and the window goes before the workspace does.
#include "gui/common/messagebox.h"
#include "gui/mainwindow/tfmmain.h"
#include "support/scopedenv.h"
#include "support/tempdir.h"

#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace morvane::gui {

// The declaration the program writes at the head of its XML files.
inline const std::string kDecl = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";

class WindowTest : public ::testing::Test {
protected:
    // Empties the record of message boxes, answers every one, takes the machine as
    // online and makes the temporary directory the workspace; no file is written.
    void SetUp() override;
    // Closes the window first, then puts back the online source and the XML component
    // check a test may have replaced.
    void TearDown() override;

    // se.xml and site.xml with `inner` between their root tags (GBK bytes).
    void WriteEngines(const std::string& inner);
    void WriteSites(const std::string& inner);
    // Makes the window on the workspace and loads it, as the program does at start.
    void Start();

    // The i-th site under the tree's root.
    QTreeWidgetItem* Site(int i);
    // The message boxes shown since SetUp, in their order.
    static const std::vector<MessageBox::Shown>& Boxes() { return MessageBox::shown(); }

    // The window keeps its state under the user's configuration directory: one of the
    // test's own, outside the workspace.
    test::TempDir m_config;
    test::ScopedEnv m_configHome{"XDG_CONFIG_HOME", m_config.path().string()};
    test::TempDir m_ws;
    std::unique_ptr<TfmMain> m_w;
};

} // namespace morvane::gui
