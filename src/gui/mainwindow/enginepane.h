#pragma once
// The engine list: the engines of se.xml, each ticked or not for the next run, and 全选.
#include "data/catalogue.h"
#include "data/cooldown.h"
#include "query/healthcheck.h"

#include <QWidget>

#include <ctime>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QPoint;
class QListWidget;

namespace morvane::gui {

class EnginePane : public QWidget {
    Q_OBJECT
public:
    explicit EnginePane(QWidget* parent = nullptr);

    // The engines read from the catalogue; listed ones appear in the list, unticked. A
    // catalogue that failed part way keeps what was read without listing it.
    void SetEngines(std::vector<TSEO> engines, bool listed);
    const std::vector<TSEO>& Engines() const { return m_engines; }
    // The listed engines' names (GBK), in list order: the grid's columns.
    std::vector<std::string> EngineNames() const;
    // Item i: whether the listed engine i is ticked.
    std::vector<bool> Ticked() const;
    // The Targets of the ticked engines, and ticks set by Targets (the others unticked).
    std::vector<std::string> TickedTargets() const;
    void TickTargets(const std::vector<std::string>& targets);

    void cbAllSeClick();

    // Each listed engine's state: a cooling engine (entries, at now) shows a warning mark
    // and the tooltip "冷却中，至HH:MM"; otherwise the engine's last health check (checks)
    // shows a mark (正常 or not) and the tooltip "体检：STATUS（STAMP）" with its reasons;
    // an engine with neither shows nothing. The last check follows a cool-down's tooltip.
    void ShowCoolDowns(const std::vector<EngineCoolDown>& entries, std::time_t now,
                       const std::vector<EngineHealth>& checks = {});
    // Whether listed engine i cools down (as last shown).
    bool Cooling(int i) const;
    // The window's command "引擎体检…", offered in the pop-up menu too.
    void SetCheckAction(QAction* check) { m_check = check; }

signals:
    // "解除冷却" chosen in the pop-up menu of listed engine i.
    void ClearCoolDownRequested(int i);

public:

    QCheckBox* cbAllSe() const { return m_cbAllSe; }
    QListWidget* clbEng() const { return m_clbEng; }

private:
    void ShowMenu(const QPoint& at);

    std::vector<TSEO> m_engines;
    std::vector<bool> m_cooling;
    QAction* m_check = nullptr;
    QCheckBox* m_cbAllSe = nullptr;
    QListWidget* m_clbEng = nullptr;
};

} // namespace morvane::gui
