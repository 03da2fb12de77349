// The schedule command belongs to morvane-cli, which is no library: its source is built
// into this test as well.
#include "app/schedulecmd.cpp"
