/*
 * Runs a seven-page dialog that works out how to query a search engine from pages the user
 * browses, then saves the result as one engine record. ShowPage switches the page and calls its
 * step method, which prepares it; ValidatePage must agree before the user moves forward. The
 * summary page's fields double as the record being built: earlier steps write into them and
 * SummaryEngine reads them at the end. Page sources are fetched on a background thread while
 * m_busy holds navigation back. GoingBack tells a step that the user has returned, so that earlier
 * work is kept.
 */
#include "gui/wizard/tdlgse.h"

#include "data/proxy.h"
#include "data/workspace.h"
#include "errors.h"
#include "gui/common/appevents.h"
#include "gui/common/appproxy.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"
#include "gui/wizard/browser.h"
#include "platform/browserproxy.h"
#include "query/plan.h"
#include "regex/regexpr.h"
#include "text/codepage.h"
#include "text/textutil.h"
#include "wizard/builders.h"
#include "xml/xmldocument.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>
#include <thread>

namespace morvane::gui {
namespace {

// The word page 5 asks the user to search for. Step6 hands its encoded form to MakeKeywordTemplate
// together with the browsed address, so the instruction on that page and this constant have to
// name the same word.
const char* kTestKeyword = "足球";

QLabel* Blue(const QString& text) {
    auto* l = new QLabel(text);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: blue;"));
    return l;
}

QLineEdit* ReadOnlyEdit() {
    auto* e = new QLineEdit;
    e->setReadOnly(true);
    return e;
}

QPlainTextEdit* SourceMemo() {
    auto* m = new QPlainTextEdit;
    m->setReadOnly(true);
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    return m;
}

void Say(QWidget* parent, const char* text) {
    MessageBox::Show(parent, MessageBox::Kind::Confirmation, QString::fromUtf8(text), QMessageBox::Ok,
                     QMessageBox::Ok);
}

// A count phrase as it looks marked with the mouse on a results page.
QPixmap PhrasePicture(const QFont& font) {
    // The phrase is drawn in three runs on one baseline, x moving on by the width of each run. The
    // middle run is white on a blue bar, like selected text.
    const QString before = QStringLiteral("搜索结果：");
    const QString phrase = QStringLiteral("找到相关网页约1,230篇");
    const QString after = QStringLiteral("，用时0.05秒");
    QFontMetrics fm(font);
    // The 12 extra pixels are the 6-pixel margins left and right, and the 10 below are 5 above and
    // 5 under the text.
    const int w = fm.horizontalAdvance(before + phrase + after) + 12;
    const int h = fm.height() + 10;
    QPixmap pm(w, h);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setFont(font);
    int x = 6;
    // drawText places the baseline, not the top, so the ascent is added to the margin: an ascent
    // of 12 gives y = 17.
    const int y = 5 + fm.ascent();
    p.setPen(Qt::darkGray);
    p.drawText(x, y, before);
    x += fm.horizontalAdvance(before);
    const int pw = fm.horizontalAdvance(phrase);
    p.fillRect(x, 4, pw, fm.height() + 2, QColor(51, 153, 255));
    p.setPen(Qt::white);
    p.drawText(x, y, phrase);
    x += pw;
    p.setPen(Qt::darkGray);
    p.drawText(x, y, after);
    p.setPen(QColor(200, 200, 200));
    // An outline drawn by drawRect reaches one pixel past the given size, so w - 1 and h - 1 keep
    // its right and bottom edges inside the picture.
    p.drawRect(0, 0, w - 1, h - 1);
    return pm;
}

} // namespace

// The site used for the trial "site:" search. An environment variable that is set and not empty
// replaces the default. Page 3's instruction, Step3 and the site template all call this, so they
// agree on the site the user searched for.
std::string SampleSite() {
    if (const char* s = std::getenv("MORVANE_SAMPLE_SITE"); s && *s)
        return Utf8ToGbk(s);
    return "www.wikipedia.org";
}

// ---- help window ----

QStringList TtwHelp::HelpLines() {
    return {QStringLiteral("正则表达式 - 预定义标识"),
            QString(),
            QStringLiteral("  \\w     一个ASCII字符(包括 \"_\")"),
            QStringLiteral("  \\W     一个非ASCII字符"),
            QStringLiteral("  \\d     一个数字型字符"),
            QStringLiteral("  \\D     一个非数字型字符"),
            QStringLiteral("  \\s     一个空格 ([\\t\\n\\r\\f]标识，以此类推)"),
            QStringLiteral("  \\S     一个非空格"),
            QString(),
            QStringLiteral("使用\\w, \\d and \\s 自定义匹配字符串"),
            QString(),
            QStringLiteral("例子:"),
            QStringLiteral("foob\\dr 匹配到 'foob1r', ''foob6r' 不会匹配 "),
            QStringLiteral("'foobar', 'foobbr' 等"),
            QString(),
            QStringLiteral("foob[\\w\\s]r 匹配到 'foobar', 'foob r', "),
            QStringLiteral("'foobbr' 不会匹配 'foob1r', 'foob=r' 等")};
}

TtwHelp::TtwHelp(QWidget* owner) : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint) {
    // btnHelpClick creates a new window for each click and keeps no pointer to it; closing a
    // window is what frees it before its owner goes.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("正则表达式帮助"));
    resize(280, 400);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    mmoHelp = new QPlainTextEdit;
    mmoHelp->setReadOnly(true);
    mmoHelp->setStyleSheet(QStringLiteral("background-color: #FFFBF0;"));
    mmoHelp->setPlainText(HelpLines().join(QLatin1Char('\n')));
    box->addWidget(mmoHelp);
}

// ---- the wizard ----

