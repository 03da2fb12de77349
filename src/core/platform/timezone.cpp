/*
 * Fixes the process's time zone through its environment; a TZ already set, even an empty one,
 * stays in force.
 */
#include "platform/timezone.h"

#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace morvane {

void PinLocalTimeZone() {
    if (std::getenv("TZ") != nullptr)
        return;
    if (::access("/etc/localtime", R_OK) == 0) {
        ::setenv("TZ", ":/etc/localtime", 0);
        ::tzset();
    }
}

} // namespace morvane
