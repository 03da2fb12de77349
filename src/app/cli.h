#pragma once
#include <exception>
#include <string>

namespace morvane::cli {
int Run(int argc, char** argv);

// An exception that is not the core's, for the terminal: memory running out in words,
// anything else by its own text.
std::string SystemErrorText(const std::exception& e);
}
