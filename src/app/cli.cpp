#include "app/cli.h"

namespace morvane::cli {
int Run(int, char**) { return 0; }
}
