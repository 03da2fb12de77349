/*
 * Forks the engine with its standard output on a pipe and reads the port from its first line.
 * m_pid holds the child until Stop() has signalled and reaped it, which the destructor does if no
 * one has before.
 */
#include "support/demoengine.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace morvane::test {

DemoEngineProcess::DemoEngineProcess() {
    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    m_pid = ::fork();
    if (m_pid == 0) {
        // A test that dies (a sanitizer's abort) takes the engine with it: left running, it
        // would hold the test's output open and ctest would wait on it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(MORVANE_DEMO_ENGINE, "morvane-demo-engine", "--port", "0", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The line may come in pieces, and the short poll lets the deadline be noticed while the
    // engine is silent.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[256];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        // End of file means the child has gone, for instance after a failed exec; the prefix check
        // then throws.
        if (n <= 0)
            break;
        line.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    const std::string prefix = "morvane-demo-engine listening on 127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) {
        // The destructor does not run when a constructor throws, so the child is reaped here.
        Stop();
        throw std::runtime_error("demo engine did not start: " + line);
    }
    m_port = std::stoi(line.substr(prefix.size()));
}

DemoEngineProcess::~DemoEngineProcess() {
    if (m_pid > 0)
        Stop();
}

int DemoEngineProcess::Stop() {
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    // Keeps the destructor from stopping it again.
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace morvane::test
