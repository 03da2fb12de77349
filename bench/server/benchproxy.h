#pragma once
// A small forwarding HTTP proxy on 127.0.0.1 for the collection benchmark's pool, in the
// benchmark's process: it takes GETs with an absolute URI ("GET http://127.0.0.1:PORT/path
// HTTP/1.1"), keeps its client's connection and one to the bench engine for as long as
// the client keeps it, as the proxies users rent do, and relays each answer by its
// Content-Length. One thread a client connection.
//
// It counts, for each engine (the first segment of the path: "/gb", "/utf8"), the requests
// it forwarded and the most it had in flight at once, counted from the request's head
// received to the answer's last byte sent, inside the client's own transfer, so that it
// never counts more in flight than the client had.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

class BenchProxy {
public:
    struct EngineFigures {
        size_t requests = 0;
        int peakInFlight = 0;
    };

    BenchProxy() {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listen, SOMAXCONN) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            if (m_listen >= 0)
                ::close(m_listen);
            throw std::runtime_error("bench proxy: cannot listen on 127.0.0.1");
        }
        m_port = ntohs(addr.sin_port);
        m_accept = std::thread([this] { AcceptLoop(); });
    }
    ~BenchProxy() {
        m_stop = true;
        m_accept.join();
        std::vector<std::thread> clients;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            clients.swap(m_clients);
        }
        for (auto& t : clients)
            t.join();
        ::close(m_listen);
    }
    BenchProxy(const BenchProxy&) = delete;
    BenchProxy& operator=(const BenchProxy&) = delete;

    int Port() const { return m_port; }
    size_t Connections() const { return m_connections.load(); }
    // Requests the proxy could not forward or relay whole (a head it could not read, the
    // engine unreachable, an answer cut short).
    size_t Failures() const { return m_failures.load(); }
    std::map<std::string, EngineFigures> Engines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::map<std::string, EngineFigures> out;
        for (const auto& [engine, f] : m_engines)
            out[engine] = {f.requests, f.peak};
        return out;
    }

