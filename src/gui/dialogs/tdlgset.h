#pragma once
// The settings dialog: the proxy (no proxy, the browser's proxy, or the user's own) and,
// on a second page, how politely a collection run treats each engine. Under the proxy,
// the proxy pool of proxies.ini: added, edited, removed, imported from lines and tested.
// A third page holds the rules of the alerts after a run.
#include "data/catalogue.h"
#include "data/proxypool.h"

#include <QDialog>

#include <memory>
#include <vector>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QTableWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace morvane::gui {

class ProxyCheckJob;

class TdlgSet : public QDialog {
    Q_OBJECT
public:
    // Shows the settings of AppDir()/"Fennix.ini"; confirming writes them there and puts
    // the proxy into AppProxy() (a run reads the collection settings when it starts). EInOutError when the file exists but cannot be read.
    explicit TdlgSet(QWidget* parent = nullptr);
    // A test still going is stopped and waited for.
    ~TdlgSet() override;

    void FormCreate();
    void rbNoProxyClick(QRadioButton* sender);
    void btnOkClick();

    // The mode chosen: the Tag of the selected radio button.
    int ProxyMode = 0;

    QRadioButton* rbNoProxy = nullptr;
    QRadioButton* rbBrowProxy = nullptr;
    QRadioButton* rbUserProxy = nullptr;
    QLineEdit* edtServer = nullptr;
    QLineEdit* edtPort = nullptr;
    QLineEdit* edtUser = nullptr;
    QLineEdit* edtPassword = nullptr;
    // The page "采集设置": the section Collect of the settings file.
    QTabWidget* pcSettings = nullptr;
    QSpinBox* sePerEngine = nullptr;
    QSpinBox* seInterval = nullptr;
    QSpinBox* seJitter = nullptr;
    QSpinBox* seRetries = nullptr;
    // CoolDown: minutes an engine that blocked a run is left alone, doubled for each blocked run in a row.
    QSpinBox* seCoolDown = nullptr;
    // KeepResultRuns: runs whose result lists data/R_*.dat keep; 0: all.
    QSpinBox* seKeepResultRuns = nullptr;
    // The page "提醒": the section Alerts of the settings file (query/alerts.h).
    QSpinBox* seAlertDrop = nullptr;     // 排名下降至少N位; 0: off
    QSpinBox* seAlertEnterTop = nullptr; // 进入前N; 0: off
    QSpinBox* seAlertLeaveTop = nullptr; // 跌出前N; 0: off
    QCheckBox* cbAlertFallOut = nullptr; // 跌出结果
    QCheckBox* cbAlertEngine = nullptr;  // 引擎被拦截或失效
    QLineEdit* edtAlertTag = nullptr;    // only the keywords with this tag; empty: all
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    static int Tag(const QRadioButton* button);

    // The pool as edited, written to proxies.ini by 确定 when it changed (passwords
    // protected with the user's key by the core's writer).
    std::vector<PoolProxy> Pool;
    bool PoolChanged = false;
    // One row a proxy: address, user, engines, 启用/停用; never a password.
    QTableWidget* lvPool = nullptr;
    // The proxy of the edits: a selected row fills them; the password edit stays empty,
    // and an empty one keeps the stored password (unless the user is emptied too).
    QLineEdit* edtPoolAddress = nullptr;
    QLineEdit* edtPoolUser = nullptr;
    QLineEdit* edtPoolPassword = nullptr;
    QListWidget* lbPoolEngines = nullptr; // checked: served; none checked: every engine
    QCheckBox* cbPoolActive = nullptr;
    QPushButton* btnPoolAdd = nullptr;
    QPushButton* btnPoolEdit = nullptr;
    QPushButton* btnPoolRemove = nullptr;
    // Lines of host:port[:user:password], one proxy each.
    QPlainTextEdit* memPoolImport = nullptr;
    QPushButton* btnPoolImport = nullptr;
    // 测试: the selected proxy checked for each engine it serves, off the main thread.
    QPushButton* btnPoolTest = nullptr;
    QTableWidget* lvPoolTest = nullptr; // engine, status, time
    // The engines of se.xml, for the engine list (empty when it cannot be read).
    std::vector<TSEO> Engines;

    void lvPoolSelect();
    void btnPoolAddClick();
    void btnPoolEditClick();
    void btnPoolRemoveClick();
    void btnPoolImportClick();
    void btnPoolTestClick();
    bool PoolTesting() const;

private:
    void ShowPool(int select);
    bool PoolFromEdits(PoolProxy& p, const PoolProxy* before);
    int SelectedProxy() const;
    std::unique_ptr<ProxyCheckJob> m_test;
};

} // namespace morvane::gui