std::string TdlgSE::Text(const QLineEdit* e) { return G(e->text()); }

TdlgSE::TdlgSE(const std::vector<TSEO>& engineList, QWidget* parent) : QDialog(parent), m_engines(engineList) {
    setWindowTitle(QStringLiteral("搜索引擎配置"));
    resize(760, 600);
    // These settings apply to the page sources fetched for pages 4 and 6; the embedded browsers do
    // not use them. FetchInBackground copies the fetcher when it starts, so later changes affect
    // only later fetches. The limits are 30 seconds to connect and 60 to read.
    Fetcher.ConnectTimeoutMs = 30000;
    Fetcher.ReadTimeoutMs = 60000;
    Fetcher.AcceptCookies = true;
    BuildPages();
    // Names are added in the order of m_engines, because cbbSENameChange uses the combo's index
    // directly as the index of the engine. Sorting or filtering the combo would load the wrong
    // record.
    for (const TSEO& e : m_engines)
        cbbSEName->addItem(Q(e.Name));
    ShowPage(1);
    // The buttons follow their actions' state whenever the application is idle.
    auto* idle = new QTimer(this);
    connect(idle, &QTimer::timeout, this, [this] { UpdateActions(); });
    idle->start(100);
}

void TdlgSE::BuildPages() {
    auto* root = new QVBoxLayout(this);
    pcSet = new QStackedWidget;
    root->addWidget(pcSet, 1);
    // The order of these calls fixes the page numbers: page n sits at index n - 1, so the summary,
    // page 7, is index 6. ShowPage, ValidatePage and the tests for index 6 depend on it.
    pcSet->addWidget(BuildOperationPage());
    pcSet->addWidget(BuildEnginePage());
    pcSet->addWidget(BuildSiteSearchPage());
    pcSet->addWidget(BuildSiteMatchPage());
    pcSet->addWidget(BuildKeywordSearchPage());
    pcSet->addWidget(BuildLinkMatchPage());
    pcSet->addWidget(BuildSummaryPage());

    auto* buttons = new QHBoxLayout;
    btnHelp = new QPushButton(QStringLiteral("帮助"));
    bbPrior = new QPushButton(QStringLiteral("上一步"));
    bbNext = new QPushButton(QStringLiteral("下一步"));
    bbOk = new QPushButton(QStringLiteral("完成"));
    buttons->addWidget(btnHelp);
    buttons->addStretch();
    buttons->addWidget(bbPrior);
    buttons->addWidget(bbNext);
    buttons->addWidget(bbOk);
    root->addLayout(buttons);
    actPrior = new QAction(QStringLiteral("上一步"), this);
    actNext = new QAction(QStringLiteral("下一步"), this);
    actFinish = new QAction(QStringLiteral("完成"), this);
    connect(actPrior, &QAction::triggered, this, [this] { Guarded([this] { actPriorExecute(); }); });
    connect(actNext, &QAction::triggered, this, [this] { Guarded([this] { actNextExecute(); }); });
    connect(actFinish, &QAction::triggered, this, [this] { Guarded([this] { actFinishExecute(); }); });
    // The buttons trigger actions rather than calling the methods, and a disabled action ignores
    // trigger(), so the action's state guards the click too.
    connect(bbPrior, &QPushButton::clicked, actPrior, &QAction::trigger);
    connect(bbNext, &QPushButton::clicked, actNext, &QAction::trigger);
    connect(bbOk, &QPushButton::clicked, actFinish, &QAction::trigger);
    connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });
}

// The first page: a new engine, or one of the catalogue reworked.
QWidget* TdlgSE::BuildOperationPage() {
    auto* p1 = new QWidget;
    auto* l1 = new QVBoxLayout(p1);
    auto* oper = new QGroupBox(QStringLiteral("请选择"));
    auto* ol = new QVBoxLayout(oper);
    rgOperNew = new QRadioButton(QStringLiteral("配置一个新搜索引擎"));
    rgOperModify = new QRadioButton(QStringLiteral("修改已存在搜索引擎"));
    rgOperNew->setChecked(true);
    ol->addWidget(rgOperNew);
    ol->addWidget(rgOperModify);
    l1->addWidget(oper);
    auto* note = new QLabel(QStringLiteral("提示：本功能仅适合高级用户，对正则表达式不熟悉的朋友请慎用！"));
    note->setStyleSheet(QStringLiteral("color: red;"));
    l1->addWidget(note);
    l1->addStretch();
    // One connection serves both choices: the two radio buttons exclude each other, so rgOperNew
    // toggles whichever of them is clicked. It is made after the initial setChecked, which
    // therefore does not call rgOperClick.
    connect(rgOperNew, &QRadioButton::toggled, this, [this] { rgOperClick(); });
    return p1;
}

// The engine's name (typed, or picked from the catalogue) and address.
QWidget* TdlgSE::BuildEnginePage() {
    auto* p2 = new QWidget;
    auto* l2 = new QFormLayout(p2);
    lblSEName = new QLabel(QStringLiteral("输入引擎名称"));
    edtSEName = new QLineEdit;
    cbbSEName = new QComboBox;
    cbbSEName->hide();
    // The edit and the combo share one form cell, and Step2 shows the one that suits the mode.
    auto* nameCell = new QWidget;
    auto* nc = new QHBoxLayout(nameCell);
    nc->setContentsMargins(0, 0, 0, 0);
    nc->addWidget(edtSEName);
    nc->addWidget(cbbSEName);
    l2->addRow(lblSEName, nameCell);
    l2->addRow(QString(), Blue(QStringLiteral("例如：谷歌")));
    edtSEURL = new QLineEdit;
    l2->addRow(QStringLiteral("输入引擎地址"), edtSEURL);
    l2->addRow(QString(), Blue(QStringLiteral("例如：http://127.0.0.1:18480/gbk/")));
    // activated is sent only for a choice made by the user, not for setCurrentIndex, so code that
    // moves the index must call cbbSENameChange itself, as Step2 does.
    connect(cbbSEName, &QComboBox::activated, this, [this] { Guarded([this] { cbbSENameChange(); }); });
    return p2;
}

