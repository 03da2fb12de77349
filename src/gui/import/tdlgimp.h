#pragma once
// The dialog that takes over another tool's Access database: its history of indexed-page
// counts (sites and "S_" files) or its list of submission pages ("submit.xml").
#include <QDialog>
#include <QString>

#include <filesystem>
#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace morvane {
class TableSource;
class XmlDocument;
}

namespace morvane::gui {

class TdlgImp : public QDialog {
    Q_OBJECT
public:
    // The site list the import adds to: the main window's, in the program.
    class SiteList {
    public:
        virtual ~SiteList() = default;
        // The workspace the history files, "site.xml" and "submit.xml" are in.
        virtual std::filesystem::path WorkspaceDir() const = 0;
        // The document "site.xml" is loaded into and saved from; null when there is none
        // (the dialog then uses one of its own).
        virtual XmlDocument* SiteDocument() = 0;
        // A site the import appended to "site.xml", shown as the list's last site. GBK.
        virtual void AddSite(const std::string& site) = 0;
    };

    // sites receives the imported sites; without one the dialog imports into AppDir()
    // with a document of its own.
    explicit TdlgImp(SiteList* sites, QWidget* parent = nullptr);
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

    std::filesystem::path WorkspaceDir() const;

    SiteList* m_sites;
    // Read by the reader program, so that a damaged file cannot take the window down.
    std::unique_ptr<TableSource> m_db;
};

} // namespace morvane::gui
