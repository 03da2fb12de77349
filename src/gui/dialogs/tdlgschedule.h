#pragma once
// The dialog "定时采集": the schedules of the workspace, adding one (every day at a time
// or every N hours; everything, or what is ticked in the window) and removing one. It
// uses the same schedules as "morvane-cli schedule" and shows the same notes.
#include <QDialog>

#include <filesystem>
#include <string>
#include <vector>

class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimeEdit;
class QTreeWidget;

namespace morvane::gui {

class TdlgSchedule : public QDialog {
    Q_OBJECT
public:
    // tickedArgs: the collect options (UTF-8, as on the command line: "--engine" NAME,
    // "--site" SITE, "--keyword" SITE KEYWORD...) of the engines and nodes ticked in the
    // window; without an engine or without a site or keyword among them that choice is
    // not offered.
    TdlgSchedule(std::filesystem::path workspace, std::vector<std::string> tickedArgs, QWidget* parent = nullptr);

    // Fills the list from the schedules of the workspace.
    void FormCreate();
    void btnAddClick();
    void btnRemoveClick();

    // What "全部引擎、站点和关键词" collects.
    static std::vector<std::string> AllArgs();
    // Whether the options choose an engine and a site or keyword, as collect needs.
    static bool ChoosesSomething(const std::vector<std::string>& args);

    QTreeWidget* lvSchedules = nullptr; // columns: name, time, next run, what
    QRadioButton* rbDaily = nullptr;
    QTimeEdit* teDaily = nullptr;
    QRadioButton* rbEvery = nullptr;
    QSpinBox* seHours = nullptr;
    QRadioButton* rbAll = nullptr;
    QRadioButton* rbTicked = nullptr;
    QPlainTextEdit* memNotes = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnRemove = nullptr;
    QPushButton* btnClose = nullptr;

private:
    std::filesystem::path m_workspace;
    std::vector<std::string> m_ticked;
};

} // namespace morvane::gui
