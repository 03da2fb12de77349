#pragma once
// The program's file dialogs, with a seam for tests: a queued name is returned instead
// of showing the dialog (an empty name stands for a cancelled dialog).
#include <QString>
#include <QWidget>
#include <deque>

namespace morvane::gui {

class FileDialog {
public:
    static QString getOpenFileName(QWidget* parent, const QString& caption, const QString& filter);
    // fileName is the name proposed; the dialog asks before an existing file is replaced.
    static QString getSaveFileName(QWidget* parent, const QString& caption, const QString& fileName,
                                   const QString& filter);
    static void setNextFileName(const QString& name);

private:
    static std::deque<QString>& queue();
};

} // namespace morvane::gui
