// morvane-bench-engine: two search engines on 127.0.0.1 for the collection benchmark,
// in a process of their own, answering every request after a fixed latency with pages
// of a realistic size and markup.
//
//   morvane-bench-engine [--port N] [--latency MS] [--page-bytes N] [--threads N]
//
//   /gb/s?wd=site%3ASITE, wd=link%3ASITE    GB2312 count page (找到相关网页约N篇)
//   /gb/s?wd=KEYWORD&pn=OFFSET               GB2312 result page, ten links
//   /utf8/search?q=site%3ASITE ...           UTF-8 count page (约N个结果)
//   /utf8/search?q=KEYWORD&page=INDEX        UTF-8 result page, ten links
//
// A few threads, each with epoll and its own listening socket on the port: thousands of
// connections wait out their latency at once, so the server is not what a run waits for.
// Prints "listening PORT" once it accepts.
#include "pages/enginepage.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <latch>
#include <thread>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The settings here are written by main before the threads start and only read afterwards, so
// Serve reads them without a lock.
int g_latencyMs = 50;
int g_threads = 4;
// Set by the SIGTERM handler and polled by each Serve loop, which waits at most 200 ms at a time
// and so notices it soon.
volatile sig_atomic_t g_stop = 0;
extern "C" void OnTerm(int) { g_stop = 1; }
// A target for the HTML alone, headers not counted. Content that is already larger goes out
// without padding, not cut.
size_t g_pageBytes = 40 * 1024;

uint32_t Fnv1a(std::string_view text) {
    uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

using morvane::pages::PageBuilder;

// Most of the page's weight comes before the results, as on real pages, some after.
std::string Page(bool utf8, std::string_view query, const std::string& body, uint32_t seed) {
    PageBuilder page(utf8 ? morvane::pages::kUtf8 : morvane::pages::kGb2312);
    page.Raw("<!DOCTYPE html>\n<html><head>" + page.ContentTypeMeta() + "\n<title>" + std::string(query))
        .Text(" - 搜索")
        .Raw("</title>\n");
    const std::string tail = "</body></html>\n";
    // The 32 bytes more than cover the 14 of "</head><body>\n", which is written after this sum.
    size_t fixed = page.Size() + body.size() + tail.size() + 32;
    // The comparison keeps the unsigned subtraction from wrapping. With 40960 wanted and 3000
    // fixed, fill is 37960: 25306 before the results and 12654 after, the second part taken by
    // subtraction so that rounding loses nothing.
    size_t fill = g_pageBytes > fixed ? g_pageBytes - fixed : 0;
    page.Padding(fill * 2 / 3, seed).Raw("</head><body>\n").Raw(body);
    page.Padding(fill - fill * 2 / 3, seed + 3).Raw(tail);
    return page.Take();
}

// Returns the value of the first parameter with this name, percent-escapes left as they came. A
// missing parameter and an empty one both give an empty string.
std::string Param(std::string_view query, std::string_view name) {
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t end = query.find('&', pos);
        if (end == std::string_view::npos)
            end = query.size();
        std::string_view kv = query.substr(pos, end - pos);
        // The size test comes first so that kv[name.size()] is in range. The '=' test keeps "wd"
        // from matching "wdx=1".
        if (kv.size() > name.size() && kv.substr(0, name.size()) == name && kv[name.size()] == '=')
            return std::string(kv.substr(name.size() + 1));
        pos = end + 1;
    }
    return std::string();
}

std::string Respond(std::string_view target) {
    size_t q = target.find('?');
    std::string_view path = target.substr(0, q);
    // Without a '?', q is npos and q + 1 would wrap to 0, making the whole target the query; hence
    // the separate case.
    std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
    bool utf8;
    std::string term;
    int page = 1;
    if (path == "/gb/s") {
        utf8 = false;
        term = Param(query, "wd");
        std::string pn = Param(query, "pn");
        // pn counts results, not pages: 0 gives page 1, 10 gives page 2, 25 gives page 3. Text
        // that is no number reads as 0.
        page = pn.empty() ? 1 : std::atoi(pn.c_str()) / 10 + 1;
    } else if (path == "/utf8/search") {
        utf8 = true;
        term = Param(query, "q");
        std::string p = Param(query, "page");
        page = p.empty() ? 1 : std::atoi(p.c_str());
    } else {
        return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    const uint32_t h = Fnv1a(term);
    PageBuilder body(utf8 ? morvane::pages::kUtf8 : morvane::pages::kGb2312);
    // Param does not decode, so the escaped colon is what must be matched; a term with a plain
    // "site:" gets a result page. The count depends only on the term and lies between 100 and
    // 2000099.
    if (term.rfind("site%3A", 0) == 0 || term.rfind("link%3A", 0) == 0) {
        body.Raw("<div class=\"nums\">").Count(std::to_string(100 + h % 2000000)).Raw("</div>\n");
    } else {
        for (int i = 1; i <= 10; ++i) {
            // Ranks run on across pages, so page 3 holds 21 to 30. The host is made of the term's
            // hash and the rank, which gives a keyword the same links each time and different ones
            // on each page.
            int rank = (page - 1) * 10 + i;
            std::string link = "http://www.r" + std::to_string(h % 9973) + "-" + std::to_string(rank) + ".com/page.html";
            body.Raw("<div class=\"result c-container\" id=\"" + std::to_string(rank) + "\"><h3 class=\"t\">")
                .Link(link, "结果标题 " + std::to_string(rank))
                .Raw("</h3><div class=\"c-abstract\">")
                .Text("这是一段搜索结果的摘要文字，说明网页的内容，与关键词有关。")
                .Raw("</div><span class=\"c-showurl\">" + link + "</span></div>\n");
        }
    }
    std::string page_ = Page(utf8, term, body.Html(), h);
    // The connection stays open after the answer, so Content-Length is what tells the client where
    // the page ends. It counts bytes, not characters.
    return "HTTP/1.1 200 OK\r\nContent-Type: " + body.ContentType() + "\r\nContent-Length: " +
           std::to_string(page_.size()) + "\r\n\r\n" + page_;
}

// One client connection. in holds received bytes not yet answered, perhaps more than one request;
// out is the answer being written and sent how much of it has gone. scheduled stays true from the
// queueing of a request until its answer is fully written, so a connection has one request in
// progress at a time.
struct Conn {
    std::string in;
    std::string out;
    size_t sent = 0;
    bool scheduled = false;
};

struct Due {
    Clock::time_point at;
    int fd;
    // Used by std::greater in the priority queue, which puts the earliest time on top.
    bool operator>(const Due& o) const { return at > o.at; }
};

} // namespace

