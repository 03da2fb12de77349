/*
 * Shows message boxes, or answers them from a queue or a standing switch and logs what they would
 * have said. A queued answer goes before the switch, and each is used once. Boxes really shown are
 * not logged.
 */
#include "gui/common/messagebox.h"

#include <QApplication>

namespace morvane::gui {

std::deque<QMessageBox::StandardButton>& MessageBox::queue() {
    static std::deque<QMessageBox::StandardButton> q;
    return q;
}

std::vector<MessageBox::Shown>& MessageBox::log() {
    static std::vector<Shown> l;
    return l;
}

bool& MessageBox::answerAll() {
    static bool on = false;
    return on;
}

void MessageBox::setNextAnswer(QMessageBox::StandardButton answer) { queue().push_back(answer); }
void MessageBox::setAnswerAll(bool on) { answerAll() = on; }
// This is the live log, not a copy: clearShown empties it, and a later Show may move its elements.
const std::vector<MessageBox::Shown>& MessageBox::shown() { return log(); }
void MessageBox::clearShown() { log().clear(); }

QMessageBox::StandardButton MessageBox::Show(QWidget* parent, Kind kind, const QString& text,
                                             QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton, const QString& title) {
    const QString caption = title.isEmpty() ? AppTitle() : title;
    if (!queue().empty() || answerAll()) {
        log().push_back({kind, caption, text, buttons});
        // The queued answer is returned as it is, even if the box has no such button.
        if (!queue().empty()) {
            auto answer = queue().front();
            queue().pop_front();
            return answer;
        }
        // Without a default, the first button present in this order wins: Yes|No gives Yes, and
        // Retry|Cancel gives Cancel. A box with none of the five gives NoButton.
        if (defaultButton != QMessageBox::NoButton)
            return defaultButton;
        for (auto b : {QMessageBox::Ok, QMessageBox::Abort, QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel})
            if (buttons & b)
                return b;
        return QMessageBox::NoButton;
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (kind) {
    case Kind::Error: icon = QMessageBox::Critical; break;
    case Kind::Information: icon = QMessageBox::Information; break;
    case Kind::Warning: icon = QMessageBox::Warning; break;
    case Kind::Confirmation: icon = QMessageBox::Question; break;
    }
    QMessageBox box(icon, caption, text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace morvane::gui
