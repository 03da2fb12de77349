#pragma once
// A minimal HTTP proxy on 127.0.0.1 for tests: it takes GETs with an absolute URI
// ("GET http://127.0.0.1:PORT/path HTTP/1.1"), checks Basic proxy credentials when it
// was given some, forwards only to 127.0.0.1 and relays the answer byte for byte.
//
// Its own answers: 407 (credentials missing or wrong, with Proxy-Authenticate),
// 400 (not an absolute http URI), 403 (a target other than 127.0.0.1),
// 502 (the target refused the connection).
#include "data/proxy.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace morvane::test {

struct ProxiedRequest {
    std::string requestLine; // as received, without CR LF
    std::string method;
    std::string target; // the absolute URI, bytes as received
    std::vector<std::pair<std::string, std::string>> headers;
    // What went back: the proxy's own status or the target's; 0 until it is known.
    int status = 0;

    bool Has(const std::string& header) const;
    // The first value of the header, "" without it (names ignore case).
    std::string Header(const std::string& header) const;
};

class TestProxy {
public:
    // Accepts any request, with or without credentials.
    TestProxy();
    // Requires "Proxy-Authorization: Basic base64(user:password)".
    TestProxy(std::string user, std::string password);
    ~TestProxy();
    TestProxy(const TestProxy&) = delete;
    TestProxy& operator=(const TestProxy&) = delete;

    int Port() const { return m_port; }
    // Active settings pointing at this proxy.
    ProxySettings Settings(std::string user = "", std::string password = "") const;

    // Every request from now on goes to this path (and query) of its target server in
    // place of its own: a proxy whose requests an engine answers otherwise. Empty: its own.
    void ForwardTo(std::string pathAndQuery);
    // Every request from now on reaches its target with this header line added
    // ("Name: value"), so that the target tells the proxies apart. Empty: none.
    void AddHeader(std::string line);

    std::vector<ProxiedRequest> Requests() const;
    size_t RequestCount() const;
    // The most recent request; std::logic_error when there was none.
    ProxiedRequest LastRequest() const;

private:
    void Start();
    void AcceptLoop();
    void Serve(int client);
    size_t Record(const ProxiedRequest& r);
    void SetStatus(size_t entry, int status);
    bool Stopping() const { return m_stopping.load(); }

    std::optional<std::pair<std::string, std::string>> m_credentials;
    int m_listen = -1;
    int m_port = -1;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;

    // Connections are served on detached threads; the destructor waits for the count to drop.
    std::mutex m_activeMutex;
    std::condition_variable m_activeCv;
    int m_active = 0;

    mutable std::mutex m_logMutex;
    std::vector<ProxiedRequest> m_log;
    std::string m_forwardTo;
    std::string m_addHeader;
};

} // namespace morvane::test