private:
    struct Counts {
        size_t requests = 0;
        int inFlight = 0;
        int peak = 0;
    };
    static constexpr int kSliceMs = 50;

    void AcceptLoop() {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, kSliceMs) <= 0)
                continue;
            int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            ++m_connections;
            NoDelay(client);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_clients.emplace_back([this, client] {
                Serve(client);
                ::close(client);
            });
        }
    }

    // Reads into buf until it holds "\r\n\r\n"; false at the end of the connection or a stop.
    bool ReadHead(int fd, std::string& buf) {
        char chunk[16384];
        while (buf.find("\r\n\r\n") == std::string::npos) {
            if (m_stop || buf.size() > 64 * 1024)
                return false;
            pollfd p{fd, POLLIN, 0};
            int ready = ::poll(&p, 1, kSliceMs);
            if (ready < 0)
                return false;
            if (ready == 0)
                continue;
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buf.append(chunk, static_cast<size_t>(n));
        }
        return true;
    }
    static bool SendAll(int fd, const char* data, size_t size) {
        while (size > 0) {
            ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    static bool HeaderIs(const std::string& line, const char* name) {
        const size_t len = std::char_traits<char>::length(name);
        return line.size() > len && ::strncasecmp(line.c_str(), name, len) == 0 && line[len] == ':';
    }
    // An answer relayed in pieces goes at once, not after the last piece's acknowledgement.
    static void NoDelay(int fd) {
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    static int ConnectTo(int port) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            NoDelay(fd);
            return fd;
        }
        if (fd >= 0)
            ::close(fd);
        return -1;
    }

    void Serve(int client) {
        int upstream = -1, upstreamPort = 0;
        std::string in, answer;
        while (!m_stop) {
            if (!ReadHead(client, in))
                break;
            const size_t headEnd = in.find("\r\n\r\n");
            const std::string head = in.substr(0, headEnd);
            in.erase(0, headEnd + 4);
            // "GET http://127.0.0.1:PORT/path HTTP/1.1"
            const size_t sp1 = head.find(' '), eol = head.find("\r\n");
            const size_t sp2 = head.rfind(' ', eol);
            const std::string target = sp1 == std::string::npos || sp2 <= sp1 ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
            const std::string scheme = "http://127.0.0.1:";
            if (target.compare(0, scheme.size(), scheme) != 0) {
                ++m_failures;
                break;
            }
            const size_t pathStart = target.find('/', scheme.size());
            const int port = std::atoi(target.c_str() + scheme.size());
            const std::string path = pathStart == std::string::npos ? "/" : target.substr(pathStart);
            const std::string engine = path.substr(0, path.find('/', 1));
            std::string forward = head.substr(0, sp1) + " " + path + head.substr(sp2, eol - sp2) + "\r\n";
            for (size_t pos = eol + 2; pos < head.size();) {
                size_t next = head.find("\r\n", pos);
                if (next == std::string::npos)
                    next = head.size();
                const std::string line = head.substr(pos, next - pos);
                if (!HeaderIs(line, "Proxy-Connection") && !HeaderIs(line, "Proxy-Authorization"))
                    forward += line + "\r\n";
                pos = next + 2;
            }
            forward += "\r\n";

            Enter(engine);
            bool whole = false, keep = true;
            if (upstream >= 0 && upstreamPort != port) {
                ::close(upstream);
                upstream = -1;
            }
            if (upstream < 0) {
                upstream = ConnectTo(port);
                upstreamPort = port;
            }
            answer.clear();
            if (upstream >= 0 && SendAll(upstream, forward.data(), forward.size()) && ReadHead(upstream, answer)) {
                // The bench engine always gives Content-Length; without one the answer ends
                // with the connection.
                const size_t end = answer.find("\r\n\r\n") + 4;
                long long length = -1;
                for (size_t pos = answer.find("\r\n") + 2; pos < end - 2;) {
                    const size_t next = answer.find("\r\n", pos);
                    const std::string line = answer.substr(pos, next - pos);
                    if (HeaderIs(line, "Content-Length"))
                        length = std::atoll(line.c_str() + 15);
                    if (HeaderIs(line, "Connection") && line.find("close") != std::string::npos)
                        keep = false;
                    pos = next + 2;
                }
                if (length < 0)
                    keep = false;
                whole = Relay(upstream, client, answer, end, length);
            }
            Leave(engine);
            if (!whole) {
                ++m_failures;
                break;
            }
            if (!keep)
                break;
        }
        if (upstream >= 0)
            ::close(upstream);
    }

    // Sends the answer's head and body (length bytes, or to the end of the connection when
    // length < 0) from upstream to the client; true when all of it went.
    bool Relay(int upstream, int client, const std::string& start, size_t headEnd, long long length) {
        const size_t first = length < 0 ? start.size() : std::min(start.size(), headEnd + static_cast<size_t>(length));
        if (!SendAll(client, start.data(), first))
            return false;
        long long left = length < 0 ? -1 : length - static_cast<long long>(first - headEnd);
        char chunk[65536];
        while (left != 0 && !m_stop) {
            pollfd p{upstream, POLLIN, 0};
            int ready = ::poll(&p, 1, kSliceMs);
            if (ready < 0)
                return false;
            if (ready == 0)
                continue;
            const size_t want = left < 0 ? sizeof chunk : std::min(sizeof chunk, static_cast<size_t>(left));
            ssize_t n = ::recv(upstream, chunk, want, 0);
            if (n <= 0)
                return left < 0;
            if (!SendAll(client, chunk, static_cast<size_t>(n)))
                return false;
            if (left > 0)
                left -= n;
        }
        return left == 0;
    }

    void Enter(const std::string& engine) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Counts& c = m_engines[engine];
        ++c.requests;
        c.peak = std::max(c.peak, ++c.inFlight);
    }
    void Leave(const std::string& engine) {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_engines[engine].inFlight;
    }

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_connections{0};
    std::atomic<size_t> m_failures{0};
    std::thread m_accept;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_clients;
    std::map<std::string, Counts> m_engines;
};
