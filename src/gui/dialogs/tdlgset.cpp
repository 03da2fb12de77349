#include "gui/dialogs/tdlgset.h"

#include "data/collect.h"
#include "data/inifile.h"
#include "data/proxy.h"
#include "data/workspace.h"
#include "gui/common/appevents.h"
#include "gui/common/appproxy.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"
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
#include <QSpinBox>
#include <QTabWidget>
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

    // Page one: the proxy, as it always was; page two: how politely runs treat engines.
    auto* proxyPage = new QWidget(this);
    auto* proxyLayout = new QVBoxLayout(proxyPage);
    proxyLayout->addWidget(rbNoProxy);
    proxyLayout->addWidget(rbBrowProxy);
    proxyLayout->addWidget(rbUserProxy);
    proxyLayout->addLayout(edits);
    proxyLayout->addStretch(1);

    auto* collectPage = new QWidget(this);
    auto spin = [collectPage](int max, const char* suffix) {
        auto* b = new QSpinBox(collectPage);
        b->setRange(0, max);
        if (suffix)
            b->setSuffix(QString::fromUtf8(suffix));
        return b;
    };
    sePerEngine = spin(kMaxPerEngine, nullptr);
    sePerEngine->setSpecialValueText(QStringLiteral("不限"));
    seInterval = spin(kMaxIntervalMs, " 毫秒");
    seJitter = spin(kMaxIntervalMs, " 毫秒");
    seRetries = spin(kMaxRetries, " 次");
    seCoolDown = spin(kMaxCoolDown, " 分钟");
    seCoolDown->setSpecialValueText(QStringLiteral("不冷却"));
    seKeepResultRuns = spin(kMaxKeepResultRuns, " 次");
    seKeepResultRuns->setSpecialValueText(QStringLiteral("全部保留"));
    auto* collectLayout = new QGridLayout(collectPage);
    int row = 0;
    for (auto [caption, box] : {std::pair{"每个引擎同时请求数", sePerEngine}, std::pair{"同一引擎请求间隔", seInterval},
                                std::pair{"间隔随机增加", seJitter}, std::pair{"繁忙或连接失败时重试", seRetries},
                                std::pair{"被拦截后冷却", seCoolDown}, std::pair{"结果页记录保留最近", seKeepResultRuns}}) {
        collectLayout->addWidget(new QLabel(QString::fromUtf8(caption), collectPage), row, 0);
        collectLayout->addWidget(box, row++, 1);
    }
    auto* hint = new QLabel(QStringLiteral("默认值（不限、0）不限制请求。真实的搜索引擎会封锁短时间内的大量请求，"
                                           "采集很多站点时请限制同时请求数并设置间隔。"),
                            collectPage);
    hint->setWordWrap(true);
    collectLayout->addWidget(hint, row, 0, 1, 2);
    collectLayout->setRowStretch(row + 1, 1);

    pcSettings = new QTabWidget(this);
    pcSettings->addTab(proxyPage, QStringLiteral("代理设置"));
    pcSettings->addTab(collectPage, QStringLiteral("采集设置"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pcSettings);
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
    const CollectSettings collect = LoadCollectSettings(SettingsFile(AppDir()));
    sePerEngine->setValue(collect.PerEngine);
    seInterval->setValue(collect.Interval);
    seJitter->setValue(collect.Jitter);
    seRetries->setValue(collect.Retries);
    seCoolDown->setValue(collect.CoolDown);
    seKeepResultRuns->setValue(collect.KeepResultRuns);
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
        // Loading the settings would refuse it too.
        if (!IsValidProxyServer(G(edtServer->text()))) {
            MessageBox::Show(this, MessageBox::Kind::Error, QStringLiteral("代理地址不能包含控制字符！"),
                             QMessageBox::Ok, QMessageBox::Ok);
            edtServer->selectAll();
            edtServer->setFocus();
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
    SaveCollectSettings(SettingsFile(AppDir()), {sePerEngine->value(), seInterval->value(), seJitter->value(),
                                                 seRetries->value(), seCoolDown->value(), seKeepResultRuns->value()});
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
