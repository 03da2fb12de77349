#include "support/tlsfront.h"

#include "support/testserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace morvane::test {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// Runs a program to its end, its standard output and error into outFile; the exit
// status, or -1.
int RunProgram(const std::vector<std::string>& args, const fs::path& outFile) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Openssl(const std::vector<std::string>& args, const fs::path& dir) {
    std::vector<std::string> full{"openssl"};
    full.insert(full.end(), args.begin(), args.end());
    const fs::path out = dir / "openssl-output.txt";
    if (RunProgram(full, out) != 0)
        throw std::runtime_error("openssl " + args.front() + " failed: " + ReadAll(out));
}

std::string NginxBinary() {
    for (const char* p : {"/usr/sbin/nginx", "/usr/local/sbin/nginx"})
        if (::access(p, X_OK) == 0)
            return p;
    return "nginx";
}

// Connects to 127.0.0.1:port within timeoutMs; -1 when it cannot.
int ConnectLocal(int port, int timeoutMs) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (::poll(&p, 1, timeoutMs) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// One plain GET of "/" on 127.0.0.1:port, the whole answer; "" when it fails.
std::string PlainGet(int port, int timeoutMs) {
    int fd = ConnectLocal(port, timeoutMs);
    if (fd < 0)
        return {};
    const std::string req = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    std::string answer;
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) {
                answer.clear();
                break;
            }
            char buf[1024];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            answer.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

// "1234 HTTP/2.0 200 1798012345.678 /target" -> the entry; false for a line of another form.
bool ParseLogLine(const std::string& line, FrontRequest& r) {
    size_t a = line.find(' ');
    size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    size_t c = b == std::string::npos ? b : line.find(' ', b + 1);
    size_t d = c == std::string::npos ? c : line.find(' ', c + 1);
    if (d == std::string::npos)
        return false;
    try {
        r.connection = std::stoll(line.substr(0, a));
        r.status = std::stoi(line.substr(b + 1, c - b - 1));
        // "seconds.milliseconds", read without the locale's decimal point.
        const std::string msec = line.substr(c + 1, d - c - 1);
        const size_t dot = msec.find('.');
        r.endedAt = static_cast<double>(std::stoll(msec.substr(0, dot)));
        if (dot != std::string::npos)
            r.endedAt += static_cast<double>(std::stoll(msec.substr(dot + 1))) / 1000.0;
    } catch (const std::exception&) {
        return false;
    }
    r.protocol = line.substr(a + 1, b - a - 1);
    r.target = line.substr(d + 1);
    return true;
}

std::vector<FrontRequest> ReadAccessLog(const fs::path& file) {
    std::vector<FrontRequest> out;
    const std::string text = ReadAll(file);
    size_t pos = 0;
    // A line without its end is still being written: it is left for the next read.
    for (size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
        FrontRequest r;
        if (ParseLogLine(text.substr(pos, end - pos), r))
            out.push_back(std::move(r));
    }
    return out;
}

} // namespace

const TestCertificates& SharedTestCertificates() {
    // Kept for the whole process: every front of a test run trusts one CA.
    static std::unique_ptr<TempDir> dir;
    static TestCertificates certs;
    static std::once_flag once;
    std::call_once(once, [] {
        auto made = std::make_unique<TempDir>();
        const fs::path d = made->path();
        const std::string ca = (d / "ca.pem").string(), caKey = (d / "ca.key").string();
        const std::string leaf = (d / "server.pem").string(), leafKey = (d / "server.key").string();
        const std::string csr = (d / "server.csr").string();
        const fs::path ext = made->Write("server.ext", "basicConstraints=critical,CA:FALSE\n"
                                                       "keyUsage=critical,digitalSignature\n"
                                                       "extendedKeyUsage=serverAuth\n"
                                                       "subjectAltName=IP:127.0.0.1\n");
        Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", caKey,
                 "-out", ca, "-days", "3650", "-subj", "/CN=Morvane Test CA", "-addext",
                 "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                d);
        // The subject names a host no client asks for: only the IP address matches.
        Openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", leafKey, "-out",
                 csr, "-subj", "/CN=Morvane test server"},
                d);
        Openssl({"x509", "-req", "-in", csr, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out", leaf, "-days",
                 "3650", "-extfile", ext.string()},
                d);
        certs = {ca, leaf, leafKey};
        dir = std::move(made);
    });
    return certs;
}

