// The child process that reads an Access database for morvane and morvane-cli, so that
// a file that crashes or exhausts the database library takes only this process down.
#include "import/isolated.h"

int main(int argc, char** argv) { return morvane::AccessReaderMain(argc, argv); }
