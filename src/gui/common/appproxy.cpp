/*
 * Builds the shared proxy settings on the first call to AppProxy.
 */
#include "gui/common/appproxy.h"

#include "data/proxy.h"

namespace morvane::gui {

TProxy& AppProxy() {
    static TProxy proxy;
    return proxy;
}

} // namespace morvane::gui