// One server thread: its own listening socket on the shared port and its own loop.
void Serve(int port, std::latch& ready, std::vector<Clock::time_point>& arrived,
           std::vector<Clock::time_point>& answered) {
    int ls = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // One listening socket per thread: the kernel spreads the connections over them.
    setsockopt(ls, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failure ends the whole process. This thread has not counted down the latch, so main cannot
    // have printed "listening".
    if (bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(ls, 65535) != 0) {
        std::perror("bench engine: bind/listen");
        std::exit(1);
    }
    int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = ls;
    epoll_ctl(ep, EPOLL_CTL_ADD, ls, &ev);
    // Counted down only once the socket listens: from here the kernel queues connections even
    // before the loop below runs.
    ready.count_down();

    // The connections, the queue and the epoll set belong to this thread alone, and so do the two
    // time vectors passed in; nothing here needs a lock.
    std::unordered_map<int, Conn> conns;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> due;
    std::vector<epoll_event> events(1024);
    // Erasing the Conn invalidates references to it, so callers must not touch theirs afterwards.
    // Entries in due are left in place.
    auto closeConn = [&](int fd) {
        epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        conns.erase(fd);
    };
    // A request counts as complete at the blank line that ends its headers. Called after each read
    // and after each finished answer; the flag stops further bytes from queueing the same request
    // twice.
    auto schedule = [&](int fd, Conn& c) {
        if (!c.scheduled && c.in.find("\r\n\r\n") != std::string::npos) {
            c.scheduled = true;
            arrived.push_back(Clock::now());
            due.push(Due{Clock::now() + std::chrono::milliseconds(g_latencyMs), fd});
        }
    };
    // Writes until the answer is out or the socket is full. When full, it waits for EPOLLOUT
    // instead of EPOLLIN, and the main loop calls it again to go on from c.sent; no more input is
    // read meanwhile.
    auto flush = [&](int fd) {
        Conn& c = conns[fd];
        while (c.sent < c.out.size()) {
            ssize_t n = write(fd, c.out.data() + c.sent, c.out.size() - c.sent);
            if (n < 0) {
                if (errno == EAGAIN) {
                    epoll_event w{};
                    w.events = EPOLLOUT;
                    w.data.fd = fd;
                    epoll_ctl(ep, EPOLL_CTL_MOD, fd, &w);
                    return;
                }
                closeConn(fd);
                return;
            }
            c.sent += static_cast<size_t>(n);
        }
        // Kept alive, as real engines keep their connections: the next request may follow.
        const size_t end = c.in.find("\r\n\r\n");
        // Drops only the answered request, keeping what a client sent ahead of its answer.
        c.in.erase(0, end == std::string::npos ? c.in.size() : end + 4);
        c.out.clear();
        c.sent = 0;
        c.scheduled = false;
        epoll_event r{};
        r.events = EPOLLIN;
        r.data.fd = fd;
        epoll_ctl(ep, EPOLL_CTL_MOD, fd, &r);
        // A following request may already be whole in c.in, and epoll would not report bytes that
        // have left the socket. This must come after scheduled is cleared, or it would do nothing.
        schedule(fd, c);
    };
    while (!g_stop) {
        int timeout = 200;
        if (!due.empty()) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due.top().at - Clock::now()).count();
            // The cast drops fractions, so one is added: with 3.6 ms left it waits 4, not 3, and
            // does not wake early to spin. Overdue entries give 0.
            timeout = ms < 0 ? 0 : std::min(200, static_cast<int>(ms) + 1);
        }
        int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), timeout);
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == ls) {
                for (;;) {
                    int c = accept4(ls, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (c < 0)
                        break;
                    epoll_event e{};
                    e.events = EPOLLIN;
                    e.data.fd = c;
                    epoll_ctl(ep, EPOLL_CTL_ADD, c, &e);
                    // Creates the empty Conn; events for an fd without one are skipped below.
                    conns[c];
                }
                continue;
            }
            auto it = conns.find(fd);
            if (it == conns.end())
                continue;
            if (events[i].events & EPOLLOUT) {
                flush(fd);
                continue;
            }
            char buf[8192];
            // Takes up to 8192 bytes a turn; epoll is level-triggered here, so any rest brings the
            // fd back in the next round. Hang-ups and errors also come this way, and read then
            // reports them.
            ssize_t r = read(fd, buf, sizeof buf);
            if (r <= 0) {
                if (r < 0 && errno == EAGAIN)
                    continue;
                closeConn(fd);
                continue;
            }
            Conn& c = it->second;
            c.in.append(buf, static_cast<size_t>(r));
            schedule(fd, c);
        }
        const auto now = Clock::now();
        while (!due.empty() && due.top().at <= now) {
            int fd = due.top().fd;
            // Popped before the answer is written, since flush may push the connection's next
            // request and change the top.
            due.pop();
            auto it = conns.find(fd);
            // The client may have gone during the wait, leaving an entry whose fd has no Conn.
            if (it == conns.end() || !it->second.scheduled)
                continue;
            Conn& c = it->second;
            std::string_view req(c.in);
            size_t sp1 = req.find(' ');
            size_t sp2 = sp1 == std::string_view::npos ? sp1 : req.find(' ', sp1 + 1);
            // "GET /gb/s?wd=x HTTP/1.1" gives "/gb/s?wd=x". A line without two spaces becomes "/",
            // which Respond answers with 404. The view points into c.in, so it must be used before
            // flush erases from it.
            std::string_view target = sp2 == std::string_view::npos ? "/" : req.substr(sp1 + 1, sp2 - sp1 - 1);
            c.out = Respond(target);
            // Taken before the first write, so a slow reader does not shift it.
            answered.push_back(Clock::now());
            flush(fd);
        }
    }
}

