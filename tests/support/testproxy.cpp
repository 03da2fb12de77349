/*
 * Implements a small threaded HTTP proxy. An accept thread polls the listening socket and hands
 * each connection to a detached thread, which reads one request head, logs it, then answers it
 * itself or relays it to a loopback target. The log, the path override and the added header share
 * one mutex; the count of live connections has another. Waits for incoming data are cut into short
 * polls so that the stop flag is noticed, and the destructor returns only after the last
 * connection thread has let go of the object.
 */
#include "support/testproxy.h"

#include "support/testserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <strings.h>

namespace morvane::test {
namespace {

// The longest single poll in milliseconds, and so roughly how late a waiting loop notices the stop
// flag.
constexpr int kSliceMs = 50;
// Tested before each read, so a head can still grow by one 8192-byte buffer past this and be
// accepted if its end lies in that buffer.
constexpr size_t kMaxHead = 64 * 1024;

// Three bytes become four characters of 6 bits each, and a tail of one or two bytes is padded to
// four. For example "a:b" is 0x613A62, which splits into 24, 19, 41 and 34 and gives "YTpi".
std::string Base64(const std::string& in) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for an input shorter than two
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
        // The casts keep bytes above 0x7F from being sign-extended over their neighbours' bits.
        unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                     static_cast<unsigned char>(in[i + 2]);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
        out += abc[v & 63];
    }
    if (i + 1 == in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

bool SameName(const std::string& a, const std::string& b) {
    // strncasecmp looks at a.size() characters only, so without the length test a name would also
    // match a longer one that begins with it.
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

bool SendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the peer into an error return; a SIGPIPE would end the whole test process.
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// extraHeaders is inserted as it is, so each line in it must bring its own CR LF.
std::string Answer(int status, const char* reason, const std::string& extraHeaders = "") {
    std::string body = std::to_string(status) + " " + reason + "\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extraHeaders +
           "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

} // namespace

bool ProxiedRequest::Has(const std::string& header) const {
    for (const auto& [name, value] : headers)
        if (SameName(name, header))
            return true;
    return false;
}

std::string ProxiedRequest::Header(const std::string& header) const {
    for (const auto& [name, value] : headers)
        if (SameName(name, header))
            return value;
    return {};
}

TestProxy::TestProxy() { Start(); }

// The optional is set even when both strings are empty, so this constructor makes the proxy demand
// credentials in any case.
TestProxy::TestProxy(std::string user, std::string password)
    : m_credentials(std::make_pair(std::move(user), std::move(password))) {
    Start();
}

void TestProxy::Start() {
    // A relayed request holds two sockets here, one to the client and one to the target.
    RaiseOpenFileLimit();
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        throw std::runtime_error("test proxy: no socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back into addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    // On failure the socket is closed here, because the destructor does not run for an object
    // whose constructor throws.
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, SOMAXCONN) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(m_listen);
        throw std::runtime_error("test proxy: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(addr.sin_port);
    // Started last, as the thread uses m_listen at once. Running from the constructor's body also
    // means that the mutexes declared after the thread already exist.
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

TestProxy::~TestProxy() {
    // The order matters: joining the accept thread first ensures that no new connection can raise
    // m_active while the count is awaited.
    m_stopping = true;
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    ::close(m_listen);
    std::unique_lock<std::mutex> lock(m_activeMutex);
    m_activeCv.wait(lock, [this] { return m_active == 0; });
}

ProxySettings TestProxy::Settings(std::string user, std::string password) const {
    ProxySettings s;
    s.Server = "127.0.0.1";
    s.Port = m_port;
    s.User = std::move(user);
    s.Password = std::move(password);
    s.Active = true;
    return s;
}

void TestProxy::AcceptLoop() {
    while (!Stopping()) {
        pollfd p{m_listen, POLLIN, 0};
        // A timeout and an error both go round again, which tests the stop flag.
        if (::poll(&p, 1, kSliceMs) <= 0)
            continue;
        int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        {
            // Counted before the thread starts; if the thread counted itself, the destructor could
            // see 0 while one was still on its way.
            std::lock_guard<std::mutex> lock(m_activeMutex);
            ++m_active;
        }
        std::thread([this, client] {
            // The descriptor belongs to this lambda, which closes it whichever way Serve returns.
            Serve(client);
            ::close(client);
            std::lock_guard<std::mutex> lock(m_activeMutex);
            --m_active;
            // Notified under the lock: once the destructor sees 0, nothing here touches the object.
            m_activeCv.notify_all();
        }).detach();
    }
}

void TestProxy::Serve(int client) {
    std::string head;
    // The limit covers the whole head, however many pieces it comes in. A client that exceeds it
    // is dropped with no answer and no log entry.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buf[8192];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (Stopping() || head.size() > kMaxHead || std::chrono::steady_clock::now() > deadline)
            return;
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, kSliceMs) <= 0)
            continue;
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        head.append(buf, static_cast<size_t>(n));
    }
    // Drops the blank line and whatever follows it, so a request body is not forwarded.
    head.resize(head.find("\r\n\r\n"));

    ProxiedRequest r;
    size_t eol = head.find("\r\n");
    r.requestLine = head.substr(0, eol);
    // pos stands on the CR LF that ends the previous line. The last header has none after it, so
    // next becomes npos and the loop ends once that line is stored.
    for (size_t pos = eol; pos != std::string::npos && pos < head.size();) {
        size_t start = pos + 2;
        size_t next = head.find("\r\n", start);
        std::string line = head.substr(start, next == std::string::npos ? std::string::npos : next - start);
        size_t colon = line.find(':');
        if (colon != std::string::npos)
            r.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
        pos = next;
    }
    // Cutting at the first and last space keeps stray spaces inside the target visible to the
    // test. With fewer than two spaces method and target stay empty, and the scheme check refuses
    // the request.
    size_t sp1 = r.requestLine.find(' ');
    size_t sp2 = r.requestLine.rfind(' ');
    if (sp1 != std::string::npos && sp2 > sp1) {
        r.method = r.requestLine.substr(0, sp1);
        r.target = r.requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    }

    // Logged before anything is answered, so a test that got its answer finds the request.
    const size_t entry = Record(r);

    auto reply = [&](int status, const char* reason, const std::string& extra = "") {
        // Stored before sending, so the status is in the log by the time the client has its
        // answer.
        SetStatus(entry, status);
        SendAll(client, Answer(status, reason, extra));
    };

    if (m_credentials) {
        std::string expected = "Basic " + Base64(m_credentials->first + ":" + m_credentials->second);
        // The whole value is compared, case included. A missing header gives an empty string,
        // which cannot equal the expected one.
        if (r.Header("Proxy-Authorization") != expected)
            return reply(407, "Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"test\"\r\n");
    }

    const std::string scheme = "http://";
    if (r.target.compare(0, scheme.size(), scheme) != 0)
        return reply(400, "Bad Request");
    size_t pathStart = r.target.find_first_of("/?", scheme.size());
    std::string authority = r.target.substr(scheme.size(), pathStart - scheme.size());
    std::string path = pathStart == std::string::npos ? "/" : r.target.substr(pathStart);
    if (path[0] == '?')
        path = "/" + path;
    std::string addHeader;
    {
        // Both settings are read together under the lock, so a later change does not affect a
        // request that has passed this point.
        std::lock_guard<std::mutex> lock(m_logMutex);
        if (!m_forwardTo.empty())
            path = m_forwardTo;
        addHeader = m_addHeader;
    }
    std::string host = authority;
    int port = 80;
    if (size_t colon = authority.rfind(':'); colon != std::string::npos) {
        host = authority.substr(0, colon);
        try {
            port = std::stoi(authority.substr(colon + 1));
        } catch (const std::exception&) {
            return reply(400, "Bad Request");
        }
    }
    // Tests never leave the machine.
    if (host != "127.0.0.1")
        return reply(403, "Forbidden");

    int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The host has been checked by now, so the address is a constant and no name is looked up.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (upstream >= 0)
            ::close(upstream);
        return reply(502, "Bad Gateway");
    }

    std::string forward = r.method + " " + path + " HTTP/1.1\r\n";
    for (const auto& [name, value] : r.headers) {
        // These headers concern only the link between client and proxy, and the target must not
        // see the proxy's credentials.
        if (SameName(name, "Proxy-Authorization") || SameName(name, "Proxy-Connection") ||
            SameName(name, "Connection") || SameName(name, "Keep-Alive"))
            continue;
        forward += name + ": " + value + "\r\n";
    }
    if (!addHeader.empty())
        forward += addHeader + "\r\n";
    // Makes the target close after its answer. The relay loop depends on that, since it reads no
    // Content-Length and takes the close as the end.
    forward += "Connection: close\r\n\r\n";

    std::string firstLine;
    if (SendAll(upstream, forward)) {
        // There is no time limit: a silent target holds the connection until it closes or the
        // proxy stops.
        while (!Stopping()) {
            pollfd p{upstream, POLLIN, 0};
            int ready = ::poll(&p, 1, kSliceMs);
            if (ready < 0)
                break;
            if (ready == 0)
                continue;
            ssize_t n = ::recv(upstream, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            // The status line may arrive in pieces, so its start is gathered until three
            // characters follow the first space: in "HTTP/1.1 200" the space is at 8 and 12
            // characters are enough. The status is stored before the piece is passed on.
            if (firstLine.find("\r\n") == std::string::npos && firstLine.size() < 256) {
                firstLine.append(buf, static_cast<size_t>(n));
                // "HTTP/1.1 200 OK": the status follows the first space.
                if (size_t sp = firstLine.find(' '); sp != std::string::npos && firstLine.size() >= sp + 4)
                    SetStatus(entry, std::atoi(firstLine.c_str() + sp + 1));
            }
            if (!SendAll(client, std::string(buf, static_cast<size_t>(n))))
                break;
        }
    }
    ::close(upstream);
}

void TestProxy::ForwardTo(std::string pathAndQuery) {
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_forwardTo = std::move(pathAndQuery);
}

void TestProxy::AddHeader(std::string line) {
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_addHeader = std::move(line);
}

// The index stays valid because entries are only appended; a reference would not survive the
// vector growing.
size_t TestProxy::Record(const ProxiedRequest& r) {
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_log.push_back(r);
    return m_log.size() - 1;
}

void TestProxy::SetStatus(size_t entry, int status) {
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_log[entry].status = status;
}

std::vector<ProxiedRequest> TestProxy::Requests() const {
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_log;
}

size_t TestProxy::RequestCount() const {
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_log.size();
}

ProxiedRequest TestProxy::LastRequest() const {
    std::lock_guard<std::mutex> lock(m_logMutex);
    if (m_log.empty())
        throw std::logic_error("test proxy: no request received");
    // The latest by the time its head was complete; its status may still be 0 while the answer is
    // under way.
    return m_log.back();
}

} // namespace morvane::test
