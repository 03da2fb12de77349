#include "app/cli.h"
#include "platform/limits.h"
#include "platform/timezone.h"
#include "query/engine.h"

int main(int argc, char** argv) {
    morvane::PinLocalTimeZone();
    // Every transfer holds a descriptor: a large run needs more than the usual soft limit.
    morvane::RaiseOpenFileLimit();
    int rc = morvane::cli::Run(argc, argv);
    morvane::TransferEngine::ShutdownInstance();
    return rc;
}