TlsFront::TlsFront(int backendPort, TlsFrontOptions options)
    : m_options(options), m_certs(SharedTestCertificates()), m_backendPort(backendPort) {
    // A free port may be taken by someone else before the front binds it: then again.
    for (int attempt = 0; attempt < 5; ++attempt)
        if (Start())
            return;
    throw std::runtime_error("TLS front: no free port after 5 attempts; error log: " + ErrorLog());
}

TlsFront::~TlsFront() { Stop(); }

bool TlsFront::Start() {
    m_port = UnusedPort();
    m_statusPort = UnusedPort();
    const fs::path d = m_dir.path();
    for (const char* sub : {"body", "proxy", "fastcgi", "uwsgi", "scgi"})
        fs::create_directories(d / "temp" / sub);
    fs::remove(d / "error.log");
    fs::remove(d / "access.log");
    const std::string dir = d.string();
    const std::string listen = "127.0.0.1:" + std::to_string(m_port) + " ssl" + (m_options.http2 ? " http2" : "") +
                               (m_options.workerProcesses > 1 ? " reuseport" : "");
    std::ostringstream conf;
    conf << "daemon off;\n"
            "master_process on;\n"
         << "worker_processes " << m_options.workerProcesses << ";\n"
         << "worker_rlimit_nofile " << m_options.workerOpenFiles << ";\n"
         // As root the workers would run as nobody, who cannot write this directory.
         << (::geteuid() == 0 ? "user root;\n" : "") << "pid " << dir << "/nginx.pid;\n"
         << "error_log " << dir << "/error.log info;\n"
         << "events { worker_connections " << m_options.workerConnections << "; }\n"
         << "http {\n"
            // Unbuffered: each line is written as its request ends; bytes 0x80-0xFF as they came.
            "  log_format front escape=none '$connection $server_protocol $status $msec $request_uri';\n"
         << "  access_log " << dir << "/access.log front;\n"
         << "  client_body_temp_path " << dir << "/temp/body;\n"
         << "  proxy_temp_path " << dir << "/temp/proxy;\n"
         << "  fastcgi_temp_path " << dir << "/temp/fastcgi;\n"
         << "  uwsgi_temp_path " << dir << "/temp/uwsgi;\n"
         << "  scgi_temp_path " << dir << "/temp/scgi;\n"
         // Idle backend connections are dropped before a TestServer drops them (after 1 s).
         << "  upstream backend {\n"
            "    server 127.0.0.1:"
         << m_backendPort
         << ";\n"
            "    keepalive 512;\n"
            "    keepalive_timeout 500ms;\n"
            "  }\n"
            "  server {\n"
            "    listen "
         << listen << ";\n"
         << "    ssl_certificate " << m_certs.certFile.string() << ";\n"
         << "    ssl_certificate_key " << m_certs.keyFile.string() << ";\n"
         << "    keepalive_timeout " << m_options.keepaliveTimeoutS << "s;\n"
         << "    keepalive_requests " << m_options.keepaliveRequests << ";\n"
         << "    location / {\n"
            // Nothing after the address: the target goes to the backend as the client sent it.
            "      proxy_pass http://backend;\n"
            "      proxy_http_version 1.1;\n"
            "      proxy_set_header Connection \"\";\n"
            "      proxy_set_header Host $http_host;\n"
            "      proxy_redirect off;\n"
            // A page is held in memory, never in a temporary file; a stalled backend is the
            // client's time-out to meet, not the front's.
            "      proxy_buffer_size 16k;\n"
            "      proxy_buffers 8 16k;\n"
            "      proxy_busy_buffers_size 32k;\n"
            "      proxy_max_temp_file_size 0;\n"
            "      proxy_read_timeout 600s;\n"
            "      proxy_send_timeout 600s;\n"
            "    }\n"
            "  }\n"
            "  server {\n"
            "    listen 127.0.0.1:"
         << m_statusPort
         << ";\n"
            "    access_log off;\n"
            "    location / { stub_status; }\n"
            "  }\n"
            "}\n";
    const fs::path confFile = m_dir.Write("nginx.conf", conf.str());
    const std::string binary = NginxBinary();

    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("TLS front: fork failed");
    if (m_pid == 0) {
        // Its own process group, so that its workers can be stopped with it; it ends
        // when the test does, however the test ends.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        int null = ::open("/dev/null", O_RDWR);
        int out = ::open((d / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(null, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        // Its workers take what the configuration asks for; unprivileged, up to the hard limit.
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
        // Nothing of the test's (listening sockets, pipes) goes with it.
        ::close_range(3, ~0U, 0);
        ::unsetenv("NGINX");
        ::execl(binary.c_str(), binary.c_str(), "-p", (dir + "/").c_str(), "-c", confFile.c_str(), "-e",
                (d / "error.log").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(m_pid, m_pid);

    const auto deadline = Clock::now() + std::chrono::milliseconds(m_options.startTimeoutMs);
    for (;;) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            const std::string log = ErrorLog();
            if (log.find("Address already in use") != std::string::npos)
                return false;
            throw std::runtime_error("TLS front: nginx exited at start (status " + std::to_string(status) +
                                     "); error log: " + log + ReadAll(d / "stderr.log"));
        }
        // The status page answers once a worker runs; both ports are bound by then.
        if (ReadStatus().active >= 0)
            return true;
        if (Clock::now() >= deadline) {
            const std::string log = ErrorLog();
            Stop();
            throw std::runtime_error("TLS front: nginx did not answer within " +
                                     std::to_string(m_options.startTimeoutMs) + " ms; error log: " + log);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void TlsFront::Stop() {
    if (m_pid <= 0)
        return;
    // SIGTERM: nginx's fast shutdown; the master waits for its workers before it exits.
    ::kill(m_pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            // The master's group: the workers go with it.
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_pid = -1;
}

std::string TlsFront::Url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::string TlsFront::ErrorLog() const { return ReadAll(m_dir.path() / "error.log"); }

TlsFront::Status TlsFront::ReadStatus() const {
    // "Active connections: 2 \nserver accepts handled requests\n 5 5 7 \n..."
    std::lock_guard<std::mutex> lock(m_statusMutex);
    Status s;
    const std::string page = PlainGet(m_statusPort, 2000);
    const size_t active = page.find("Active connections:");
    const size_t counts = page.find("requests\n");
    if (active == std::string::npos || counts == std::string::npos)
        return s;
    ++m_statusRequests;
    std::istringstream a(page.substr(active + 19)), c(page.substr(counts + 9));
    long long accepts = 0, handled = 0, requests = -1;
    a >> s.active;
    c >> accepts >> handled >> requests;
    // The status pages are counted by nginx but not logged.
    s.requests = requests - m_statusRequests;
    return s;
}

std::vector<FrontRequest> TlsFront::Requests() const {
    const fs::path log = m_dir.path() / "access.log";
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    for (;;) {
        const Status s = ReadStatus();
        std::vector<FrontRequest> out = ReadAccessLog(log);
        if (s.requests < 0 || static_cast<long long>(out.size()) >= s.requests || Clock::now() >= deadline)
            return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

size_t TlsFront::Connections() const {
    std::set<long long> serials;
    for (const auto& r : Requests())
        serials.insert(r.connection);
    return serials.size();
}

long TlsFront::ActiveConnections() const {
    const long active = ReadStatus().active;
    // Less the status page's own connection.
    return active < 0 ? -1 : active - 1;
}

} // namespace morvane::test
