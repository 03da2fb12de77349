#include "app/cli.h"
#include "platform/timezone.h"

int main(int argc, char** argv) {
    morvane::PinLocalTimeZone();
    return morvane::cli::Run(argc, argv);
}
