/*
 * Edits the program's settings on three tabs: the proxy with its pool, the pacing of collection
 * runs, and the alerts. FormCreate loads the stored values into the widgets, and btnOkClick checks
 * them, writes them and then switches the running proxy. Pool changes are made in memory and
 * marked by PoolChanged until OK, so Cancel drops them. Table row i stands for Pool[i] and engine
 * item i for Engines[i], which is why ShowPool must follow a change to Pool. A proxy test runs as
 * a job held in m_test and reports through a callback.
 */
#include "gui/dialogs/tdlgset.h"

#include "data/collect.h"
#include "data/inifile.h"
#include "data/proxy.h"
#include "data/tags.h"
#include "data/workspace.h"
#include "gui/common/appevents.h"
#include "gui/common/appproxy.h"
#include "gui/common/enginecheck.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"
#include "platform/browserproxy.h"
#include "platform/secret.h"
#include "query/alerts.h"
#include "text/convert.h"
#include "text/textutil.h"
#include "xml/xmldocument.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace morvane::gui {

// The number given to the button in the constructor. It is also the value of ProxyMode and of
// Active in the settings file: 0 no proxy, 1 the browser's, 2 the user's own.
int TdlgSet::Tag(const QRadioButton* button) { return button->property("Tag").toInt(); }