// A "site:" search in the browser; the count phrase marked with the mouse becomes an expression.
QWidget* TdlgSE::BuildSiteSearchPage() {
    auto* p3 = new QWidget;
    auto* l3 = new QVBoxLayout(p3);
    l3->addWidget(Blue(QStringLiteral("请在下面网页的搜索框中输入“site:%1”进行搜索，然后用鼠标选择网页中说明收录数量的短句，"
                                      "再点击“表达式”按钮")
                           .arg(Q(SampleSite()))));
    auto* urlRow = new QHBoxLayout;
    urlRow->addWidget(new QLabel(QStringLiteral("URL")));
    // Read-only because it records where the browser is. Step4 fetches this address and
    // btnGenExprClick builds the site template from it, so it has to be the page the user sees.
    edtSiteURL = ReadOnlyEdit();
    urlRow->addWidget(edtSiteURL);
    l3->addLayout(urlRow);
    wbSite = new WizardBrowser;
    l3->addWidget(wbSite, 1);
    auto* exprRow = new QHBoxLayout;
    btnGenExpr = new QPushButton(QStringLiteral("表达式"));
    edtSiteExpr = new QLineEdit;
    exprRow->addWidget(btnGenExpr);
    exprRow->addWidget(edtSiteExpr, 1);
    l3->addLayout(exprRow);
    auto* hintRow = new QHBoxLayout;
    hintRow->addWidget(new QLabel(QStringLiteral("用鼠标选择网页中包含收录数量的短句，如图")));
    imgPhrase = new QLabel;
    imgPhrase->setPixmap(PhrasePicture(font()));
    hintRow->addWidget(imgPhrase);
    hintRow->addStretch();
    l3->addLayout(hintRow);
    connect(wbSite, &WizardBrowser::NavigateComplete, this, [this] { Guarded([this] { wbSiteNavigateComplete2(); }); });
    connect(btnGenExpr, &QPushButton::clicked, this, [this] { Guarded([this] { btnGenExprClick(); }); });
    return p3;
}

// The count expression tried on the page's source.
QWidget* TdlgSE::BuildSiteMatchPage() {
    auto* p4 = new QWidget;
    auto* l4 = new QVBoxLayout(p4);
    l4->addWidget(Blue(QStringLiteral(
        "也许需要手工调整下面表达式，点击“匹配”按钮，直到能正确从网页源代码中匹配到收录数量")));
    auto* e4 = new QHBoxLayout;
    e4->addWidget(new QLabel(QStringLiteral("表达式")));
    edtSiteExpr2 = new QLineEdit;
    e4->addWidget(edtSiteExpr2, 1);
    btnSiteMatch = new QPushButton(QStringLiteral("匹配"));
    e4->addWidget(btnSiteMatch);
    l4->addLayout(e4);
    lblMatched = new QLabel(QStringLiteral("匹配结果：未匹配"));
    QFont bold = lblMatched->font();
    bold.setBold(true);
    lblMatched->setFont(bold);
    l4->addWidget(lblMatched);
    l4->addWidget(new QLabel(QStringLiteral("页面源代码")));
    mmoSiteCode = SourceMemo();
    l4->addWidget(mmoSiteCode, 1);
    connect(btnSiteMatch, &QPushButton::clicked, this, [this] { Guarded([this] { btnSiteMatchClick(); }); });
    return p4;
}

// A keyword searched over a few result pages, from which the changing factors are found.
QWidget* TdlgSE::BuildKeywordSearchPage() {
    auto* p5 = new QWidget;
    auto* l5 = new QVBoxLayout(p5);
    l5->addWidget(Blue(QStringLiteral(
        "在页面搜索框中输入“足球”进行搜索，请至少向后翻两页，以使分析器找出正确的变化因子")));
    auto* u5 = new QHBoxLayout;
    u5->addWidget(new QLabel(QStringLiteral("URL")));
    edtKeyURL = ReadOnlyEdit();
    u5->addWidget(edtKeyURL);
    l5->addLayout(u5);
    wbKey = new WizardBrowser;
    l5->addWidget(wbKey, 1);
    l5->addWidget(new QLabel(QStringLiteral("变化因子")));
    clbSiteEm = new QListWidget;
    clbSiteEm->setMaximumHeight(90);
    l5->addWidget(clbSiteEm);
    connect(wbKey, &WizardBrowser::NavigateComplete, this, [this] { Guarded([this] { wbKeyNavigateComplete2(); }); });
    return p5;
}

