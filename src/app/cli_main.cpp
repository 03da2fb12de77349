#include "app/cli.h"

int main(int argc, char** argv) { return morvane::cli::Run(argc, argv); }