// Builds the widgets first and calls FormCreate at the very end, because loading checks a radio
// button, and that already runs rbNoProxyClick on the four proxy edits.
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
    // Only a starting state: once FormCreate checks a mode, rbNoProxyClick sets all four edits
    // together.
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

    // The pool: the list, the edits of one proxy, the import box and the test's statuses.
    auto* poolBox = new QGroupBox(QStringLiteral("代理池（启用的代理轮流用于采集，代替上面的代理）"), proxyPage);
    lvPool = new QTableWidget(0, 4, poolBox);
    lvPool->setHorizontalHeaderLabels({QStringLiteral("地址"), QStringLiteral("用户"), QStringLiteral("引擎"),
                                       QStringLiteral("状态")});
    lvPool->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvPool->setSelectionMode(QAbstractItemView::SingleSelection);
    lvPool->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvPool->verticalHeader()->hide();
    lvPool->horizontalHeader()->setStretchLastSection(true);
    lvPool->setMinimumSize(420, 110);
    // Selecting a row copies that proxy into the edits below, so text typed there is replaced when
    // the selection moves.
    connect(lvPool, &QTableWidget::itemSelectionChanged, this, [this] { Guarded([this] { lvPoolSelect(); }); });
    edtPoolAddress = new QLineEdit(poolBox);
    edtPoolAddress->setPlaceholderText(QStringLiteral("主机:端口 或 socks5://主机:端口"));
    edtPoolUser = new QLineEdit(poolBox);
    edtPoolPassword = new QLineEdit(poolBox);
    edtPoolPassword->setEchoMode(QLineEdit::Password);
    edtPoolPassword->setPlaceholderText(QStringLiteral("留空则不修改"));
    lbPoolEngines = new QListWidget(poolBox);
    lbPoolEngines->setMaximumHeight(70);
    lbPoolEngines->setToolTip(QStringLiteral("勾选这个代理服务的搜索引擎；都不勾选则服务全部引擎"));
    cbPoolActive = new QCheckBox(QStringLiteral("启用"), poolBox);
    cbPoolActive->setChecked(true);
    // Takes the slot as a member pointer so that the pool buttons share one way of being
    // connected, through Guarded. Auto-default is off, or a pool button having the focus would
    // take over Enter from OK.
    auto poolButton = [this, poolBox](const char* caption, void (TdlgSet::*click)()) {
        auto* b = new QPushButton(QString::fromUtf8(caption), poolBox);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, click] { Guarded([this, click] { (this->*click)(); }); });
        return b;
    };
    btnPoolAdd = poolButton("添加", &TdlgSet::btnPoolAddClick);
    btnPoolEdit = poolButton("修改", &TdlgSet::btnPoolEditClick);
    btnPoolRemove = poolButton("删除", &TdlgSet::btnPoolRemoveClick);
    btnPoolTest = poolButton("测试", &TdlgSet::btnPoolTestClick);
    memPoolImport = new QPlainTextEdit(poolBox);
    memPoolImport->setPlaceholderText(QStringLiteral("每行一个：主机:端口[:用户:密码]"));
    memPoolImport->setMaximumHeight(60);
    btnPoolImport = poolButton("导入", &TdlgSet::btnPoolImportClick);
    lvPoolTest = new QTableWidget(0, 3, poolBox);
    lvPoolTest->setHorizontalHeaderLabels({QStringLiteral("引擎"), QStringLiteral("状态"), QStringLiteral("用时")});
    lvPoolTest->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvPoolTest->verticalHeader()->hide();
    lvPoolTest->horizontalHeader()->setStretchLastSection(true);
    lvPoolTest->setMaximumHeight(90);

    auto* poolEdits = new QGridLayout;
    poolEdits->addWidget(new QLabel(QStringLiteral("地址"), poolBox), 0, 0);
    poolEdits->addWidget(edtPoolAddress, 0, 1);
    poolEdits->addWidget(cbPoolActive, 0, 2);
    poolEdits->addWidget(new QLabel(QStringLiteral("用户"), poolBox), 1, 0);
    poolEdits->addWidget(edtPoolUser, 1, 1);
    poolEdits->addWidget(new QLabel(QStringLiteral("密码"), poolBox), 2, 0);
    poolEdits->addWidget(edtPoolPassword, 2, 1);
    poolEdits->addWidget(new QLabel(QStringLiteral("引擎"), poolBox), 3, 0);
    poolEdits->addWidget(lbPoolEngines, 3, 1, 1, 2);
    auto* poolButtons = new QHBoxLayout;
    for (QPushButton* b : {btnPoolAdd, btnPoolEdit, btnPoolRemove, btnPoolTest})
        poolButtons->addWidget(b);
    poolButtons->addStretch(1);
    auto* importRow = new QHBoxLayout;
    importRow->addWidget(memPoolImport, 1);
    importRow->addWidget(btnPoolImport, 0, Qt::AlignTop);
    auto* poolLayout = new QVBoxLayout(poolBox);
    poolLayout->addWidget(lvPool);
    poolLayout->addLayout(poolEdits);
    poolLayout->addLayout(poolButtons);
    poolLayout->addLayout(importRow);
    poolLayout->addWidget(lvPoolTest);
    auto* poolHint = new QLabel(QStringLiteral("密码用当前用户的密钥加密保存，在其他电脑上需重新输入。"), poolBox);
    poolHint->setWordWrap(true);
    poolLayout->addWidget(poolHint);
    proxyLayout->addWidget(poolBox);
    proxyLayout->addStretch(1);

    auto* collectPage = new QWidget(this);
    // The ranges start at 0 because Qt shows a special value text in place of the minimum; a box
    // given such a text below therefore reads 0 as "no limit", "no cooling down" or "keep all".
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
    // The jitter shares the interval's upper limit.
    seJitter = spin(kMaxIntervalMs, " 毫秒");
    seRetries = spin(kMaxRetries, " 次");
    seCoolDown = spin(kMaxCoolDown, " 分钟");
    seCoolDown->setSpecialValueText(QStringLiteral("不冷却"));
    seKeepResultRuns = spin(kMaxKeepResultRuns, " 次");
    seKeepResultRuns->setSpecialValueText(QStringLiteral("全部保留"));
    auto* collectLayout = new QGridLayout(collectPage);
    // Counts grid rows and is advanced when a box is placed, so after the six boxes it is 6: the
    // hint goes there and row 7 takes the spare height.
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

    // The alerts after each run: the window shows them, morvane-cli collect --notify too.
    auto* alertPage = new QWidget(this);
    // Same idea as spin, with 0 shown as off. The prefix and suffix are part of the box, so 10
    // reads as "前 10" in the two boxes for the top places.
    const auto places = [alertPage](const char* prefix, const char* suffix) {
        auto* b = new QSpinBox(alertPage);
        b->setRange(0, kMaxAlertPlaces);
        b->setPrefix(QString::fromUtf8(prefix));
        if (suffix)
            b->setSuffix(QString::fromUtf8(suffix));
        b->setSpecialValueText(QStringLiteral("关闭"));
        return b;
    };
    seAlertDrop = places("", " 位");
    seAlertEnterTop = places("前 ", nullptr);
    seAlertLeaveTop = places("前 ", nullptr);
    cbAlertFallOut = new QCheckBox(QStringLiteral("跌出结果（上次找到，这次未找到）"), alertPage);
    cbAlertEngine = new QCheckBox(QStringLiteral("引擎被拦截或失效"), alertPage);
    edtAlertTag = new QLineEdit(alertPage);
    edtAlertTag->setPlaceholderText(QStringLiteral("留空则提醒全部关键字"));
    auto* alertLayout = new QGridLayout(alertPage);
    // Reused for this page's grid. Three boxes, two check boxes and the tag take rows 0 to 5,
    // leaving 6 for the hint.
    row = 0;
    for (auto [caption, box] : {std::pair<const char*, QWidget*>{"排名下降至少", seAlertDrop},
                                std::pair<const char*, QWidget*>{"进入", seAlertEnterTop},
                                std::pair<const char*, QWidget*>{"跌出", seAlertLeaveTop}}) {
        alertLayout->addWidget(new QLabel(QString::fromUtf8(caption), alertPage), row, 0);
        alertLayout->addWidget(box, row++, 1);
    }
    alertLayout->addWidget(cbAlertFallOut, row++, 0, 1, 2);
    alertLayout->addWidget(cbAlertEngine, row++, 0, 1, 2);
    alertLayout->addWidget(new QLabel(QStringLiteral("只提醒带标签"), alertPage), row, 0);
    alertLayout->addWidget(edtAlertTag, row++, 1);
    auto* alertHint = new QLabel(QStringLiteral("每次采集后与该关键字上一次成功的采集比较，命中的提醒记入"
                                                "data/alerts.log 并以一条桌面通知汇总。默认：下降至少3位、"
                                                "进入或跌出前10、跌出结果、引擎被拦截或失效，全部关键字。"),
                                alertPage);
    alertHint->setWordWrap(true);
    alertLayout->addWidget(alertHint, row, 0, 1, 2);
    alertLayout->setRowStretch(row + 1, 1);

    // The order of the tabs matters: btnOkClick opens the alert tab by its index, 2.
    pcSettings = new QTabWidget(this);
    pcSettings->addTab(proxyPage, QStringLiteral("代理设置"));
    pcSettings->addTab(collectPage, QStringLiteral("采集设置"));
    pcSettings->addTab(alertPage, QStringLiteral("提醒"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pcSettings);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    // Ties the window to the layout's size hint, so the user cannot resize it and it follows
    // changes in its contents.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    FormCreate();
}

