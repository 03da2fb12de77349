#pragma once
// The proxy settings dialog: no proxy, the browser's proxy, or the user's own.
#include <QDialog>

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace morvane::gui {

class TdlgSet : public QDialog {
    Q_OBJECT
public:
    // Shows the settings of AppDir()/"Fennix.ini"; confirming writes them there and puts
    // them into AppProxy(). EInOutError when the file exists but cannot be read.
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
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    static int Tag(const QRadioButton* button);
};

} // namespace morvane::gui
