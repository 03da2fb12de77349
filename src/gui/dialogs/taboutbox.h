#pragma once
// The About box: product name, the executable's own version, the project's addresses and
// the check for a newer version on the update server.
#include "platform/version.h"
#include "query/updatecheck.h"

#include <QDialog>
#include <QString>

#include <memory>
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
    // Errors (no connection, an error status, a time-out, an answer that is no version)
    // are raised to the caller, which shows them; the dialog stays open. Closing the
    // dialog while the check runs ends the check without a message.
    void btnUpdateClick();
    // The body of a GET through the browser's proxy. The request runs on a thread of its
    // own while the dialog shows it is busy, so the window keeps painting and can still
    // be closed; the call returns when the request has ended or was cancelled
    // (ERequestCancelled).
    std::string GetURLText(const std::string& url);
    bool Busy() const { return m_busy; }

    static QString ForumAddress();
    // The workspace of this run and what chose it, as the box shows it.
    static QString WorkspaceText();
    static QString FeedbackAddress();

    // Time-outs of the check (tests shorten them); its Cancel is the dialog's own.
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
    // Where this run keeps its data, and what chose that directory.
    QLabel* lblWorkspace = nullptr;
    UrlLabel* RzURLLabel1 = nullptr;
    QPushButton* btnUpdate = nullptr;
    QPushButton* OKButton = nullptr;

public slots:
    // While the check runs: cancels it, and the dialog closes once it has ended.
    void done(int result) override;

private:
    void SetBusy(bool busy);
    bool m_busy = false;
    std::unique_ptr<FetchCancel> m_cancel;
    // The result the dialog closes with once the cancelled check has ended; -1: none.
    int m_doneWhenIdle = -1;
};

} // namespace morvane::gui