// The link expression tried on the result page's source.
QWidget* TdlgSE::BuildLinkMatchPage() {
    auto* p6 = new QWidget;
    auto* l6 = new QVBoxLayout(p6);
    l6->addWidget(Blue(QStringLiteral("手工调整下面表达式，点击“匹配”按钮，直到列表中的链接数和浏览器中实际查询结果一致")));
    auto* e6 = new QHBoxLayout;
    e6->addWidget(new QLabel(QStringLiteral("表达式")));
    // Starts with a general link expression for a new engine; choosing an existing engine replaces
    // it with that engine's own.
    edtKeyExpr = new QLineEdit(Q(kDefaultLinkExpr));
    e6->addWidget(edtKeyExpr, 1);
    btnMatch = new QPushButton(QStringLiteral("匹配"));
    e6->addWidget(btnMatch);
    l6->addLayout(e6);
    lblResult = new QLabel(QStringLiteral("匹配结果：0个"));
    QFont bold = lblResult->font();
    bold.setBold(true);
    lblResult->setFont(bold);
    l6->addWidget(lblResult);
    l6->addWidget(new QLabel(QStringLiteral("链接列表")));
    lbLinks = new QListWidget;
    l6->addWidget(lbLinks, 1);
    l6->addWidget(new QLabel(QStringLiteral("页面源代码")));
    mmoKeyCode = SourceMemo();
    l6->addWidget(mmoKeyCode, 1);
    actMatch = new QAction(QStringLiteral("匹配"), this);
    connect(actMatch, &QAction::triggered, this, [this] { Guarded([this] { actMatchExecute(); }); });
    connect(btnMatch, &QPushButton::clicked, actMatch, &QAction::trigger);
    return p6;
}

// Everything the engine will be saved with, for a last look.
QWidget* TdlgSE::BuildSummaryPage() {
    auto* p7 = new QWidget;
    auto* l7 = new QVBoxLayout(p7);
    l7->addWidget(Blue(QStringLiteral("最后一步，请检查确认搜索引擎各项配置正确无误后，点击“完成”按钮保存配置信息")));
    auto* f7 = new QFormLayout;
    // The read-only fields are filled by the earlier pages, so changing them means going back. The
    // link address, the link expression and the page count can be edited here.
    edtSeoName = ReadOnlyEdit();
    edtSeoTarget = ReadOnlyEdit();
    edtSeoCharset = ReadOnlyEdit();
    edtSeoSiteURL = ReadOnlyEdit();
    edtSeoSiteExpr = ReadOnlyEdit();
    edtSeoLinkURL = new QLineEdit;
    edtSeoLinkExpr = new QLineEdit;
    edtSeoKeyURL = ReadOnlyEdit();
    edtSeoKeyExpr = ReadOnlyEdit();
    edtSeoPages = new QSpinBox;
    // The range also holds for a stored engine: QSpinBox pulls a value outside it to the nearest
    // bound, so a record with 15 pages shows 10, and 10 is what SummaryEngine then reads.
    edtSeoPages->setRange(1, 10);
    edtSeoPages->setValue(3);
    f7->addRow(QStringLiteral("搜索引擎名称"), edtSeoName);
    f7->addRow(QStringLiteral("搜索引擎地址"), edtSeoTarget);
    f7->addRow(QStringLiteral("页面字符集"), edtSeoCharset);
    f7->addRow(QStringLiteral("网页收录URL"), edtSeoSiteURL);
    f7->addRow(QStringLiteral("网页收录表达式"), edtSeoSiteExpr);
    f7->addRow(QStringLiteral("网站外链URL"), edtSeoLinkURL);
    f7->addRow(QStringLiteral("网站外链表达式"), edtSeoLinkExpr);
    f7->addRow(QStringLiteral("关键词查询URL"), edtSeoKeyURL);
    f7->addRow(QStringLiteral("关键词查询表达式"), edtSeoKeyExpr);
    f7->addRow(QStringLiteral("关键词查询页数"), edtSeoPages);
    l7->addLayout(f7);
    auto* check = new QHBoxLayout;
    btnCheck = new QPushButton(QStringLiteral("引擎体检"));
    check->addWidget(btnCheck);
    lblCheck = new QLabel;
    lblCheck->setWordWrap(true);
    lblCheck->setTextInteractionFlags(Qt::TextSelectableByMouse);
    check->addWidget(lblCheck, 1);
    l7->addLayout(check);
    connect(btnCheck, &QPushButton::clicked, this, [this] { Guarded([this] { btnCheckClick(); }); });
    l7->addStretch();
    return p7;
}

// The actions carry what the page allows, and the buttons add the condition that no fetch is
// running. Since actPrior, actNext and actFinish stay enabled during a fetch, their execute
// methods test m_busy themselves.
void TdlgSE::UpdateActions() {
    actNext->setEnabled(PageNo != 7);
    actPrior->setEnabled(PageNo != 1);
    actFinish->setEnabled(pcSet->currentIndex() == 6);
    actMatch->setEnabled(!mmoSiteCode->toPlainText().isEmpty());
    const bool idle = !m_busy;
    bbNext->setEnabled(idle && actNext->isEnabled());
    bbPrior->setEnabled(idle && actPrior->isEnabled());
    bbOk->setEnabled(idle && actFinish->isEnabled());
    btnMatch->setEnabled(idle && actMatch->isEnabled());
}

// Shows a page by its number from 1 and runs its step; page 1 has none. GoingBack must already be
// set, because the steps read it to decide whether to start afresh.
void TdlgSE::ShowPage(int page) {
    PageNo = page;
    pcSet->setCurrentIndex(page - 1);
    // Updated before the step as well as after it: if the step throws, the buttons already fit the
    // page now shown.
    UpdateActions();
    switch (page) {
    case 2: Step2(); break;
    case 3: Step3(); break;
    case 4: Step4(); break;
    case 5: Step5(); break;
    case 6: Step6(); break;
    case 7: Step7(); break;
    default: break;
    }
    UpdateActions();
}

void TdlgSE::actNextExecute() {
    if (m_busy || PageNo == 7)
        return;
    if (!ValidatePage(pcSet->currentIndex() + 1))
        return;
    // Set before ShowPage, so that the next step takes this as a fresh arrival and prepares its
    // page again. A refused validation leaves both the flag and the page alone.
    GoingBack = false;
    ShowPage(PageNo + 1);
}

