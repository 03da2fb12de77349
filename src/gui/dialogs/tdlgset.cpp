#include "gui/dialogs/tdlgset.h"

#include "data/inifile.h"
#include "data/proxy.h"
#include "data/workspace.h"
#include "gui/common/appevents.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"
#include "gui/mainwindow/tfmmain.h"
#include "platform/browserproxy.h"
#include "platform/secret.h"
#include "text/convert.h"
#include "text/textutil.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace morvane::gui {

int TdlgSet::Tag(const QRadioButton* button) { return button->property("Tag").toInt(); }

TdlgSet::TdlgSet(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("设置"));
    setWindowFlags((windowFlags() | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint) &
                   ~Qt::WindowContextHelpButtonHint);

    auto radio = [this](const char* caption, int tag) {
        auto* b = new QRadioButton(QString::fromUtf8(caption), this);
        b->setProperty("Tag", tag);
        // Only a button becoming selected switches the mode, as a click on the selected one changes nothing.
        connect(b, &QRadioButton::toggled, this, [this, b](bool on) {
            if (on)
                Guarded([this, b] { rbNoProxyClick(b); });
        });
        return b;
    };
    rbNoProxy = radio("不使用代理", 0);
    rbBrowProxy = radio("使用浏览器代理", 1);
    rbUserProxy = radio("自定义代理", 2);

    edtServer = new QLineEdit(this);
    edtPort = new QLineEdit(this);
    edtUser = new QLineEdit(this);
    edtPassword = new QLineEdit(this);
    edtPassword->setEchoMode(QLineEdit::Password);
    edtServer->setEnabled(false);
    edtPort->setEnabled(false);

    btnOk = new QPushButton(QStringLiteral("确定"), this);
    btnOk->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setAutoDefault(false);
    connect(btnOk, &QPushButton::clicked, this, [this] { Guarded([this] { btnOkClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* edits = new QGridLayout;
    edits->setContentsMargins(20, 0, 0, 0);
    edits->addWidget(new QLabel(QStringLiteral("地址"), this), 0, 0);
    edits->addWidget(edtServer, 0, 1);
    edits->addWidget(new QLabel(QStringLiteral("端口"), this), 0, 2);
    edits->addWidget(edtPort, 0, 3);
    edits->addWidget(new QLabel(QStringLiteral("用户"), this), 1, 0);
    edits->addWidget(edtUser, 1, 1);
    edits->addWidget(new QLabel(QStringLiteral("密码"), this), 1, 2);
    edits->addWidget(edtPassword, 1, 3);
    edits->setColumnMinimumWidth(1, 140);
    edits->setColumnMinimumWidth(3, 80);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(rbNoProxy);
    layout->addWidget(rbBrowProxy);
    layout->addWidget(rbUserProxy);
    layout->addLayout(edits);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    FormCreate();
}

void TdlgSet::rbNoProxyClick(QRadioButton* sender) {
    ProxyMode = Tag(sender);
    const bool own = rbUserProxy->isChecked();
    for (QLineEdit* e : {edtServer, edtPort, edtUser, edtPassword})
        e->setEnabled(own);
    if (ProxyMode == 2)
        for (QLineEdit* e : {edtServer, edtPort, edtUser, edtPassword})
            e->clear();
}

void TdlgSet::FormCreate() {
    IniFile ini(SettingsFile(AppDir()));
    ProxyMode = ini.ReadInteger(kProxySection, "Active", 0);
    QRadioButton* chosen = ProxyMode == 0 ? rbNoProxy : ProxyMode == 1 ? rbBrowProxy : rbUserProxy;
    chosen->setChecked(true);
    if (ProxyMode == 1) {
        edtServer->setText(Q(ini.ReadString(kProxySection, "Server", "")));
        edtPort->setText(Q(ini.ReadString(kProxySection, "Port", "")));
    } else if (ProxyMode == 2) {
        edtServer->setText(Q(ini.ReadString(kProxySection, "Server", "")));
        edtPort->setText(Q(ini.ReadString(kProxySection, "Port", "")));
        edtUser->setText(Q(ini.ReadString(kProxySection, "User", "")));
        std::string problem;
        edtPassword->setText(Q(UnprotectSecret(ini.ReadString(kProxySection, "Password", ""), problem)));
        // An empty password edit alone would pass for a proxy without one.
        if (!problem.empty())
            MessageBox::Show(this, MessageBox::Kind::Warning,
                             QStringLiteral("保存的代理密码无法还原，请重新输入：") + Q(problem), QMessageBox::Ok,
                             QMessageBox::Ok);
    }
}

void TdlgSet::btnOkClick() {
    ProxySettings s;
    if (ProxyMode == 2) {
        if (edtServer->text().isEmpty() || edtPort->text().isEmpty()) {
            MessageBox::Show(this, MessageBox::Kind::Confirmation, QStringLiteral("请输入代理地址和端口！"),
                             QMessageBox::Ok, QMessageBox::Ok);
            return;
        }
        const std::string port = G(edtPort->text());
        const auto refusePort = [this](const QString& text) {
            MessageBox::Show(this, MessageBox::Kind::Error, text, QMessageBox::Ok, QMessageBox::Ok);
            edtPort->selectAll();
            edtPort->setFocus();
        };
        if (!IsNumber(port)) {
            refusePort(QStringLiteral("端口应为数字！"));
            return;
        }
        // Refused here, before anything is written: the HTTP client would take port 0 or
        // 99999 for its default port and connect somewhere else.
        int32_t portValue = 0;
        if (!TryStrToInt(port, portValue) || portValue < 1 || portValue > 65535) {
            refusePort(QStringLiteral("端口必须在1到65535之间！"));
            return;
        }
        s.Server = G(edtServer->text());
        s.Port = portValue;
        s.User = G(edtUser->text());
        s.Password = G(edtPassword->text());
    } else if (ProxyMode == 1) {
        const ProxyAddress browser = GetBrowserProxyFor("http");
        s.Server = browser.Host;
        s.Port = browser.Port;
    }
    SaveProxySettings(SettingsFile(AppDir()), ProxyMode, s);
    // One change under the proxy's lock: a fetch starting meanwhile sees the old set or the new one.
    if (ProxyMode == 0) {
        AppProxy().SetActive(false);
    } else {
        s.Active = true;
        AppProxy().Assign(s);
    }
    accept();
}

} // namespace morvane::gui
