/*
 * Gives the fuzz targets a scratch directory, an input splitter, an abort for broken invariants
 * and a loopback HTTP server. The first call of Scratch creates the directory and redirects the
 * environment into it; later calls, those from WriteScratch included, reuse it. The server answers
 * on one thread of its own, which shares the page bodies with Serve under a mutex. Its destructor
 * wakes that thread through a pipe and joins it before the descriptors are closed.
 */
#include "fuzz_support.h"

#include "platform/timezone.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <system_error>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace morvane::fuzz {
namespace {

std::filesystem::path MakeScratch() {
    // /dev/shm keeps the many small writes of a run off the disk; scripts/fuzz.sh names a
    // directory of its own, so that what a crashed run leaves behind is cleared with it.
    std::error_code ec;
    std::filesystem::path base;
    if (const char* dir = std::getenv("MORVANE_FUZZ_SCRATCH"); dir && *dir)
        base = dir;
    else if (std::filesystem::is_directory("/dev/shm", ec))
        base = "/dev/shm";
    else
        base = std::filesystem::temp_directory_path();
    // mkdtemp replaces the six X in place, so the template has to be a writable string; afterwards
    // it holds the real path.
    std::string tmpl = (base / "morvane-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    std::filesystem::path dir(tmpl);
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    PinLocalTimeZone();
    return dir;
}

// Deletes the directory when static objects are destroyed at normal exit. abort skips that, so a
// failed run leaves its directory behind. The error_code overload keeps the destructor from
// throwing on a failed removal.
struct Remover {
    std::filesystem::path dir;
    ~Remover() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

} // namespace

const std::filesystem::path& Scratch() {
    // The braces construct the path straight into the static object. A temporary Remover would
    // delete the new directory when it was destroyed.
    static Remover scratch{MakeScratch()};
    return scratch.dir;
}

std::filesystem::path WriteScratch(std::string_view name, std::string_view bytes) {
    std::filesystem::path p = Scratch() / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write error such as a full disk shows in the stream state
    // tested next.
    out.close();
    if (!out) {
        std::perror(p.c_str());
        std::abort();
    }
    return p;
}

std::vector<std::string_view> SplitParts(std::string_view input, size_t n) {
    std::vector<std::string_view> parts;
    // Stops one part short of n, so the remainder goes in whole: a NUL b NUL c with n = 2 gives a
    // and b NUL c. The views point into the input's memory, which must outlive them.
    while (parts.size() + 1 < n) {
        size_t cut = input.find('\0');
        if (cut == std::string_view::npos)
            break;
        parts.push_back(input.substr(0, cut));
        input.remove_prefix(cut + 1);
    }
    parts.push_back(input);
    // Pads with empty views, so callers may index all n parts: a alone with n = 3 gives a and two
    // empty parts.
    parts.resize(n);
    return parts;
}

void Fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

struct PageServer::State {
    int listener = -1;
    int wake[2] = {-1, -1};
    std::thread thread;
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> bodies;
};

PageServer::PageServer() : m_state(new State) {
    m_state->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back for the
    // base address.
    if (m_state->listener < 0 || ::bind(m_state->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_state->listener, 16) != 0 ||
        ::getsockname(m_state->listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(m_state->wake, O_CLOEXEC) != 0) {
        std::perror("page server");
        std::abort();
    }
    m_base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    // Started last, since the thread uses the listener and the pipe at once.
    m_state->thread = std::thread([this] { Run(); });
}

PageServer::~PageServer() {
    char c = 'q';
    // One byte makes the pipe readable and so ends the poll, which has no timeout of its own.
    if (::write(m_state->wake[1], &c, 1) != 1)
        std::perror("page server");
    m_state->thread.join();
    ::close(m_state->listener);
    ::close(m_state->wake[0]);
    ::close(m_state->wake[1]);
    delete m_state;
}

void PageServer::Serve(std::vector<std::pair<std::string, std::string>> bodies) {
    std::lock_guard lock(m_state->mutex);
    m_state->bodies = std::move(bodies);
}

void PageServer::Run() {
    for (;;) {
        pollfd fds[2] = {{m_state->listener, POLLIN, 0}, {m_state->wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Tested before accept, so a shutdown goes ahead of a connection still waiting.
        if (fds[1].revents)
            return;
        const int fd = ::accept4(m_state->listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // A client that stalls ends its connection, not the server.
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // The request line and headers; the client sends no body.
        std::string request;
        char buf[4096];
        // Headers may arrive in several pieces, so reading goes on to the blank line, the peer's
        // close, an error or timeout, or about 1 MiB.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < (1u << 20)) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            request.append(buf, static_cast<size_t>(n));
        }
        // For "GET /s?q=1 HTTP/1.1" start is 3 and end is 6, which gives "/s". Without a space the
        // path stays empty.
        const size_t start = request.find(' ');
        const size_t end = start == std::string::npos ? start : request.find_first_of(" ?", start + 1);
        const std::string path = end == std::string::npos ? std::string() : request.substr(start + 1, end - start - 1);
        std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        {
            // Held only while the answer is copied together, so a slow client cannot hold up
            // Serve. If a path is listed twice, the first body is used.
            std::lock_guard lock(m_state->mutex);
            for (const auto& [p, body] : m_state->bodies)
                if (p == path) {
                    answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
                    break;
                }
        }
        // send may take only part of the answer, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return instead of a SIGPIPE that would end the process.
        for (size_t sent = 0; sent < answer.size();) {
            const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        // Until the client has closed its end, so that no reset can cut the answer short.
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        ::close(fd);
    }
}

} // namespace morvane::fuzz