int main(int argc, char** argv) {
    int port = 18490;
    // Options come in pairs; an unknown name is skipped with its value, and a last name without a
    // value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--port")
            port = std::atoi(argv[i + 1]);
        else if (a == "--latency")
            g_latencyMs = std::atoi(argv[i + 1]);
        else if (a == "--threads")
            g_threads = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--page-bytes")
            g_pageBytes = static_cast<size_t>(std::atol(argv[i + 1]));
    }
    // Writing to a connection the client has closed then returns an error, on which flush closes
    // it, instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, OnTerm);
    // The server is not what is measured: it takes every descriptor it may.
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    // When each request arrived and when its answer went: printed to standard error at
    // the end, in 100 ms steps from the first request, for a benchmark's report.
    std::vector<Clock::time_point> arrived, answered;
    // Sized before the threads start and not resized after, because each thread holds references
    // to its own two elements.
    std::vector<std::vector<Clock::time_point>> arrivedBy(g_threads), answeredBy(g_threads);
    std::latch ready(g_threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < g_threads; ++t)
        threads.emplace_back([&, t] { Serve(port, ready, arrivedBy[t], answeredBy[t]); });
    ready.wait();
    std::printf("listening %d\n", port);
    // Standard output to a pipe is buffered, so without this a parent waiting for the line would
    // not see it.
    std::fflush(stdout);
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < g_threads; ++t) {
        arrived.insert(arrived.end(), arrivedBy[t].begin(), arrivedBy[t].end());
        answered.insert(answered.end(), answeredBy[t].begin(), answeredBy[t].end());
    }
    // The lists were joined thread by thread; sorting makes front() the earliest arrival, from
    // which the steps are counted.
    std::sort(arrived.begin(), arrived.end());
    std::sort(answered.begin(), answered.end());
    if (!arrived.empty()) {
        const auto t0 = arrived.front();
        auto bucket = [&](const std::vector<Clock::time_point>& v) {
            std::vector<int> counts;
            for (auto t : v) {
                // An answer 250 ms after the first arrival falls in step 2, printed as "200ms".
                // Steps without entries are left out of the line.
                size_t b = static_cast<size_t>(std::chrono::duration_cast<std::chrono::milliseconds>(t - t0).count() / 100);
                if (counts.size() <= b)
                    counts.resize(b + 1);
                ++counts[b];
            }
            std::string out;
            for (size_t i = 0; i < counts.size(); ++i)
                if (counts[i])
                    out += " " + std::to_string(i * 100) + "ms:" + std::to_string(counts[i]);
            return out;
        };
        std::fprintf(stderr, "requests by arrival (100 ms steps):%s\nanswers by time sent:%s\n", bucket(arrived).c_str(),
                     bucket(answered).c_str());
    }
    return 0;
}
