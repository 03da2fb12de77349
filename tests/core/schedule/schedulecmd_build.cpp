// The schedule command belongs to morvane-cli, which is no library: its sources are built
// into this test as well.
#include "app/collectoptions.cpp"
#include "app/schedulecmd.cpp"
