/*
 * Lays out a framed band with the text for an empty catalogue and three buttons, and passes each
 * click on as a signal. The panel does none of the work itself; whoever owns it connects the
 * signals.
 */
#include "gui/mainwindow/firststartpanel.h"

#include "data/catalogue.h"
#include "gui/common/gbk.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace morvane::gui {

FirstStartPanel::FirstStartPanel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("FirstStartPanel"));
    setFrameShape(QFrame::StyledPanel);
    auto* text = new QLabel(Q(EmptyCatalogueText()));
    text->setObjectName(QStringLiteral("FirstStartText"));
    text->setWordWrap(true);
    m_newEngine = new QPushButton(QStringLiteral("新建搜索引擎"));
    m_loadDemo = new QPushButton(QStringLiteral("载入演示"));
    m_help = new QPushButton(QStringLiteral("打开帮助"));
    // Being the panel's layout, it makes the label and buttons added to it children of the panel,
    // which then deletes them.
    auto* row = new QHBoxLayout(this);
    // Only the text stretches, so the buttons keep their width and the wrapped text takes the
    // rest.
    row->addWidget(text, 1);
    for (QPushButton* b : {m_newEngine, m_loadDemo, m_help})
        row->addWidget(b);
    connect(m_newEngine, &QPushButton::clicked, this, &FirstStartPanel::NewEngineRequested);
    connect(m_loadDemo, &QPushButton::clicked, this, &FirstStartPanel::LoadDemoRequested);
    connect(m_help, &QPushButton::clicked, this, &FirstStartPanel::HelpRequested);
}

// Static, so the help can be shown without a panel.
QString FirstStartPanel::HelpText() {
    return QStringLiteral(
        "Morvane 向您选中的搜索引擎查询网站的收录数、反向链接数和关键字排名。\n\n"
        "搜索引擎记在工作区的 se.xml 中，每个引擎由网址模板和正则表达式描述：\n"
        "· “新建搜索引擎”（工具栏的“引擎配置”）打开向导，在其中浏览引擎的页面来描述它；\n"
        "· “载入演示”把演示工作区的引擎和站点载入当前工作区，演示引擎在本机运行，\n"
        "  在终端中用“morvane-cli demo”启动它。\n\n"
        "然后在左侧勾选引擎和站点（或关键字），点“数据采集”。\n"
        "更多说明见 man morvane 和 man morvane-cli。");
}

} // namespace morvane::gui
