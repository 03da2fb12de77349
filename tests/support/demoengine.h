#pragma once
// The built demo engine binary, started on a port of its own choosing (learnt from its
// first line of output) and stopped with SIGTERM.
#include <sys/types.h>

namespace morvane::test {

class DemoEngineProcess {
public:
    // Throws std::runtime_error when the engine does not start.
    DemoEngineProcess();
    ~DemoEngineProcess();
    DemoEngineProcess(const DemoEngineProcess&) = delete;
    DemoEngineProcess& operator=(const DemoEngineProcess&) = delete;

    int Port() const { return m_port; }

    // Sends SIGTERM and returns the exit status; -1 when it did not exit normally.
    int Stop();

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace morvane::test
