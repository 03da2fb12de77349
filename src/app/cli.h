#pragma once

namespace morvane::cli {
int Run(int argc, char** argv);
}
