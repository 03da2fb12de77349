#pragma once
// The wizard's embedded browser: navigate, a signal after each completed navigation, and
// what the wizard reads of the document shown (its URL, character set and selection).
#include <QWebEngineView>

#include <functional>
#include <string>

namespace morvane::gui {

class WizardBrowser : public QWebEngineView {
    Q_OBJECT
public:
    explicit WizardBrowser(QWidget* parent = nullptr);

    void Navigate(const std::string& url);
    // The document's URL fully encoded (percent-escapes kept), as GBK text.
    std::string DocumentUrl() const;
    // The label the page's meta tag declares, else the browser's own name for the page's
    // encoding, as the engine stores it (EngineCharset: upper-cased, "GBK", the browser's
    // name for gb2312, and the other GBK labels as "GB2312"). Read after each navigation;
    // empty before the first one.
    const std::string& Charset() const { return m_charset; }
    // The HTML of the current selection, as GBK text, handed to done (asynchronously).
    void SelectionHtml(std::function<void(const std::string&)> done);
    // Runs script on the page (tests select text with it); done gets nothing back.
    void RunScript(const QString& script, std::function<void()> done = {});
    bool IsBusy() const { return m_loading; }

signals:
    void NavigateComplete();

private:
    std::string m_charset;
    bool m_loading = false;
};

} // namespace morvane::gui
