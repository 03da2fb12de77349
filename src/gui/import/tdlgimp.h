#pragma once
// The dialog that takes over another tool's Access database: its history of indexed-page
// counts (sites and "S_" files) or its list of submission pages ("submit.xml").
#include <QDialog>
#include <QString>

#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace morvane {
class TableSource;
}

namespace morvane::gui {

class TfmMain;

class TdlgImp : public QDialog {
    Q_OBJECT
public:
    // main receives the imported sites in its tree and lends its document for "site.xml".
    explicit TdlgImp(TfmMain* main, QWidget* parent = nullptr);
    ~TdlgImp() override;

    void FormCreate();
    void btOpenClick();
    void btImpClick();
    void btCloseClick();
    void ImportHistory();
    void ImportSiteHistory(const std::string& site);
    void ImportSubmitSites();

    // Whether a database is open.
    bool Connected() const { return m_db != nullptr; }

    // The full path of the database opened last, kept for the life of the program.
    static QString DatabasePath;

    QLabel* Label3 = nullptr;
    QComboBox* cbbType = nullptr;
    QLabel* lblPath = nullptr;
    QLabel* lblState = nullptr;
    QPushButton* btOpen = nullptr;
    QPushButton* btImp = nullptr;
    QPushButton* btClose = nullptr;
    QPlainTextEdit* Memo1 = nullptr;

public slots:
    // The close button is the dialog's cancel button, and it ends the dialog with OK.
    void reject() override;

private:
    void AddMemoLine(const std::string& gbk);

    TfmMain* m_main;
    // Read by the reader program, so that a damaged file cannot take the window down.
    std::unique_ptr<TableSource> m_db;
};

} // namespace morvane::gui
