/*
 * Shows an address as an underlined link, blue until the desktop has accepted it and purple from
 * then on.
 */
#include "gui/dialogs/urllabel.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

namespace morvane::gui {

UrlLabel::UrlLabel(const QString& url, const QString& hint, QWidget* parent) : QLabel(url, parent) {
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    f.setUnderline(true);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    setToolTip(hint);
    // Plain text keeps Qt from reading an address as markup; Open() takes the same text back as
    // the URL.
    setTextFormat(Qt::PlainText);
    Paint();
}

void UrlLabel::Paint() {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, m_visited ? QColor(0x80, 0x00, 0x80) : QColor(Qt::blue));
    setPalette(p);
}

bool UrlLabel::Open() {
    if (!QDesktopServices::openUrl(QUrl(text())))
        return false;
    m_visited = true;
    Paint();
    return true;
}

void UrlLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // Letting go outside the label cancels the click, as with a button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Open();
}

} // namespace morvane::gui