// Called when a mode becomes checked, by the user or by FormCreate. Only the user's own proxy can
// be typed in; choosing it also empties the edits, so an address shown for the browser's proxy is
// not taken over as the user's. Stored values are therefore not brought back by switching away and
// returning.
void TdlgSet::rbNoProxyClick(QRadioButton* sender) {
    ProxyMode = Tag(sender);
    const bool own = rbUserProxy->isChecked();
    for (QLineEdit* e : {edtServer, edtPort, edtUser, edtPassword})
        e->setEnabled(own);
    if (ProxyMode == 2)
        for (QLineEdit* e : {edtServer, edtPort, edtUser, edtPassword})
            e->clear();
}

// Defined here, where ProxyCheckJob is a complete type, which destroying m_test needs.
TdlgSet::~TdlgSet() = default;

// Loads in a fixed order: the engines, then the pool, then ShowPool, which needs both to turn
// Targets into names and to tick the engine list.
void TdlgSet::FormCreate() {
    // The engines the pool's proxies may serve; without se.xml a proxy keeps its Targets.
    try {
        XmlDocument doc;
        ReadCatalogue(doc, AppDir() / "se.xml", Engines);
    } catch (const EMorvane&) {
        // Drops whatever was read before the failure, so the engine list stays empty and the table
        // shows Targets instead of names.
        Engines.clear();
    }
    // Adds one item an engine in the order of Engines; lvPoolSelect and PoolFromEdits rely on the
    // equal indexes.
    for (const TSEO& e : Engines) {
        auto* item = new QListWidgetItem(Q(e.Name), lbPoolEngines);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    std::vector<std::string> poolWarnings;
    Pool = LoadProxyPool(PoolFile(AppDir()), &poolWarnings);
    ShowPool(-1);
    // Shown after the pool has been listed: problems in the file are reported, while the proxies
    // that were loaded stay usable.
    if (!poolWarnings.empty()) {
        QString text = QStringLiteral("代理池文件有问题：");
        for (const std::string& w : poolWarnings)
            text += QStringLiteral("\n") + Q(w);
        MessageBox::Show(this, MessageBox::Kind::Warning, text, QMessageBox::Ok, QMessageBox::Ok);
    }
    // A spin box clamps what it is given, so a value outside the range set in the constructor
    // would appear as the nearest limit and be saved as that on OK.
    const CollectSettings collect = LoadCollectSettings(SettingsFile(AppDir()));
    sePerEngine->setValue(collect.PerEngine);
    seInterval->setValue(collect.Interval);
    seJitter->setValue(collect.Jitter);
    seRetries->setValue(collect.Retries);
    seCoolDown->setValue(collect.CoolDown);
    seKeepResultRuns->setValue(collect.KeepResultRuns);
    const AlertSettings alerts = LoadAlertSettings(SettingsFile(AppDir()));
    seAlertDrop->setValue(alerts.Drop);
    seAlertEnterTop->setValue(alerts.EnterTop);
    seAlertLeaveTop->setValue(alerts.LeaveTop);
    cbAlertFallOut->setChecked(alerts.FallOut);
    cbAlertEngine->setChecked(alerts.Engine);
    edtAlertTag->setText(Q(alerts.Tag));
    IniFile ini(SettingsFile(AppDir()));
    ProxyMode = ini.ReadInteger(kProxySection, "Active", 0);
    // Numbers other than 0 and 1 fall to the user's own proxy. Checking its button runs
    // rbNoProxyClick, which sets ProxyMode from the tag: with 7 in the file it is 2 by the time of
    // the tests below.
    QRadioButton* chosen = ProxyMode == 0 ? rbNoProxy : ProxyMode == 1 ? rbBrowProxy : rbUserProxy;
    // Must come before the edits are filled, since in mode 2 the click handler clears them.
    chosen->setChecked(true);
    // For the browser's proxy the saved address is only shown, in disabled edits; OK asks the
    // browser again instead of reading them.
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

// Works in stages: the alert tag is checked, a changed pool is written, the proxy entries are
// checked, the three groups of settings are written, and last the running proxy is switched. A
// refused entry returns with the dialog still open.
void TdlgSet::btnOkClick() {
    // A tag no keyword can have would silence every alert.
    if (const std::string tag = G(edtAlertTag->text().trimmed()); !tag.empty()) {
        if (const std::string why = TagProblem(tag); !why.empty()) {
            // Brings the alert tab to the front, so the edit that gets the focus is visible.
            pcSettings->setCurrentIndex(2);
            MessageBox::Show(this, MessageBox::Kind::Error, QStringLiteral("提醒的标签无效：") + Q(why),
                             QMessageBox::Ok, QMessageBox::Ok);
            edtAlertTag->setFocus();
            return;
        }
    }
    // The pool first: a pool that cannot be written leaves every setting as it was.
    if (PoolChanged) {
        SaveProxyPool(PoolFile(AppDir()), Pool);
        // Reset as soon as the write succeeds, so another OK after a refused address or port does
        // not write the same pool again.
        PoolChanged = false;
    }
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
        // Shared by both port refusals: it shows the reason, then selects the port so that typing
        // replaces it.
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
        // Digits alone do not make a port: 99999999999 does not fit an int32_t, so the conversion
        // fails and gives the same range message as 0 or 65536.
        if (!TryStrToInt(port, portValue) || portValue < 1 || portValue > 65535) {
            refusePort(QStringLiteral("端口必须在1到65535之间！"));
            return;
        }
        s.Server = G(edtServer->text());
        s.Port = portValue;
        s.User = G(edtUser->text());
        s.Password = G(edtPassword->text());
    } else if (ProxyMode == 1) {
        // Asked for at the moment of OK, for the http scheme; the user and password in s stay at
        // their defaults.
        const ProxyAddress browser = GetBrowserProxyFor("http");
        s.Server = browser.Host;
        s.Port = browser.Port;
    }
    // In mode 0 nothing has been put into s, so its defaults are passed along with the mode.
    SaveProxySettings(SettingsFile(AppDir()), ProxyMode, s);
    // The values go by position, in the order PerEngine, Interval, Jitter, Retries, CoolDown,
    // KeepResultRuns. They are all ints, so two swapped ones would still compile and be stored
    // under each other's setting.
    SaveCollectSettings(SettingsFile(AppDir()), {sePerEngine->value(), seInterval->value(), seJitter->value(),
                                                 seRetries->value(), seCoolDown->value(), seKeepResultRuns->value()});
    // By position too: Drop, EnterTop, LeaveTop, FallOut, Engine, Tag. The tag is trimmed here
    // just as for the check above, so what was checked is what is saved.
    SaveAlertSettings(SettingsFile(AppDir()),
                      {seAlertDrop->value(), seAlertEnterTop->value(), seAlertLeaveTop->value(),
                       cbAlertFallOut->isChecked(), cbAlertEngine->isChecked(), G(edtAlertTag->text().trimmed())});
    // One change under the proxy's lock: a fetch starting meanwhile sees the old set or the new one.
    if (ProxyMode == 0) {
        AppProxy().SetActive(false);
    } else {
        s.Active = true;
        AppProxy().Assign(s);
    }
    // Reached after the writes and the switch, so an exception from one of them leaves the dialog
    // open with its entries.
    accept();
}

// ---- the pool ----

void TdlgSet::ShowPool(int select) {
    // Rebuilding the rows and the selection would otherwise fire itemSelectionChanged, and
    // lvPoolSelect would run on a half-filled table. With the signals held back it is called once,
    // at the end.
    const QSignalBlocker quiet(lvPool);
    lvPool->setRowCount(static_cast<int>(Pool.size()));
    for (size_t i = 0; i < Pool.size(); ++i) {
        const PoolProxy& p = Pool[i];
        // Joins the names of the served engines with "|". A Target missing from Engines is shown
        // as it is: for Targets a and x with only a known, the cell holds the name of a, then
        // "|x". No Targets at all means every engine.
        std::string served;
        for (const std::string& t : p.Engines) {
            auto e = std::find_if(Engines.begin(), Engines.end(), [&](const TSEO& x) { return x.Target == t; });
            served += (served.empty() ? "" : "|") + (e == Engines.end() ? t : e->Name);
        }
        const QString cells[] = {Q(p.Address()), Q(p.User), served.empty() ? QStringLiteral("全部引擎") : Q(served),
                                 p.Active ? QStringLiteral("启用") : QStringLiteral("停用")};
        // The table owns its items and deletes the one a cell held before, so refilling a row
        // leaks nothing.
        for (int c = 0; c < 4; ++c)
            lvPool->setItem(static_cast<int>(i), c, new QTableWidgetItem(cells[c]));
    }
    lvPool->clearSelection();
    // A select of -1, or one past the end, leaves no row selected.
    if (select >= 0 && select < lvPool->rowCount())
        lvPool->selectRow(select);
    lvPoolSelect();
}

// Gives the index into Pool of the selected row, or -1. A selected row yields several cells of the
// same row, so the first is enough.
int TdlgSet::SelectedProxy() const {
    const QList<QTableWidgetItem*> items = lvPool->selectedItems();
    if (items.isEmpty())
        return -1;
    const int row = items.front()->row();
    // Checked against Pool as well as the table, because callers index Pool with the result
    // directly.
    return row >= 0 && row < static_cast<int>(Pool.size()) ? row : -1;
}

// Switches the row buttons and copies the selected proxy into the edits. Without a selection it
// stops after the buttons, so what has been typed for a new proxy stays.
void TdlgSet::lvPoolSelect() {
    const int row = SelectedProxy();
    btnPoolEdit->setEnabled(row >= 0);
    btnPoolRemove->setEnabled(row >= 0);
    // Also off during a test, or choosing another row would enable the button again before the
    // result is in.
    btnPoolTest->setEnabled(row >= 0 && !PoolTesting());
    if (row < 0)
        return;
    const PoolProxy& p = Pool[static_cast<size_t>(row)];
    edtPoolAddress->setText(Q(p.Address()));
    edtPoolUser->setText(Q(p.User));
    // The stored password is not shown; left empty, the edit tells PoolFromEdits to keep it.
    edtPoolPassword->clear();
    cbPoolActive->setChecked(p.Active);
    // Index i links the list item and the engine, hence the limit on both counts. A proxy without
    // Targets has nothing ticked, which stands for every engine.
    for (int i = 0; i < lbPoolEngines->count() && i < static_cast<int>(Engines.size()); ++i) {
        const bool served = std::find(p.Engines.begin(), p.Engines.end(), Engines[static_cast<size_t>(i)].Target) !=
                            p.Engines.end();
        lbPoolEngines->item(i)->setCheckState(served ? Qt::Checked : Qt::Unchecked);
    }
}

// Fills p from the edits, for a new proxy (before is null) or for a change of the one before
// points to. On false the user has been told why and p may be half filled, so callers must drop
// it.
bool TdlgSet::PoolFromEdits(PoolProxy& p, const PoolProxy* before) {
    std::string why;
    if (!ParseProxyAddress(G(edtPoolAddress->text().trimmed()), p, why)) {
        MessageBox::Show(this, MessageBox::Kind::Error, QStringLiteral("代理地址无效：") + Q(why), QMessageBox::Ok,
                         QMessageBox::Ok);
        edtPoolAddress->selectAll();
        edtPoolAddress->setFocus();
        return false;
    }
    p.User = G(edtPoolUser->text());
    // With the user emptied too, the empty password is taken as it is; that is how a stored
    // password is removed.
    p.Password = G(edtPoolPassword->text());
    // An empty password edit keeps the stored password of the same user.
    if (p.Password.empty() && before && !p.User.empty())
        p.Password = before->Password;
    p.Active = cbPoolActive->isChecked();
    // Targets the engine list does not show (se.xml without them) stay as they were.
    p.Engines.clear();
    // Unknown Targets go first, then the ticked ones. If the proxy had a and x, the list shows a
    // and b, and the user unticks a and ticks b, the result is x and b.
    if (before)
        for (const std::string& t : before->Engines)
            if (std::none_of(Engines.begin(), Engines.end(), [&](const TSEO& e) { return e.Target == t; }))
                p.Engines.push_back(t);
    for (int i = 0; i < lbPoolEngines->count() && i < static_cast<int>(Engines.size()); ++i)
        if (lbPoolEngines->item(i)->checkState() == Qt::Checked)
            p.Engines.push_back(Engines[static_cast<size_t>(i)].Target);
    return true;
}

// Adds the proxy in the edits to Pool in memory, refusing an address already there.
void TdlgSet::btnPoolAddClick() {
    PoolProxy p;
    if (!PoolFromEdits(p, nullptr))
        return;
    // Compared in the form Address() builds from the parsed parts, not as typed. It is taken
    // before p is moved into Pool.
    const std::string address = p.Address();
    if (std::any_of(Pool.begin(), Pool.end(), [&](const PoolProxy& o) { return o.Address() == address; })) {
        MessageBox::Show(this, MessageBox::Kind::Error, QStringLiteral("代理池中已有这个代理：") + Q(address),
                         QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    Pool.push_back(std::move(p));
    PoolChanged = true;
    // Selects the new last row: with three proxies that is row 2.
    ShowPool(static_cast<int>(Pool.size()) - 1);
}

void TdlgSet::btnPoolEditClick() {
    const int row = SelectedProxy();
    if (row < 0)
        return;
    // Built apart from the stored entry, so a refused address or a duplicate leaves the pool as it
    // was.
    PoolProxy p;
    if (!PoolFromEdits(p, &Pool[static_cast<size_t>(row)]))
        return;
    const std::string address = p.Address();
    // The edited row itself is skipped, or keeping its address while changing the user would count
    // as a duplicate.
    for (size_t i = 0; i < Pool.size(); ++i)
        if (static_cast<int>(i) != row && Pool[i].Address() == address) {
            MessageBox::Show(this, MessageBox::Kind::Error, QStringLiteral("代理池中已有这个代理：") + Q(address),
                             QMessageBox::Ok, QMessageBox::Ok);
            return;
        }
    Pool[static_cast<size_t>(row)] = std::move(p);
    PoolChanged = true;
    ShowPool(row);
}

void TdlgSet::btnPoolRemoveClick() {
    const int row = SelectedProxy();
    if (row < 0)
        return;
    Pool.erase(Pool.begin() + row);
    PoolChanged = true;
    // Keeps the selection near the removed row. Removing row 2 of three gives min(2, 1) = 1;
    // removing the last proxy left gives min(0, -1) = -1, so nothing is selected.
    ShowPool(std::min(row, static_cast<int>(Pool.size()) - 1));
}

// Merges the pasted lines into Pool. Lines that could not be read come back as warnings and do not
// hold up the others.
void TdlgSet::btnPoolImportClick() {
    std::vector<std::string> warnings;
    const std::vector<PoolProxy> lines = ParseProxyLines(G(memPoolImport->toPlainText()), &warnings);
    // A line of an address the pool has changes that proxy, as proxies add does.
    for (const PoolProxy& p : lines) {
        const std::string address = p.Address();
        // Searches Pool as it grows, so an address pasted twice ends as one entry with the later
        // line's user and password.
        auto it = std::find_if(Pool.begin(), Pool.end(), [&](const PoolProxy& o) { return o.Address() == address; });
        if (it != Pool.end()) {
            // Takes the line's values but keeps the engines and the on or off state set in the
            // dialog, which the import format has no fields for.
            PoolProxy changed = p;
            changed.Engines = it->Engines;
            changed.Active = it->Active;
            *it = std::move(changed);
        } else {
            Pool.push_back(p);
        }
    }
    // If no line was taken, the text stays in the box to be corrected; otherwise it is cleared and
    // the refused lines are named only in the warning.
    if (!lines.empty()) {
        PoolChanged = true;
        memPoolImport->clear();
        ShowPool(-1);
    }
    if (!warnings.empty()) {
        QString text = QStringLiteral("以下行未导入：");
        for (const std::string& w : warnings)
            text += QStringLiteral("\n") + Q(w);
        MessageBox::Show(this, MessageBox::Kind::Warning, text, QMessageBox::Ok, QMessageBox::Ok);
    }
}

// A null m_test means no test has been started yet.
bool TdlgSet::PoolTesting() const { return m_test && m_test->Running(); }

// Starts a check of the selected proxy, one at a time. It tests the entry as held in Pool,
// including changes not yet saved, but not text still waiting in the edits.
void TdlgSet::btnPoolTestClick() {
    const int row = SelectedProxy();
    if (row < 0 || PoolTesting())
        return;
    ProxyCheckPlan plan = PlanProxyCheck(Pool[static_cast<size_t>(row)]);
    // Without a Setup nothing can be run; the reason is shown if the plan gives one.
    if (!plan.Setup) {
        if (!plan.Problem.empty())
            MessageBox::Show(this, MessageBox::Kind::Error, Q(plan.Problem), QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    // A waiting row stands in the table until the callback replaces it.
    lvPoolTest->setRowCount(1);
    lvPoolTest->setItem(0, 0, new QTableWidgetItem(QString()));
    lvPoolTest->setItem(0, 1, new QTableWidgetItem(QStringLiteral("测试中…")));
    lvPoolTest->setItem(0, 2, new QTableWidgetItem(QString()));
    btnPoolTest->setEnabled(false);
    // Destroys the finished job before the next is built; assignment alone would construct the new
    // one first.
    m_test.reset();
    // The callback uses this and changes widgets, so it has to run on the GUI thread and while the
    // dialog exists.
    m_test = std::make_unique<ProxyCheckJob>(std::move(plan), [this](const ProxyCheckResult& result) {
        lvPoolTest->setRowCount(0);
        if (!result.Error.empty()) {
            lvPoolTest->setRowCount(1);
            lvPoolTest->setItem(0, 1, new QTableWidgetItem(Q(result.Error)));
        }
        for (const ProxyHealth& h : result.Outcome.Checks) {
            // Appends after what is there: with an error in row 0 the first check goes to row 1.
            const int r = lvPoolTest->rowCount();
            lvPoolTest->insertRow(r);
            lvPoolTest->setItem(r, 0, new QTableWidgetItem(Q(h.Name)));
            lvPoolTest->setItem(r, 1, new QTableWidgetItem(Q(h.Reason.empty() ? h.Status
                                                                               : h.Status + Gbk("（") + h.Reason +
                                                                                     Gbk("）"))));
            // A negative time means none was measured and is shown as a dash.
            lvPoolTest->setItem(r, 2, new QTableWidgetItem(h.Milliseconds >= 0
                                                               ? QString::number(h.Milliseconds) + QStringLiteral(" 毫秒")
                                                               : QStringLiteral("-")));
        }
        // Follows the present selection, which may have changed during the test. Calling
        // lvPoolSelect instead would also refill the edits and lose what was typed meanwhile.
        btnPoolTest->setEnabled(SelectedProxy() >= 0);
    });
}

} // namespace morvane::gui