void TdlgSE::actPriorExecute() {
    if (m_busy || PageNo == 1)
        return;
    // Going back needs no validation, and the steps then leave their fields, sources and marks as
    // they were.
    GoingBack = true;
    ShowPage(PageNo - 1);
}

// Tells whether the user may leave the given page, counted from 1. A refusal has already been
// explained in a message, and where a single field is at fault it gets the focus.
bool TdlgSE::ValidatePage(int page) {
    switch (page) {
    case 1:
        if (ModifyMode && cbbSEName->count() == 0) {
            Say(this, "当前系统没有引擎可修改");
            return false;
        }
        return true;
    case 2:
        if (!ModifyMode && edtSEName->text().isEmpty()) {
            Say(this, "请输入搜索引擎名称！");
            edtSEName->setFocus();
            return false;
        }
        // Shown as it will be browsed and saved, so that the checks below see the address
        // the engine gets.
        if (const std::string url = WithDefaultScheme(Text(edtSEURL)); url != Text(edtSEURL))
            edtSEURL->setText(Q(url));
        if (edtSEURL->text().isEmpty()) {
            Say(this, "请输入搜索引擎地址！");
            edtSEURL->setFocus();
            return false;
        }
        // Only a new engine is checked against the catalogue, since an engine being modified would
        // find its own address there. The comparison is exact, and it runs after the scheme has
        // been added, so an address typed without one is still recognised.
        if (!ModifyMode) {
            const std::string url = Text(edtSEURL);
            for (const TSEO& e : m_engines) {
                if (e.Target == url) {
                    Say(this, "已经有这个搜索引擎了！");
                    edtSEURL->setFocus();
                    edtSEURL->selectAll();
                    return false;
                }
            }
        }
        return true;
    case 3:
        if (edtSiteExpr->text().isEmpty()) {
            Say(this, "请点击“表达式”按钮，生成站点查询的表达式！");
            edtSiteExpr->setFocus();
            return false;
        }
        return true;
    case 4:
        if (edtSiteExpr2->text().isEmpty()) {
            Say(this, "请输入正确的表达式，进行匹配！");
            edtSiteExpr2->setFocus();
            return false;
        }
        // Only a successful match on page 4 sets the mark to green. Step4 puts it back to black on
        // every forward arrival, so a match made on an earlier source does not count.
        if (MatchedMark != Mark::Green) {
            Say(this, "匹配结果不正确，请修改表达式重新匹配！");
            return false;
        }
        return true;
    case 5: {
        const std::vector<std::string> factors = TickedFactors();
        // An empty list after a search means the user has not paged yet, which the hint
        // below says; before any search, or with every factor unticked, the list itself
        // is wanting.
        if (factors.empty() && (clbSiteEm->count() > 0 || PrevPageURL.empty())) {
            Say(this, "没有找到变化因子，请重新查询！");
            return false;
        }
        // Ticked factors may still not show how the engine pages. One taken from the first page
        // could be either a result offset or a page number, and the message warns that page 2
        // would then repeat page 1. NotPaged means that no paging factor was found among them.
        const PagingCheck paging = CheckPagingFactors(factors);
        if (paging.result == PagingCheck::FromFirstPage) {
            MessageBox::Show(this, MessageBox::Kind::Confirmation,
                             QStringLiteral("变化因子“%1”取自第一页，分不出是结果序号还是页码，保存后第2页会重复第1页。"
                                            "请在搜索结果中再向后翻一页！")
                                 .arg(Q(paging.factor)),
                             QMessageBox::Ok, QMessageBox::Ok);
            return false;
        }
        if (paging.result == PagingCheck::NotPaged) {
            Say(this, "没有找到翻页的变化因子，请先在搜索结果中至少向后翻两页！");
            return false;
        }
        return true;
    }
    case 6:
        // Unlike page 4, this page can be passed without a green mark, because an engine may not
        // show exactly the expected number of links. The user has to confirm it.
        if (ResultMark != Mark::Green)
            return MessageBox::Show(this, MessageBox::Kind::Confirmation, QStringLiteral("匹配结果不正确，是否强行通过？"),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::No;
        return true;
    default:
        return true;
    }
}

void TdlgSE::rgOperClick() { ModifyMode = rgOperModify->isChecked(); }

// Shows the name field that suits the mode. Arriving from page 1 also starts over: the first
// engine of the catalogue is loaded, or the address is cleared. Coming back from page 3 keeps the
// choice and the address.
void TdlgSE::Step2() {
    if (ModifyMode) {
        lblSEName->setText(QStringLiteral("选择引擎名称"));
        edtSEName->hide();
        cbbSEName->show();
        if (!GoingBack) {
            cbbSEName->setCurrentIndex(0);
            cbbSENameChange();
        }
    } else {
        lblSEName->setText(QStringLiteral("输入引擎名称"));
        cbbSEName->hide();
        edtSEName->show();
        if (!GoingBack)
            edtSEURL->clear();
    }
}

// Copies the chosen record into the fields of all later pages and the summary, so that modifying
// starts from the stored values.
void TdlgSE::cbbSENameChange() {
    const int i = cbbSEName->currentIndex();
    // An empty combo reports index -1, so the test for a negative index comes before the cast to
    // an unsigned type.
    if (i < 0 || static_cast<size_t>(i) >= m_engines.size())
        return;
    const TSEO& e = m_engines[static_cast<size_t>(i)];
    edtSEURL->setText(Q(e.Target));
    edtSiteExpr->setText(Q(e.SiteExpr));
    edtSiteExpr2->setText(Q(e.SiteExpr));
    edtKeyExpr->setText(Q(e.KeyExpr));
    edtSeoName->setText(Q(e.Name));
    edtSeoTarget->setText(Q(e.Target));
    edtSeoCharset->setText(Q(e.Charset));
    edtSeoSiteURL->setText(Q(e.SiteURL));
    edtSeoSiteExpr->setText(Q(e.SiteExpr));
    edtSeoLinkURL->setText(Q(e.LinkURL));
    edtSeoLinkExpr->setText(Q(e.LinkExpr));
    edtSeoKeyURL->setText(Q(e.KeyURL));
    edtSeoKeyExpr->setText(Q(e.KeyExpr));
    edtSeoPages->setValue(e.Pages);
}

// Opens the page where the user makes the "site:" search. A new engine starts at its own address
// with empty expressions, and its name and address go into the summary here.
void TdlgSE::Step3() {
    if (edtSEURL->text().isEmpty() || GoingBack)
        return;
    if (!ModifyMode) {
        edtSiteExpr->clear();
        edtSiteExpr2->clear();
        wbSite->Navigate(Text(edtSEURL));
        edtSeoName->setText(edtSEName->text());
        edtSeoTarget->setText(edtSEURL->text());
    } else {
        wbSite->Navigate(ReplaceAll(Text(edtSeoSiteURL), "{$SITE}", SampleSite()));
    }
}

void TdlgSE::wbSiteNavigateComplete2() { edtSiteURL->setText(Q(wbSite->DocumentUrl())); }

void TdlgSE::btnGenExprClick() {
    // The selection arrives later, when the dialog may already be gone; the QPointer is then null
    // and the reply is dropped.
    QPointer<TdlgSE> self(this);
    wbSite->SelectionHtml([self](const std::string& phrase) {
        if (!self)
            return;
        Guarded([&] {
            if (phrase.empty()) {
                MessageBox::Show(self, MessageBox::Kind::Information, QStringLiteral("请用鼠标选择网页收录的短句！"));
                return;
            }
            self->edtSiteExpr->setText(Q(MakeCountExpr(phrase)));
            // The charset is taken here, along with the phrase, because later pages need it:
            // FetchInBackground uses it to decide on conversion, and the keyword is encoded with
            // it.
            self->edtSeoCharset->setText(Q(EngineCharset(self->wbSite->Charset())));
            self->edtSeoSiteURL->setText(Q(MakeSiteTemplate(Text(self->edtSiteURL), SampleSite())));
            self->edtSeoSiteExpr->setText(Q(MakeCountExpr(phrase)));
        });
    });
}

// Fetches url on a separate thread and passes the page to done on the GUI thread. Widgets may be
// used only on the GUI thread, so the proxy and the charset are settled before the thread starts.
// If the fetch fails, done is not called and the error is reported instead.
void TdlgSE::FetchInBackground(const std::string& url, std::function<void(const std::string&)> done) {
    ProxySettings proxy;
    if (AppProxy().Active()) {
        // The wizard goes through the browser's proxy, whatever the program's own is.
        ProxyAddress browser = GetBrowserProxyFor("http");
        proxy.Server = browser.Host;
        proxy.Port = browser.Port;
        // With no browser proxy host the fetch goes direct, even though the program's own proxy is
        // active.
        proxy.Active = !browser.Host.empty();
    }
    // A UTF-8 page is converted after the fetch, since the expressions are matched as GBK text.
    // For another charset the body is left as fetched.
    const bool utf8 = Text(edtSeoCharset) == "UTF-8";
    m_busy = true;
    pcSet->setEnabled(false);
    UpdateActions();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QPointer<TdlgSE> self(this);
    // The thread works on its own copy of the fetcher and never reads the dialog's members,
    // because the dialog can be closed while the fetch is running.
    PageFetcher fetcher = Fetcher;
    std::thread([self, fetcher, url, proxy, utf8, done = std::move(done)] {
        std::string body, error;
        bool ok = false;
        // An exception that leaves a thread function ends the program, so the message is kept as
        // text and reported on the GUI thread.
        try {
            body = fetcher.FetchPage(url, proxy);
            if (utf8)
                body = ConvertUtf8Page(body);
            ok = true;
        } catch (const std::exception& e) {
            error = e.what();
        }
        // Posted to the application object and not to the dialog, so that it still runs after the
        // dialog is gone. The wait cursor belongs to the whole application, and each
        // setOverrideCursor needs its own restore, which is why that comes before the test of
        // self.
        QMetaObject::invokeMethod(
            qApp,
            [self, ok, body = std::move(body), error = std::move(error), done] {
                QApplication::restoreOverrideCursor();
                if (!self)
                    return;
                // The wizard is unlocked before the outcome is looked at, so a failed fetch, or a
                // done that throws, does not leave it blocked.
                self->m_busy = false;
                self->pcSet->setEnabled(true);
                self->UpdateActions();
                if (ok)
                    Guarded([&] { done(body); });
                else
                    AppEvents::AppEventsException(EHttpError(error));
            },
            Qt::QueuedConnection);
    }).detach();
}

// Sets the mark that ValidatePage reads together with the label the user sees, so the two cannot
// drift apart.
void TdlgSE::SetMark(QLabel* label, Mark& mark, Mark value, const QString& text) {
    mark = value;
    label->setText(text);
    const char* colour = value == Mark::Green ? "green" : value == Mark::Red ? "red" : "black";
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(colour)));
}

