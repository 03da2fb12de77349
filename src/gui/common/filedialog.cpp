/*
 * Opens the system file dialogs, or hands out queued names instead. Open and save draw on one
 * shared queue, first in, first out, so names must be queued in the order the dialogs will be
 * asked for.
 */
#include "gui/common/filedialog.h"

#include <QFileDialog>

namespace morvane::gui {

std::deque<QString>& FileDialog::queue() {
    // Created on the first call and kept between dialogs.
    static std::deque<QString> q;
    return q;
}

void FileDialog::setNextFileName(const QString& name) { queue().push_back(name); }

QString FileDialog::getOpenFileName(QWidget* parent, const QString& caption, const QString& filter) {
    if (!queue().empty()) {
        QString name = queue().front();
        queue().pop_front();
        return name;
    }
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

QString FileDialog::getSaveFileName(QWidget* parent, const QString& caption, const QString& fileName,
                                    const QString& filter) {
    if (!queue().empty()) {
        QString name = queue().front();
        queue().pop_front();
        return name;
    }
    return QFileDialog::getSaveFileName(parent, caption, fileName, filter);
}

} // namespace morvane::gui
