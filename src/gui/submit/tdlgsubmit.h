#pragma once
// The submission browser: the catalogue's pages by category, opened in an embedded
// browser where the user fills in the engine's or directory's own form.
#include <QDialog>
#include <QIcon>
#include <QTableWidget>

class QComboBox;
class QPushButton;
class QSplitter;
class QWebEngineView;

namespace morvane::gui {

// A report-style list whose click is reported wherever it lands: a click beside the rows
// leaves none selected, as in a list view, so the handler can tell it from a click on one.
class TListView : public QTableWidget {
    Q_OBJECT
public:
    using QTableWidget::QTableWidget;

signals:
    void listClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class TdlgSubmit : public QDialog {
    Q_OBJECT
public:
    // Lists AppDir()/"submit.xml". entryIcon is the rows' image (a standard one when null).
    explicit TdlgSubmit(QWidget* parent = nullptr, const QIcon& entryIcon = QIcon());

    void FormCreate();
    void cbbTypeChange();
    void lvURLClick();

    // Whether wbSite is still loading a page.
    bool Busy() const { return m_loading; }

    QComboBox* cbbType = nullptr;
    TListView* lvURL = nullptr;
    QSplitter* Splitter1 = nullptr;
    QWebEngineView* wbSite = nullptr;
    QPushButton* BitBtn1 = nullptr;

private:
    QIcon m_entryIcon;
    bool m_loading = false;
};

} // namespace morvane::gui
