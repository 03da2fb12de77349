#pragma once
// The About box: product name, the executable's own version, the project's addresses and
// the check for a newer version on the update server.
#include "platform/version.h"

#include <QDialog>
#include <QString>

#include <string>

class QFrame;
class QLabel;
class QPushButton;

namespace morvane::gui {

class UrlLabel;

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);

    void FormCreate();
    // Errors (no connection, an error status, a version text that does not convert) are
    // raised to the caller, which shows them; the dialog stays open.
    void btnUpdateClick();
    // The body of a GET through the browser's proxy. The request runs on a thread of its
    // own while the dialog shows it is busy and takes no input, so the window keeps
    // painting; the call returns when the request has ended.
    std::string GetURLText(const std::string& url);
    bool Busy() const { return m_busy; }

    static QString ForumAddress();
    static QString FeedbackAddress();

    // Time-outs of the check (tests shorten them).
    UrlTextOptions FetchOptions;

    QFrame* Panel1 = nullptr;
    QLabel* ProgramIcon = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* Comments = nullptr;
    UrlLabel* RzURLLabel3 = nullptr;
    QLabel* Label1 = nullptr;
    UrlLabel* RzURLLabel2 = nullptr;
    QLabel* Label2 = nullptr;
    UrlLabel* RzURLLabel1 = nullptr;
    QPushButton* btnUpdate = nullptr;
    QPushButton* OKButton = nullptr;

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetBusy(bool busy);
    bool m_busy = false;
};

} // namespace morvane::gui
