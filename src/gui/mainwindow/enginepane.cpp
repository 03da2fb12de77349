/*
 * Keeps the engines in m_engines and shows them as tickable rows, where row i stands for engine i;
 * ticks, targets and cool-down marks all rely on that pairing. SetEngines fills both and must come
 * first, and ShowCoolDowns then marks the rows and records in m_cooling which ones cool down. The
 * pop-up menu reads those flags and only emits a signal to ask for a cool-down to be cleared, so
 * the marks stay until ShowCoolDowns is called again.
 */
#include "gui/mainwindow/enginepane.h"

#include "gui/common/appevents.h"
#include "gui/common/gbk.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace morvane::gui {

EnginePane::EnginePane(QWidget* parent) : QWidget(parent) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    auto* header5 = new QWidget;
    header5->setFixedHeight(30);
    auto* h5 = new QHBoxLayout(header5);
    h5->setContentsMargins(0, 0, 4, 0);
    h5->addWidget(new QLabel(QStringLiteral("   搜索引擎")));
    h5->addStretch();
    m_cbAllSe = new QCheckBox(QStringLiteral("全选"));
    h5->addWidget(m_cbAllSe);
    // clicked comes only from the user; setting the box from code leaves the rows' ticks alone.
    connect(m_cbAllSe, &QCheckBox::clicked, this, [this] { Guarded([this] { cbAllSeClick(); }); });
    box->addWidget(header5);
    m_clbEng = new QListWidget;
    m_clbEng->setObjectName(QStringLiteral("clbEng"));
    m_clbEng->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_clbEng, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { Guarded([&] { ShowMenu(at); }); });
    box->addWidget(m_clbEng);
}

void EnginePane::SetEngines(std::vector<TSEO> engines, bool listed) {
    m_engines = std::move(engines);
    m_clbEng->clear();
    // The flags belong to the old rows; while empty, Cooling() answers false for every index.
    m_cooling.clear();
    if (!listed)
        return;
    for (const TSEO& e : m_engines) {
        auto* item = new QListWidgetItem(Q(e.Name), m_clbEng);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

std::vector<std::string> EnginePane::EngineNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < m_clbEng->count(); ++i)
        names.push_back(G(m_clbEng->item(i)->text()));
    return names;
}

std::vector<bool> EnginePane::Ticked() const {
    std::vector<bool> ticked;
    for (int i = 0; i < m_clbEng->count(); ++i)
        ticked.push_back(m_clbEng->item(i)->checkState() == Qt::Checked);
    return ticked;
}

std::vector<std::string> EnginePane::TickedTargets() const {
    std::vector<std::string> targets;
    // Both bounds matter: the engines can outnumber the rows. With three engines kept but not
    // listed, count() is 0 and the result is empty.
    for (int i = 0; i < m_clbEng->count() && static_cast<size_t>(i) < m_engines.size(); ++i)
        if (m_clbEng->item(i)->checkState() == Qt::Checked)
            targets.push_back(m_engines[static_cast<size_t>(i)].Target);
    return targets;
}

void EnginePane::TickTargets(const std::vector<std::string>& targets) {
    for (int i = 0; i < m_clbEng->count() && static_cast<size_t>(i) < m_engines.size(); ++i) {
        const std::string& target = m_engines[static_cast<size_t>(i)].Target;
        // Targets that match no engine are ignored, so a saved selection may name engines that are
        // gone.
        const bool ticked = std::find(targets.begin(), targets.end(), target) != targets.end();
        m_clbEng->item(i)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    }
}

void EnginePane::ShowCoolDowns(const std::vector<EngineCoolDown>& entries, std::time_t now,
                               const std::vector<EngineHealth>& checks) {
    // One flag a row, all false first, so a cool-down that has ended is forgotten.
    m_cooling.assign(static_cast<size_t>(m_clbEng->count()), false);
    for (int i = 0; i < m_clbEng->count() && static_cast<size_t>(i) < m_engines.size(); ++i) {
        QListWidgetItem* item = m_clbEng->item(i);
        const std::string& target = m_engines[static_cast<size_t>(i)].Target;
        const EngineCoolDown* e = FindCoolDown(entries, target);
        const EngineHealth* check = nullptr;
        // No break here: if a target occurs more than once, its last entry wins.
        for (const EngineHealth& h : checks)
            if (h.Target == target)
                check = &h;
        QString checkText;
        if (check) {
            checkText = QStringLiteral("体检：") + Q(check->Status) + QStringLiteral("（") + Q(check->Stamp) +
                        QStringLiteral("）");
            if (!check->Reasons.empty())
                checkText += QStringLiteral("\n") + Q(ReasonsText(*check));
        }
        // A cool-down ending exactly now counts as over, and the row falls through to its health
        // check.
        if (e && e->Until > now) {
            m_cooling[static_cast<size_t>(i)] = true;
            // "MM-DD HH:MM": the tooltip gives the time of day.
            const std::string until = CoolDownUntilText(e->Until);
            item->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
            // Skips the date and the space: "03-09 14:05" becomes "14:05". A text of five
            // characters or fewer is shown whole, as substr throws when the start lies past the
            // end.
            QString tip = QStringLiteral("冷却中，至") + Q(until.substr(until.size() > 5 ? 6 : 0));
            if (check)
                tip += QStringLiteral("\n") + checkText;
            item->setToolTip(tip);
        } else if (check) {
            item->setIcon(style()->standardIcon(check->Healthy() ? QStyle::SP_DialogApplyButton
                                                                  : QStyle::SP_MessageBoxCritical));
            item->setToolTip(checkText);
        } else {
            // Rows are reused between calls, so the mark and tooltip of an earlier state have to
            // be removed.
            item->setIcon(QIcon());
            item->setToolTip(QString());
        }
    }
}

bool EnginePane::Cooling(int i) const {
    return i >= 0 && static_cast<size_t>(i) < m_cooling.size() && m_cooling[static_cast<size_t>(i)];
}

void EnginePane::ShowMenu(const QPoint& at) {
    QListWidgetItem* item = m_clbEng->itemAt(at);
    if (!item)
        return;
    const int i = m_clbEng->row(item);
    QMenu menu(this);
    QAction* clear = menu.addAction(QStringLiteral("解除冷却"));
    clear->setObjectName(QStringLiteral("actClearCoolDown"));
    clear->setEnabled(Cooling(i));
    // The menu does not take ownership of an action added this way, so the window's command
    // outlives this local menu.
    if (m_check)
        menu.addAction(m_check);
    // exec() returns null when the menu is dismissed, which never equals clear. Choosing m_check
    // triggers that action itself, so nothing is left to do for it here.
    if (menu.exec(m_clbEng->viewport()->mapToGlobal(at)) == clear)
        emit ClearCoolDownRequested(i);
}

void EnginePane::cbAllSeClick() {
    // This goes one way: ticking rows singly does not change the box.
    const Qt::CheckState s = m_cbAllSe->isChecked() ? Qt::Checked : Qt::Unchecked;
    for (int i = 0; i < m_clbEng->count(); ++i)
        m_clbEng->item(i)->setCheckState(s);
}

} // namespace morvane::gui
