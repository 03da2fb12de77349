#pragma once
// The band above the panes while se.xml has no engine: what is missing and the three ways
// on (the engine wizard, the demo's engines and sites, the help).
#include <QFrame>

class QPushButton;

namespace morvane::gui {

class FirstStartPanel : public QFrame {
    Q_OBJECT
public:
    explicit FirstStartPanel(QWidget* parent = nullptr);

    QPushButton* btnNewEngine() const { return m_newEngine; }
    QPushButton* btnLoadDemo() const { return m_loadDemo; }
    QPushButton* btnHelp() const { return m_help; }

    // What the panel says, and what the help says (UTF-8 in Qt's strings).
    static QString HelpText();

signals:
    void NewEngineRequested();
    void LoadDemoRequested();
    void HelpRequested();

private:
    QPushButton* m_newEngine = nullptr;
    QPushButton* m_loadDemo = nullptr;
    QPushButton* m_help = nullptr;
};

} // namespace morvane::gui
