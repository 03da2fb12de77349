#include "app/cli.h"
#include "platform/limits.h"
#include "platform/timezone.h"
#include "query/engine.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    int rc = 2;
    try {
        morvane::PinLocalTimeZone();
        // Every transfer holds a descriptor: a large run needs more than the usual soft limit.
        morvane::RaiseOpenFileLimit();
        rc = morvane::cli::Run(argc, argv);
    } catch (const std::exception& e) {
        // What a command did not catch (memory running out before it began) ends the
        // program with a message, not an abort.
        std::fflush(stdout);
        std::fprintf(stderr, "morvane-cli: %s\n", morvane::cli::SystemErrorText(e).c_str());
    }
    morvane::TransferEngine::ShutdownInstance();
    return rc;
}
