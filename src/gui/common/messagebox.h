#pragma once
// Every message box of the program goes through here, so tests can answer it in advance
// and read what it said.
#include <QMessageBox>
#include <QString>
#include <deque>
#include <vector>

namespace morvane::gui {

// The application title: message boxes carry it.
inline QString AppTitle() { return QStringLiteral("Morvane       "); }

class MessageBox {
public:
    enum class Kind { Error, Information, Warning, Confirmation };

    struct Shown {
        Kind kind;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
    };

    // Shows a modal box and returns the button chosen. With an answer queued by
    // setNextAnswer, nothing is shown: the box is recorded and the answer returned.
    static QMessageBox::StandardButton Show(QWidget* parent, Kind kind, const QString& text,
                                            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                                            const QString& title = QString());

    static void setNextAnswer(QMessageBox::StandardButton answer);
    // Tests: answer every box with its default button (or its only one) instead of showing it.
    static void setAnswerAll(bool on);
    static const std::vector<Shown>& shown();
    static void clearShown();

private:
    static std::deque<QMessageBox::StandardButton>& queue();
    static std::vector<Shown>& log();
    static bool& answerAll();
};

} // namespace morvane::gui
