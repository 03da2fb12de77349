/*
 * Shows an error in a message box chosen by exception type: an EXMLError gets the parse record of
 * the document last given to SetDomDoc, or an empty record when there is none, and any other
 * exception its message alone.
 */
#include "gui/common/appevents.h"

#include "errors.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"
#include "xml/xmldocument.h"

namespace morvane::gui {
namespace {
const XmlDocument*& Doc() {
    static const XmlDocument* doc = nullptr;
    return doc;
}
} // namespace

// Only the pointer is kept, so the document must outlive its registration or be replaced by null
// first.
void AppEvents::SetDomDoc(const XmlDocument* doc) { Doc() = doc; }

void AppEvents::AppEventsException(const std::exception& e) {
    if (dynamic_cast<const EXMLError*>(&e)) {
        XmlParseError none;
        const XmlParseError& rec = Doc() ? Doc()->ParseError() : none;
        MessageBox::Show(nullptr, MessageBox::Kind::Error, Q(FormatXmlError(rec, e.what())), QMessageBox::Abort,
                         QMessageBox::Abort);
        return;
    }
    MessageBox::Show(nullptr, MessageBox::Kind::Error, Q(WithFullStop(e.what())), QMessageBox::Ok, QMessageBox::Ok);
}

} // namespace morvane::gui
