#pragma once
// The proxy settings of the run: one object for the whole program, filled at start-up
// and by the proxy dialog, read by every fetch.
namespace morvane {
class TProxy;
}

namespace morvane::gui {

TProxy& AppProxy();

} // namespace morvane::gui
