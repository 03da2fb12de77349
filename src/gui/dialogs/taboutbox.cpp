/*
 * Builds the About box and runs its update check without freezing the window. btnUpdateClick calls
 * GetURLText, which starts a worker thread and waits in a nested event loop, so the user can still
 * act on the box meanwhile. m_busy marks that time: done() then only stores its result and
 * cancels, and btnUpdateClick closes the box once the worker has ended.
 */
#include "gui/dialogs/taboutbox.h"

#include "data/workspace.h"
#include "gui/common/appevents.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"
#include "gui/dialogs/urllabel.h"
#include "io/ioerror.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>
#include <thread>

namespace morvane::gui {

QString TAboutBox::ForumAddress() { return QStringLiteral("http://bbs.morvane.org/"); }
QString TAboutBox::FeedbackAddress() { return QStringLiteral("feedback@morvane.org"); }

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("关于Morvane"));
    // Changing the window flags hides a visible window, so it is done here, before the box is
    // first shown.
    setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(12);
    setFont(f);

    Panel1 = new QFrame(this);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(2);

    ProgramIcon = new QLabel(Panel1);
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    ProgramIcon->setPixmap(icon.pixmap(48, 48));
    ProgramIcon->setFixedSize(48, 48);
    ProgramIcon->setScaledContents(false);
    ProgramIcon->setAlignment(Qt::AlignCenter);

    ProductName = new QLabel(QStringLiteral("Morvane"), Panel1);
    Version = new QLabel(QStringLiteral("版本：0.4"), Panel1);
    lblVersion = new QLabel(QStringLiteral("内部版本：1.0.0.0"), Panel1);
    Comments = new QLabel(QStringLiteral("欢迎访问："), Panel1);
    RzURLLabel3 = new UrlLabel(ForumAddress(), QStringLiteral("有空来逛逛"), Panel1);
    Label1 = new QLabel(QStringLiteral("给我来信："), Panel1);
    RzURLLabel2 = new UrlLabel(QStringLiteral("mailto:") + FeedbackAddress(), QStringLiteral("您的意见是我们进步的最大动力"),
                               Panel1);
    Label2 = new QLabel(QStringLiteral("合作论坛："), Panel1);
    RzURLLabel1 = new UrlLabel(ForumAddress(), QStringLiteral("国内排名第一的SEO论坛"), Panel1);

    btnUpdate = new QPushButton(QStringLiteral("检查新版本"), Panel1);
    // Push buttons in a dialog are auto-default, so Enter would press this one while it has the
    // focus. With that off, Enter goes to OK.
    btnUpdate->setAutoDefault(false);
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setDefault(true);
    // btnUpdateClick lets request errors out, and an exception must not pass through Qt's signal
    // delivery, hence Guarded.
    connect(btnUpdate, &QPushButton::clicked, this, [this] { Guarded([this] { btnUpdateClick(); }); });
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    auto* grid = new QGridLayout(Panel1);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setHorizontalSpacing(16);
    // The icon spans two rows, beside the name and the version line.
    grid->addWidget(ProgramIcon, 0, 0, 2, 1, Qt::AlignTop | Qt::AlignLeft);
    grid->addWidget(ProductName, 0, 1);
    grid->addWidget(btnUpdate, 0, 2, Qt::AlignTop | Qt::AlignRight);
    auto* versions = new QHBoxLayout;
    versions->addWidget(Version);
    versions->addSpacing(12);
    versions->addWidget(lblVersion);
    versions->addStretch(1);
    grid->addLayout(versions, 1, 1, 1, 2);
    grid->setRowMinimumHeight(2, 12);
    grid->addWidget(Comments, 3, 0);
    grid->addWidget(RzURLLabel3, 3, 1, 1, 2);
    grid->addWidget(Label1, 4, 0);
    grid->addWidget(RzURLLabel2, 4, 1, 1, 2);
    grid->addWidget(Label2, 5, 0);
    grid->addWidget(RzURLLabel1, 5, 1, 1, 2);
    lblWorkspace = new QLabel(Panel1);
    lblWorkspace->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->setRowMinimumHeight(6, 8);
    grid->addWidget(new QLabel(QStringLiteral("工作目录："), Panel1), 7, 0, Qt::AlignTop);
    grid->addWidget(lblWorkspace, 7, 1, 1, 2);
    grid->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(9, 13, 9, 8);
    layout->addWidget(Panel1);
    layout->addLayout(buttons);
    // The box follows its size hint and can't be resized by hand, so a long workspace path set by
    // FormCreate widens it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Last, because it writes into labels made above.
    FormCreate();
}

