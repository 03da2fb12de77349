/*
 * Runs the import in two steps: one button opens a database into m_db, the next feeds it to the
 * import chosen in the combo box. The work is done by the morvane functions of the same names,
 * which get the workspace folder and callbacks that pass report lines to the memo and, for the
 * history, new sites to the site list. After an import the button stays disabled until a database
 * is opened again. Closing lets the database go and ends the dialog with OK.
 */
#include "gui/import/tdlgimp.h"

#include "data/workspace.h"
#include "gui/common/appevents.h"
#include "gui/common/filedialog.h"
#include "gui/common/gbk.h"
#include "import/import.h"
#include "import/isolated.h"
#include "xml/xmldocument.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <filesystem>

namespace morvane::gui {

QString TdlgImp::DatabasePath;

TdlgImp::TdlgImp(SiteList* sites, QWidget* parent) : QDialog(parent), m_sites(sites) {
    setWindowTitle(QStringLiteral("导入外部数据"));

    Label3 = new QLabel(QStringLiteral("选择类型"), this);
    cbbType = new QComboBox(this);
    cbbType->addItems({QStringLiteral("导入Vantor历史数据"), QStringLiteral("导入网站提交站点")});
    lblPath = new QLabel(QStringLiteral("路径："), this);
    lblState = new QLabel(QStringLiteral("状态："), this);
    btOpen = new QPushButton(QStringLiteral("打开"), this);
    btImp = new QPushButton(QStringLiteral("导入"), this);
    btClose = new QPushButton(QStringLiteral("关闭"), this);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);
    Memo1->setMinimumSize(360, 180);
    btImp->setEnabled(false);
    // Without this Qt may make a focused button the default one, and Enter would press it.
    btOpen->setAutoDefault(false);
    btImp->setAutoDefault(false);
    btClose->setAutoDefault(false);

    auto* type = new QHBoxLayout;
    type->addWidget(Label3);
    type->addWidget(cbbType, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btOpen);
    buttons->addWidget(btImp);
    buttons->addWidget(btClose);
    auto* all = new QVBoxLayout(this);
    all->addLayout(type);
    all->addWidget(lblPath);
    all->addWidget(lblState);
    all->addWidget(Memo1, 1);
    all->addLayout(buttons);
    all->setSizeConstraint(QLayout::SetFixedSize);

    connect(btOpen, &QPushButton::clicked, this, [this] { Guarded([this] { btOpenClick(); }); });
    connect(btImp, &QPushButton::clicked, this, [this] { Guarded([this] { btImpClick(); }); });
    connect(btClose, &QPushButton::clicked, this, [this] { Guarded([this] { btCloseClick(); }); });

    FormCreate();
}

TdlgImp::~TdlgImp() = default;

void TdlgImp::FormCreate() {
    cbbType->setCurrentIndex(0);
    if (QScreen* s = screen()) {
        adjustSize();
        // rect() starts at 0,0, so its center is half the dialog's size; that is why adjustSize()
        // has to come first.
        move(s->availableGeometry().center() - rect().center());
    }
}

void TdlgImp::btOpenClick() {
    QString name = FileDialog::getOpenFileName(this, QStringLiteral("打开"), QStringLiteral("数据文件(*.mdb)"));
    if (name.isEmpty())
        return;
    DatabasePath = name;
    // The new file is opened before the old one is let go, so a file that fails to open
    // leaves the dialog connected exactly as its labels say.
    auto db = std::make_unique<IsolatedDatabase>(std::filesystem::path(name.toStdString()));
    m_db = std::move(db);
    // Keeps the folder with its slash: "/data/old.mdb" shows "/data/". A name without a slash
    // gives index -1, so left(0) and an empty path.
    lblPath->setText(QStringLiteral("路径：") + name.left(name.lastIndexOf(QLatin1Char('/')) + 1));
    lblState->setText(QStringLiteral("状态：已连接"));
    btImp->setEnabled(true);
}

void TdlgImp::btImpClick() {
    if (!m_db)
        return;
    // An exception from the import skips the lines below, so the labels still say connected and
    // the button stays enabled.
    if (cbbType->currentIndex() == 0)
        ImportHistory();
    else
        ImportSubmitSites();
    // The database stays open, but another import needs another "打开".
    lblPath->setText(QStringLiteral("路径："));
    lblState->setText(QStringLiteral("状态：已关闭"));
    btImp->setEnabled(false);
}

void TdlgImp::btCloseClick() {
    m_db.reset();
    accept();
}

void TdlgImp::reject() { btCloseClick(); }

void TdlgImp::ImportHistory() {
    if (!m_db)
        return;
    XmlDocument own;
    // The site list's own document is preferred, so the import works on the one the list uses; the
    // local one lives only for this call.
    XmlDocument* doc = m_sites && m_sites->SiteDocument() ? m_sites->SiteDocument() : &own;
    // The qualification is needed: inside the class the plain name finds the member function,
    // which hides the one in the namespace.
    morvane::ImportHistory(
        *m_db, WorkspaceDir(), *doc,
        [this](const std::string& site) {
            if (m_sites)
                m_sites->AddSite(site);
        },
        [this](const std::string& line) { AddMemoLine(line); });
}

void TdlgImp::ImportSiteHistory(const std::string& site) {
    if (!m_db)
        return;
    // Builds the history data from the open database for each call and imports the one site from
    // it.
    morvane::ImportSiteHistory(HistoryData(*m_db), WorkspaceDir(), site);
}

void TdlgImp::ImportSubmitSites() {
    if (!m_db)
        return;
    morvane::ImportSubmitSites(*m_db, WorkspaceDir(), [this](const std::string& line) { AddMemoLine(line); });
}

std::filesystem::path TdlgImp::WorkspaceDir() const { return m_sites ? m_sites->WorkspaceDir() : AppDir(); }

void TdlgImp::AddMemoLine(const std::string& gbk) { Memo1->appendPlainText(Q(gbk)); }

} // namespace morvane::gui
