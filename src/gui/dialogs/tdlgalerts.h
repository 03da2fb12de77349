#pragma once
// 提醒记录: the alerts of data/alerts.log, the newest first (time, rule, site, keyword,
// engine, the rank then and now). Not modal: the window goes on; the list follows the
// log, whichever program ran, and a double-click opens the alert's node in the tree.
#include "query/alerts.h"

#include <QDialog>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QTableWidget;
class QTimer;

namespace morvane::gui {

class TdlgAlerts : public QDialog {
    Q_OBJECT
public:
    // dataDir: where alerts.log is; open: makes the site's keyword the current node of the
    // tree (GBK names), false when there is none.
    TdlgAlerts(std::filesystem::path dataDir, std::function<bool(const std::string& site, const std::string& keyword)> open,
               QWidget* parent = nullptr);

    // The log read again when it changed since the last reading (always: read in any case).
    void Reload(bool always = false);
    // The alert of a row shown (its node opened in the tree).
    void OpenRow(int row);

    QTableWidget* tblAlerts = nullptr;
    QLabel* lblState = nullptr;
    // The alerts as listed, row by row.
    std::vector<AlertHit> Alerts;

private:
    std::filesystem::path m_dataDir;
    std::function<bool(const std::string&, const std::string&)> m_open;
    QTimer* m_watch = nullptr;
    uintmax_t m_size = static_cast<uintmax_t>(-1);
    std::filesystem::file_time_type m_time;
};

} // namespace morvane::gui
