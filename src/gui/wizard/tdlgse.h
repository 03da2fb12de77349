#pragma once
// The engine wizard: seven pages that describe a new search engine, or rework one of the
// catalogue, from pages the user browses, and save it into "se.xml".
#include "data/catalogue.h"
#include "gui/common/enginecheck.h"
#include "query/fetch.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;

namespace morvane::gui {

class WizardBrowser;

// The sample site searched with "site:" on the third page; MORVANE_SAMPLE_SITE overrides it.
std::string SampleSite();

class TtwHelp : public QWidget {
    Q_OBJECT
public:
    explicit TtwHelp(QWidget* owner);
    QPlainTextEdit* mmoHelp = nullptr;
    static QStringList HelpLines();
};

class TdlgSE : public QDialog {
    Q_OBJECT
public:
    TdlgSE(const std::vector<TSEO>& engineList, QWidget* parent = nullptr);

    // Navigation and the pages' handlers.
    void actNextExecute();
    void actPriorExecute();
    void actFinishExecute();
    void actMatchExecute();
    bool ValidatePage(int page);
    void ShowPage(int page);
    void rgOperClick();
    void cbbSENameChange();
    void btnGenExprClick();
    void btnSiteMatchClick();
    void btnHelpClick();
    void wbSiteNavigateComplete2();
    void wbKeyNavigateComplete2();
    bool CheckSummary();
    // The engine as the last page would save it.
    TSEO SummaryEngine() const;
    // The last page's health check of that engine, before it is saved: on a worker
    // thread, its status and reasons shown on the page.
    void btnCheckClick();
    bool Checking() const { return m_check && m_check->Running(); }
    void UpdateActions();
    // True while a page is being fetched: the dialog takes no input then.
    bool Busy() const { return m_busy; }

    // The text of an edit in the program's code page.
    static std::string Text(const QLineEdit* e);

    int PageNo = 1;
    bool GoingBack = false;
    bool ModifyMode = false;
    std::string PrevPageURL, CurPageURL;
    std::vector<std::string> FactorList;
    TSEO Engine;
    // The wizard's fetches; the time-outs are members so tests can shorten them.
    PageFetcher Fetcher;

    QStackedWidget* pcSet = nullptr;
    QPushButton* btnHelp = nullptr;
    QPushButton* bbPrior = nullptr;
    QPushButton* bbNext = nullptr;
    QPushButton* bbOk = nullptr;
    QAction* actPrior = nullptr;
    QAction* actNext = nullptr;
    QAction* actFinish = nullptr;
    QAction* actMatch = nullptr;
    // page 1
    QRadioButton* rgOperNew = nullptr;
    QRadioButton* rgOperModify = nullptr;
    // page 2
    QLabel* lblSEName = nullptr;
    QLineEdit* edtSEName = nullptr;
    QComboBox* cbbSEName = nullptr;
    QLineEdit* edtSEURL = nullptr;
    // page 3
    QLineEdit* edtSiteURL = nullptr;
    WizardBrowser* wbSite = nullptr;
    QPushButton* btnGenExpr = nullptr;
    QLineEdit* edtSiteExpr = nullptr;
    QLabel* imgPhrase = nullptr;
    // page 4
    QLineEdit* edtSiteExpr2 = nullptr;
    QPushButton* btnSiteMatch = nullptr;
    QLabel* lblMatched = nullptr;
    QPlainTextEdit* mmoSiteCode = nullptr;
    // page 5
    QLineEdit* edtKeyURL = nullptr;
    WizardBrowser* wbKey = nullptr;
    QListWidget* clbSiteEm = nullptr;
    // page 6
    QLineEdit* edtKeyExpr = nullptr;
    QPushButton* btnMatch = nullptr;
    QLabel* lblResult = nullptr;
    QListWidget* lbLinks = nullptr;
    QPlainTextEdit* mmoKeyCode = nullptr;
    // page 7
    QLineEdit* edtSeoName = nullptr;
    QLineEdit* edtSeoTarget = nullptr;
    QLineEdit* edtSeoCharset = nullptr;
    QLineEdit* edtSeoSiteURL = nullptr;
    QLineEdit* edtSeoSiteExpr = nullptr;
    QLineEdit* edtSeoLinkURL = nullptr;
    QLineEdit* edtSeoLinkExpr = nullptr;
    QLineEdit* edtSeoKeyURL = nullptr;
    QLineEdit* edtSeoKeyExpr = nullptr;
    QSpinBox* edtSeoPages = nullptr;
    QPushButton* btnCheck = nullptr;
    QLabel* lblCheck = nullptr;

    // The colours the pages' checks read.
    enum class Mark { Black, Green, Red };
    Mark MatchedMark = Mark::Black;
    Mark ResultMark = Mark::Black;

private:
    // The seven pages in their order, then the buttons below them.
    void BuildPages();
    QWidget* BuildOperationPage();
    QWidget* BuildEnginePage();
    QWidget* BuildSiteSearchPage();
    QWidget* BuildSiteMatchPage();
    QWidget* BuildKeywordSearchPage();
    QWidget* BuildLinkMatchPage();
    QWidget* BuildSummaryPage();
    void Step2();
    void Step3();
    void Step4();
    void Step5();
    void Step6();
    void Step7();
    void ShowLinkCount(int n);
    void SetMark(QLabel* label, Mark& mark, Mark value, const QString& text);
    // Fetches url off the main thread while the dialog shows it is busy and takes no
    // input; done runs on the main thread with the converted page, a failure goes to the
    // standard error display.
    void FetchInBackground(const std::string& url, std::function<void(const std::string&)> done);
    std::string FirstResultPage(const std::string& keyURL) const;
    std::vector<std::string> TickedFactors() const;

    const std::vector<TSEO>& m_engines;
    bool m_busy = false;
    // The fetched pages as they came (converted), which the match tests search; the memos
    // show them.
    std::string m_siteCode;
    std::string m_keyCode;
    std::unique_ptr<EngineCheckJob> m_check;
};

} // namespace morvane::gui