void TdlgSE::Step4() {
    if (GoingBack || edtSEURL->text().isEmpty())
        return;
    // The old source goes before the fetch starts. If the fetch fails, btnSiteMatchClick finds
    // m_siteCode empty and does nothing, rather than matching a page that is no longer the current
    // one.
    mmoSiteCode->clear();
    m_siteCode.clear();
    edtSiteExpr2->setText(edtSiteExpr->text());
    SetMark(lblMatched, MatchedMark, Mark::Black, QStringLiteral("匹配结果：未匹配"));
    // Capturing this is enough here: FetchInBackground calls done only after checking that the
    // dialog still exists.
    FetchInBackground(Text(edtSiteURL), [this](const std::string& page) {
        m_siteCode = page;
        mmoSiteCode->setPlainText(Q(page));
    });
}

void TdlgSE::btnSiteMatchClick() {
    const QString code = mmoSiteCode->toPlainText();
    if (m_siteCode.empty())
        return;
    // The expression is tried on m_siteCode, the fetched GBK text; the memo's copy serves only to
    // show where the match stands.
    RegExpr re(Text(edtSiteExpr2));
    if (re.Exec(m_siteCode)) {
        const std::string match = re.Match(0);
        SetMark(lblMatched, MatchedMark, Mark::Green, QStringLiteral("匹配结果：") + Q(match));
        // The summary takes the expression as adjusted on this page, replacing the one generated
        // on page 3, and only once it has matched.
        edtSeoSiteExpr->setText(edtSiteExpr2->text());
        // The memo shows where the match stands, with the matched text selected.
        const QString m = Q(match);
        // Searched again in the memo's text because the cursor counts UTF-16 units, not GBK bytes.
        // In "共12篇" the match "12篇" starts at 1 and has size 3, so positions 1 to 4 are selected,
        // while its byte offset would be 2.
        const qsizetype at = code.indexOf(m);
        mmoSiteCode->setFocus();
        // The match may be missing from the memo, for example when it spans a CR LF, which the
        // memo turns into a single line break. The mark stays green and only the highlight is left
        // out.
        if (at >= 0) {
            QTextCursor c = mmoSiteCode->textCursor();
            c.setPosition(static_cast<int>(at));
            c.setPosition(static_cast<int>(at + m.size()), QTextCursor::KeepAnchor);
            mmoSiteCode->setTextCursor(c);
        }
    } else {
        SetMark(lblMatched, MatchedMark, Mark::Red, QStringLiteral("匹配结果：未找到"));
    }
}