// What chose the workspace, as the About box names it.
QString TAboutBox::WorkspaceText() {
    QString source;
    switch (AppDirSource()) {
    case WorkspaceSource::Option: source = QStringLiteral("由选项 --workspace 指定"); break;
    case WorkspaceSource::Environment: source = QStringLiteral("由环境变量 MORVANE_WORKSPACE 指定"); break;
    case WorkspaceSource::ExecutableDir: source = QStringLiteral("程序所在目录"); break;
    case WorkspaceSource::UserData: source = QStringLiteral("用户数据目录"); break;
    }
    // Two lines: the path, then its source in brackets.
    return Q(PathText(AppDir())) + QStringLiteral("\n（") + source + QStringLiteral("）");
}

void TAboutBox::FormCreate() {
    lblWorkspace->setText(WorkspaceText());
    // Replaces the number the constructor gave the label with the executable's own.
    lblVersion->setText(QStringLiteral("内部版本：") + QString::fromStdString(VersionText(GetFileVersion())));
}

void TAboutBox::btnUpdateClick() {
    // The nested loop in GetURLText still delivers events, so a second call could arrive during
    // the first.
    if (m_busy)
        return;
    uint32_t localHigh = 0, localLow = 0;
    ParseVersion(VersionText(GetFileVersion()), localHigh, localLow);
    std::string text;
    try {
        text = GetURLText(UpdateUrl("/soft/version.txt"));
    } catch (const ERequestCancelled&) {
        // The user closed the box; that is the whole answer.
        const int result = m_doneWhenIdle;
        // Reset before closing, so that a later check doesn't start with an old result. It is
        // still -1 when the application's quitting cancelled the request, and then the box is not
        // closed from here. Idle has already cleared m_busy by this point.
        m_doneWhenIdle = -1;
        if (result >= 0)
            QDialog::done(result);
        return;
    }
    uint32_t remoteHigh = 0, remoteLow = 0;
    if (!ParseServerVersion(text, remoteHigh, remoteLow)) {
        MessageBox::Show(this, MessageBox::Kind::Error, QStringLiteral("无法读取最新版本号：更新服务器返回的内容为空！"),
                         QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    if (IsNewerVersion(remoteHigh, remoteLow, localHigh, localLow)) {
        if (MessageBox::Show(this, MessageBox::Kind::Confirmation, QStringLiteral("存在新版本，是否升级？"),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes)
            // A browser that cannot be started is not reported.
            QDesktopServices::openUrl(QUrl(QString::fromStdString(UpdateUrl("/download.html"))));
        return;
    }
    MessageBox::Show(this, MessageBox::Kind::Information, QStringLiteral("当前版本已经是最新版本！"), QMessageBox::Ok,
                     QMessageBox::Ok);
}

// The worker alone writes body and error, and this thread reads them only after join, so they need
// no lock.
std::string TAboutBox::GetURLText(const std::string& url) {
    std::string body;
    std::exception_ptr error;
    QEventLoop loop;
    // Must exist before SetBusy(true), because done() uses m_cancel whenever m_busy is set.
    m_cancel = std::make_unique<FetchCancel>();
    SetBusy(true);
    // Its destructor ends the busy state on each way out, including a rethrown error or a thread
    // that can't be started.
    struct Idle {
        TAboutBox* box;
        ~Idle() { box->SetBusy(false); }
    } idle{this};
    UrlTextOptions options = FetchOptions;
    // Set on the copy, so the public FetchOptions never holds a pointer to a finished check.
    options.Cancel = m_cancel.get();
    // The worker refers to locals of this call, which is sound only because join comes before the
    // function returns or throws.
    std::thread worker([&, options] {
        try {
            body = morvane::GetURLText(url, options);
        } catch (...) {
            // An exception leaving a thread's function would end the program, so it is carried
            // over to this thread.
            error = std::current_exception();
        }
        // Queued, so quit runs in the loop's own thread. If the worker finishes before exec
        // starts, the event waits and ends the loop then, whereas a direct quit would be lost.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // The loop also ends when the application quits: the request is cancelled then.
    m_cancel->Cancel();
    // Destroying a thread that hasn't been joined would end the program.
    worker.join();
    if (error)
        std::rethrow_exception(error);
    return body;
}

void TAboutBox::SetBusy(bool busy) {
    // Override cursors form a stack, so each set needs exactly one restore; repeated calls with
    // the same state must not touch it.
    if (busy == m_busy)
        return;
    m_busy = busy;
    // OK, Escape and the window's close button stay: they cancel the check.
    btnUpdate->setEnabled(!busy);
    for (UrlLabel* l : {RzURLLabel1, RzURLLabel2, RzURLLabel3})
        l->setEnabled(!busy);
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TAboutBox::done(int result) {
    // OK during a check, for example, arrives as done(1): 1 is stored, the request is cancelled,
    // GetURLText throws ERequestCancelled and btnUpdateClick calls QDialog::done(1). Escape takes
    // the same way with 0. A second close before the end replaces the stored result.
    if (m_busy) {
        m_doneWhenIdle = result;
        m_cancel->Cancel();
        return;
    }
    QDialog::done(result);
}

} // namespace morvane::gui
