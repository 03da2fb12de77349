#include "gui/mainwindow/statuspanel.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace morvane::gui {

namespace {

// Room between a panel's text and the next panel.
constexpr int kGap = 6;

// Whole pixels enough for the text as drawn: glyph advances are fractional, and a width
// rounded down would cut the last character.
int TextWidth(const QFont& font, const QString& text) {
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

} // namespace

StatusPanel::StatusPanel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QRect StatusPanel::TextRect() const {
    return contentsRect().adjusted(margin(), margin(), -margin() - kGap, -margin());
}

QSize StatusPanel::sizeHint() const {
    const QMargins m = contentsMargins();
    const int width = TextWidth(font(), text()) + m.left() + m.right() + 2 * margin() + kGap;
    return QSize(width, QLabel::sizeHint().height());
}

QSize StatusPanel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    const int shortest = TextWidth(font(), QStringLiteral("一二三四五六…")) + m.left() + m.right() +
                         2 * margin() + kGap;
    const QSize full = sizeHint();
    return QSize(std::min(full.width(), shortest), full.height());
}

QString StatusPanel::ShownText() const {
    // At grapheme boundaries: never half a character, never half a surrogate pair.
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, TextRect().width()));
}

void StatusPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, TextRect(), QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), ShownText(), foregroundRole());
}

bool StatusPanel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && ShownText() != text()) {
        const QString own = toolTip();
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                           own.isEmpty() ? text() : text() + QLatin1Char('\n') + own, this);
        return true;
    }
    return QLabel::event(event);
}

} // namespace morvane::gui