// Opens the page for the keyword search: the engine's address for a new engine, the first result
// page of the stored search for an existing one. On the way back, the browser and the ticked
// factors stay as the user left them.
void TdlgSE::Step5() {
    if (edtSEURL->text().isEmpty())
        return;
    if (GoingBack)
        return;
    clbSiteEm->clear();
    if (!ModifyMode)
        wbKey->Navigate(Text(edtSEURL));
    else
        wbKey->Navigate(FirstResultPage(Text(edtSeoKeyURL)));
}

// Fills a keyword template with the test word in the engine's own charset, for page 1. Step5
// browses the result and Step6 fetches it.
std::string TdlgSE::FirstResultPage(const std::string& keyURL) const {
    return ResultPageUrl(keyURL, EncodeForCharset(Gbk(kTestKeyword), Text(edtSeoCharset)), 1);
}

std::vector<std::string> TdlgSE::TickedFactors() const {
    std::vector<std::string> factors;
    for (int i = 0; i < clbSiteEm->count(); ++i)
        if (clbSiteEm->item(i)->checkState() == Qt::Checked)
            factors.push_back(G(clbSiteEm->item(i)->text()));
    return factors;
}

// Compares each address with the one before it to find what changes from page to page. Visiting A,
// B and C leaves B as previous and C as current, so the list then comes from that last pair and
// not from A. After the first navigation the previous address is still empty, which ValidatePage
// uses to tell whether anything has been searched.
void TdlgSE::wbKeyNavigateComplete2() {
    const std::string url = wbKey->DocumentUrl();
    edtKeyURL->setText(Q(url));
    PrevPageURL = CurPageURL;
    CurPageURL = url;
    // Reloading the same address returns before the list is touched, so the user's ticks survive.
    if (PrevPageURL == CurPageURL)
        return;
    FactorList = FindFactors(PrevPageURL, CurPageURL, Text(edtSeoCharset));
    clbSiteEm->clear();
    for (const std::string& f : FactorList) {
        auto* item = new QListWidgetItem(Q(f), clbSiteEm);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Each factor found starts ticked; the user unticks those that do not belong in the
        // address, and TickedFactors passes on the rest.
        item->setCheckState(Qt::Checked);
    }
}

void TdlgSE::Step6() {
    if (GoingBack || edtSEURL->text().isEmpty())
        return;
    // Set back to black, so leaving page 6 without a new match asks for confirmation.
    SetMark(lblResult, ResultMark, Mark::Black, QStringLiteral("匹配结果：0个"));
    const std::string keyword = EncodeForCharset(Gbk(kTestKeyword), Text(edtSeoCharset));
    // The template is written to the summary before the fetch, because the address fetched below
    // is built from it. The source shown on this page thus tests the template itself, not just the
    // page the user happened to browse.
    edtSeoKeyURL->setText(Q(MakeKeywordTemplate(Text(edtKeyURL), keyword, TickedFactors())));
    mmoKeyCode->clear();
    m_keyCode.clear();
    FetchInBackground(FirstResultPage(Text(edtSeoKeyURL)), [this](const std::string& page) {
        m_keyCode = page;
        mmoKeyCode->setPlainText(Q(page));
    });
}

void TdlgSE::actMatchExecute() {
    if (mmoSiteCode->toPlainText().isEmpty())
        return;
    RegExpr re(Text(edtKeyExpr));
    std::vector<std::string> links;
    // Collects the whole text of each match in page order, keeping the first of those that
    // SameTextAscii holds equal. Three matches of which two are equal therefore count as 2 links.
    // The count decides the mark, so repeated links must not raise it.
    for (bool ok = re.Exec(m_keyCode); ok; ok = re.ExecNext()) {
        std::string m = re.Match(0);
        bool seen = false;
        for (const std::string& l : links)
            seen = seen || SameTextAscii(l, m);
        if (!seen)
            links.push_back(std::move(m));
    }
    lbLinks->clear();
    for (const std::string& l : links)
        lbLinks->addItem(Q(l));
    ShowLinkCount(static_cast<int>(links.size()));
}

