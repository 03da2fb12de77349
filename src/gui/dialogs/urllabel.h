#pragma once
// A label showing an address that a click opens with the desktop's default handler.
#include <QLabel>

namespace morvane::gui {

class UrlLabel : public QLabel {
    Q_OBJECT
public:
    UrlLabel(const QString& url, const QString& hint, QWidget* parent = nullptr);

    // Hands the label's text to the desktop; once that succeeds the label shows it was visited.
    bool Open();
    bool Visited() const { return m_visited; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Paint();
    bool m_visited = false;
};

} // namespace morvane::gui
