#pragma once
// Starts morvane-bench-engine in a process of its own for a benchmark, and waits until it
// accepts. The engines end with the benchmark, however it ends. Returns its pid, or -1.
#include <csignal>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

inline pid_t StartBenchEngine(int port, int latencyMs, int pageBytes) {
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        const std::string p = std::to_string(port), l = std::to_string(latencyMs), b = std::to_string(pageBytes);
        ::execl(MORVANE_BENCH_ENGINE, MORVANE_BENCH_ENGINE, "--port", p.c_str(), "--latency", l.c_str(),
                "--page-bytes", b.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    char buf[64] = {0};
    // "listening PORT" once it accepts.
    const bool up = ::read(fds[0], buf, sizeof buf - 1) > 0 && std::strncmp(buf, "listening", 9) == 0;
    ::close(fds[0]);
    if (!up) {
        ::kill(pid, SIGKILL);
        return -1;
    }
    return pid;
}