// Exactly ten distinct links turn the mark green; 9 or 11 turn it red, and ValidatePage then asks
// before moving on.
void TdlgSE::ShowLinkCount(int n) {
    if (n == 10) {
        SetMark(lblResult, ResultMark, Mark::Green, QStringLiteral("匹配结果：10个"));
        edtSeoKeyExpr->setText(edtKeyExpr->text());
    } else {
        SetMark(lblResult, ResultMark, Mark::Red, QStringLiteral("匹配结果：%1个").arg(n));
    }
}

void TdlgSE::Step7() {
    // Copied again because page 6 can be passed with a count other than ten, in which case
    // ShowLinkCount has not stored the expression.
    edtSeoKeyExpr->setText(edtKeyExpr->text());
    // The link search is derived from the site search, so "q=site:" becomes "q=link:", and the
    // count expression is reused for it. Both are suggestions that can be edited on this page.
    edtSeoLinkURL->setText(Q(ReplaceAll(Text(edtSeoSiteURL), "site", "link")));
    edtSeoLinkExpr->setText(edtSeoSiteExpr->text());
}

// Stops at the first empty field, in the order of the list, so the user gets one message at a
// time. The link fields are not required.
bool TdlgSE::CheckSummary() {
    struct Check {
        QLineEdit* edit;
        const char* message;
    } checks[] = {{edtSeoSiteURL, "请输入网页收录URL！"},
                  {edtSeoSiteExpr, "请输入网页收录表达式！"},
                  {edtSeoKeyURL, "请输入关键词查询URL！"},
                  {edtSeoKeyExpr, "请输入关键词查询表达式！"}};
    for (const Check& c : checks) {
        if (c.edit->text().isEmpty()) {
            Say(this, c.message);
            c.edit->setFocus();
            return false;
        }
    }
    return true;
}

// Both the health check and the final save build their record here, so the check tests the same
// values that would be saved.
TSEO TdlgSE::SummaryEngine() const {
    TSEO e;
    e.Name = Text(edtSeoName);
    e.Target = Text(edtSeoTarget);
    e.Charset = Text(edtSeoCharset);
    e.SiteURL = Text(edtSeoSiteURL);
    e.SiteExpr = Text(edtSeoSiteExpr);
    e.LinkURL = Text(edtSeoLinkURL);
    e.LinkExpr = Text(edtSeoLinkExpr);
    e.KeyURL = Text(edtSeoKeyURL);
    e.KeyExpr = Text(edtSeoKeyExpr);
    e.Pages = edtSeoPages->value();
    return e;
}

void TdlgSE::btnCheckClick() {
    // Checking() keeps a second check from starting while one is running, and CheckSummary asks
    // for missing fields before anything is probed.
    if (Checking() || pcSet->currentIndex() != 6 || !CheckSummary())
        return;
    // Probed with the first site of the site list and its first keyword, unless engines.ini
    // gives the engine its own.
    XmlDocument doc;
    const std::vector<RunNode> nodes = SiteListNodes(doc, AppDir());
    const std::vector<TSEO> engines{SummaryEngine()};
    EngineCheckPlan plan = PlanEngineCheck(engines, {true}, nodes, true, nullptr);
    // Without a usable setup there is nothing to run; the plan's own explanation is shown and the
    // button stays enabled for another try.
    if (!plan.Setup) {
        lblCheck->setStyleSheet(QStringLiteral("color: red;"));
        lblCheck->setText(QStringLiteral("无法体检：") + Q(plan.Problem));
        return;
    }
    lblCheck->setStyleSheet(QString());
    lblCheck->setText(QStringLiteral("正在体检…"));
    btnCheck->setEnabled(false);
    // Destroys the previous job before the new one is created. Assignment alone would construct
    // the new job first, and the two would exist side by side.
    m_check.reset();
    m_check = std::make_unique<EngineCheckJob>(
        std::move(plan),
        [this](const EngineCheckResult& result) {
            // Enabled before the result is examined, so the early return for a failed check does
            // not leave the button disabled.
            btnCheck->setEnabled(true);
            // An empty engine list is caught here too, because front() below needs at least one
            // entry.
            if (!result.Error.empty() || result.Outcome.Engines.empty()) {
                lblCheck->setStyleSheet(QStringLiteral("color: red;"));
                lblCheck->setText(QStringLiteral("无法体检：") + Q(result.Error));
                return;
            }
            const EngineHealth& h = result.Outcome.Engines.front();
            QString text = QStringLiteral("体检：") + Q(h.Status);
            if (!h.Reasons.empty())
                text += QStringLiteral("\n") + Q(ReasonsText(h));
            lblCheck->setStyleSheet(h.Healthy() ? QStringLiteral("color: green;") : QStringLiteral("color: red;"));
            lblCheck->setText(text);
        },
        true);
}

void TdlgSE::actFinishExecute() {
    if (m_busy || pcSet->currentIndex() != 6)
        return;
    Engine = SummaryEngine();
    if (!CheckSummary())
        return;
    // The dialog closes only once the engine has been saved; otherwise it stays open with its
    // fields intact, and the user can try again.
    if (SaveEngine(AppDir() / "se.xml", Engine))
        accept();
}

void TdlgSE::btnHelpClick() {
    auto* help = new TtwHelp(this);
    help->show();
}

} // namespace morvane::gui
