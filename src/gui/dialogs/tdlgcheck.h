#pragma once
// The health check's result (引擎体检): a table of the checked engines (engine, status,
// reasons, time) that shows the check going until it ends, and beside it the chosen
// engine's own settings in engines.ini (more block markers, its "no results" texts, its
// probe site and keyword), which can be edited and saved. Not modal: the window goes on.
#include "data/catalogue.h"
#include "query/healthcheck.h"

#include <QDialog>

#include <filesystem>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace morvane::gui {

class TdlgCheck : public QDialog {
    Q_OBJECT
public:
    // The engines being checked, each in its row; appDir: where engines.ini is.
    TdlgCheck(std::vector<TSEO> engines, std::filesystem::path appDir, QWidget* parent = nullptr);

    // The check's end: each engine's row filled, and what the check had to say (GBK);
    // error: the check could not be made, for that reason (GBK).
    void ShowOutcome(const HealthCheckOutcome& outcome, const std::string& warning);
    void ShowError(const std::string& error);
    bool Checking() const { return m_checking; }

    // Row i's engine settings shown for editing; saving them writes engines.ini.
    void ShowSettings(int row);
    void btnSaveClick();

    QLabel* lblState = nullptr;
    QProgressBar* pbCheck = nullptr;
    QTableWidget* tblCheck = nullptr;
    QLabel* lblEngine = nullptr;
    QPlainTextEdit* mmoMarkers = nullptr;  // one marker a line
    QPlainTextEdit* mmoNoResult = nullptr; // one text a line
    QLineEdit* edtProbeSite = nullptr;
    QLineEdit* edtProbeKeyword = nullptr;
    QPushButton* btnSave = nullptr;
    QLabel* lblSaved = nullptr;

private:
    std::vector<TSEO> m_engines;
    std::filesystem::path m_appDir;
    int m_row = -1;
    bool m_checking = true;
};

} // namespace morvane::gui
