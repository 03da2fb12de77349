#pragma once
// The one place where an error that no command caught is shown: XML load failures with
// the parse record of the main document, everything else in the standard error box.
#include <exception>
#include <functional>

namespace morvane {
class XmlDocument;
}

namespace morvane::gui {

class AppEvents {
public:
    // The document whose parse record explains an XML load failure (the main window's).
    static void SetDomDoc(const XmlDocument* doc);
    static void AppEventsException(const std::exception& e);
};

// Runs a handler and passes whatever it throws to AppEventsException, so no exception
// crosses the toolkit's frames.
inline void Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        AppEvents::AppEventsException(e);
    }
}

} // namespace morvane::gui
