#pragma once
// A status-bar panel as wide as its text. When the window is too narrow for it the text
// ends in "…" after a whole character, and hovering shows all of it.
#include <QLabel>

namespace morvane::gui {

class StatusPanel : public QLabel {
    Q_OBJECT
public:
    explicit StatusPanel(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    // A short text is never cut; a long one may shrink to a few characters.
    QSize minimumSizeHint() const override;
    // The text as drawn at the panel's present width.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRect TextRect() const;
};

} // namespace morvane::gui
