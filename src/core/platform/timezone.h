#pragma once

namespace morvane {

// Names the system's time zone file in TZ when TZ is unset, so that the C library does not
// look at that file again for every local time it converts (a long history file converts
// one stamp per line). To be called at start-up, before any other thread runs.
void PinLocalTimeZone();

} // namespace morvane
