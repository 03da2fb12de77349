/*
 * Wraps a web view for callers that work in GBK text: it navigates to byte strings and hands back
 * the page's address, charset and selection. After each load a script asks the page for its
 * charset, and only its answer ends the busy state and announces the navigation. Script results
 * come back through callbacks, never as return values.
 */
#include "gui/wizard/browser.h"

#include "gui/common/gbk.h"
#include "wizard/builders.h"

#include <QWebEnginePage>

namespace morvane::gui {
namespace {

const char* kCharsetScript = R"JS(
(function () {
  var m = document.querySelector('meta[charset]');
  if (m && m.getAttribute('charset')) return m.getAttribute('charset');
  var metas = document.querySelectorAll('meta[http-equiv]');
  for (var i = 0; i < metas.length; ++i) {
    if (metas[i].getAttribute('http-equiv').toLowerCase() !== 'content-type') continue;
    var c = /charset\s*=\s*([^;\s"']+)/i.exec(metas[i].getAttribute('content') || '');
    if (c) return c[1];
  }
  return document.characterSet || '';
})()
)JS";

// The ranges are cloned into a detached div, so the page itself does not change; with no selection
// the result is an empty string.
const char* kSelectionScript = R"JS(
(function () {
  var s = window.getSelection();
  if (!s || s.rangeCount === 0) return '';
  var d = document.createElement('div');
  for (var i = 0; i < s.rangeCount; ++i) d.appendChild(s.getRangeAt(i).cloneContents());
  return d.innerHTML;
})()
)JS";

} // namespace

WizardBrowser::WizardBrowser(QWidget* parent) : QWebEngineView(parent) {
    connect(this, &QWebEngineView::loadStarted, this, [this] { m_loading = true; });
    // Charset() is set before NavigateComplete goes out, so slots can rely on it. The load's
    // success flag is ignored.
    connect(this, &QWebEngineView::loadFinished, this, [this](bool) {
        page()->runJavaScript(QString::fromUtf8(kCharsetScript), [this](const QVariant& v) {
            m_charset = EngineCharset(G(v.toString()));
            m_loading = false;
            emit NavigateComplete();
        });
    });
}

void WizardBrowser::Navigate(const std::string& url) {
    if (m_loading)
        stop();
    // The text is GBK: what is not ASCII goes as its bytes, percent-encoded, which is how
    // the engine's own pages would send it.
    static const char* hex = "0123456789ABCDEF";
    QByteArray encoded;
    for (char ch : url) {
        auto c = static_cast<unsigned char>(ch);
        // Byte 0xD7 gives hex[13] and hex[7], so "%D7". A '%' already in the address passes
        // unchanged, which keeps existing escapes from being encoded twice.
        if (c >= 0x80 || c <= 0x20) {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0xF];
        } else {
            encoded += ch;
        }
    }
    setUrl(QUrl::fromEncoded(encoded));
}

std::string WizardBrowser::DocumentUrl() const { return url().toEncoded().toStdString(); }

void WizardBrowser::SelectionHtml(std::function<void(const std::string&)> done) {
    page()->runJavaScript(QString::fromUtf8(kSelectionScript),
                          [done = std::move(done)](const QVariant& v) { done(G(v.toString())); });
}

void WizardBrowser::RunScript(const QString& script, std::function<void()> done) {
    page()->runJavaScript(script, [done = std::move(done)](const QVariant&) {
        if (done)
            done();
    });
}

} // namespace morvane::gui
