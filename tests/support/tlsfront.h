#pragma once
// HTTPS in front of a plain-HTTP server on 127.0.0.1 (a TestServer, the bench engines):
// a real TLS server, nginx, run by the object in a directory of its own with its own
// configuration, pid file and logs, proxying every request to the backend with its
// target byte for byte. Its certificate is signed by a test CA and names IP:127.0.0.1
// only, so "https://localhost:PORT/" fails verification by host name. The access log
// tells the client's connections apart and records each request's protocol and raw
// target.
#include "support/tempdir.h"

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::test {

// A test CA (self-signed, CA:TRUE) and a server certificate for IP:127.0.0.1 signed by
// it, P-256 keys, made with the openssl command line once per process and kept until
// it ends. std::runtime_error, with openssl's output, when they cannot be made.
struct TestCertificates {
    std::filesystem::path caFile;   // the CA's certificate (PEM): what a client trusts
    std::filesystem::path certFile; // the server's certificate (PEM)
    std::filesystem::path keyFile;  // its private key (PEM)
};
const TestCertificates& SharedTestCertificates();

struct TlsFrontOptions {
    bool http2 = true;          // offer h2 by ALPN beside HTTP/1.1
    int keepaliveTimeoutS = 75; // an idle client connection is closed after this (0: after each request)
    int keepaliveRequests = 1000; // requests on one client connection (h2: streams) before it is closed
    int workerProcesses = 1;
    int workerConnections = 4096; // client and backend connections of one worker
    int workerOpenFiles = 8192;   // the workers' own open-file limit
    int startTimeoutMs = 10000;
};

struct FrontRequest {
    long long connection = 0; // the front's serial number of the client connection
    std::string protocol;     // "HTTP/1.1", "HTTP/2.0"
    int status = 0;           // as sent to the client
    double endedAt = 0;       // when the front finished it: seconds since the epoch, to the millisecond
    std::string target;       // the request target, bytes as received
};

class TlsFront {
public:
    // Starts the front and returns once it answers. std::runtime_error, naming what the
    // front's error log says, when it does not start within options.startTimeoutMs.
    explicit TlsFront(int backendPort, TlsFrontOptions options = {});
    // Stops the front and waits for it.
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    int Port() const { return m_port; }
    // "https://127.0.0.1:PORT" + path; path is used as given (raw bytes included).
    std::string Url(std::string_view path) const;
    // The CA that signed the front's certificate (PEM).
    const std::filesystem::path& CaFile() const { return m_certs.caFile; }

    // Every request the front has finished, in the order it finished them. A request's
    // line is written just after its last byte went out, so this waits (up to two
    // seconds) until every request the front has begun is in the log.
    std::vector<FrontRequest> Requests() const;
    // The client connections seen in Requests(), each counted once.
    size_t Connections() const;
    // Client connections open at the front now: in a handshake, in a request or idle.
    // -1 when the front does not answer.
    long ActiveConnections() const;

    const std::filesystem::path& Directory() const { return m_dir.path(); }
    std::string ErrorLog() const;

private:
    struct Status {
        long active = -1;
        long long requests = -1; // every request begun, the status page's own included
    };
    Status ReadStatus() const;
    bool Start();
    void Stop();

    TlsFrontOptions m_options;
    TestCertificates m_certs;
    TempDir m_dir;
    int m_backendPort = 0;
    int m_port = 0;
    int m_statusPort = 0;
    pid_t m_pid = -1;

    mutable std::mutex m_statusMutex;
    mutable long long m_statusRequests = 0; // status pages asked for, never logged
};

} // namespace morvane::test
