#pragma once
// The settings dialog: the proxy (no proxy, the browser's proxy, or the user's own) and,
// on a second page, how politely a collection run treats each engine.
#include <QDialog>

class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace morvane::gui {

class TdlgSet : public QDialog {
    Q_OBJECT
public:
    // Shows the settings of AppDir()/"Fennix.ini"; confirming writes them there and puts
    // the proxy into AppProxy() (a run reads the collection settings when it starts). EInOutError when the file exists but cannot be read.
    explicit TdlgSet(QWidget* parent = nullptr);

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
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    static int Tag(const QRadioButton* button);
};

} // namespace morvane::gui
