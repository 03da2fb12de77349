// The engine's transfers as real engines need them: connections kept and reused (over
// HTTPS with a test CA, HTTP/2 where offered), a kept connection the server closed costs
// no query, certificates still refused as before, redirects between HTTP and HTTPS,
// raw request bytes over HTTP/2, compressed pages decoded and a compression bomb refused.
#include "data/collect.h"
#include "data/proxy.h"
#include "errors.h"
#include "platform/curlsetup.h"
#include "query/engine.h"
#include "support/cli.h"
#include "support/tempdir.h"
#include "support/testserver.h"
#include "support/tlsfront.h"
#include "text/codepage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace morvane {
namespace {

using ::testing::HasSubstr;
using test::G;
using test::TestServer;
using test::TlsFront;
using test::TlsFrontOptions;

struct Outcome {
    std::string body;
    std::string error; // empty: the page arrived
    std::string url;   // where the redirects ended
    int status = 0;
};

// The process's TLS connections trust the test CA for as long as the object lives.
class TrustTestCa {
public:
    // The setting belongs to the whole process, so an engine built before this object uses the CA
    // too. The end does not bring back an earlier CA: of two objects with overlapping lives, the
    // first to go would end the trust for both.
    TrustTestCa() { SetCaFile(test::SharedTestCertificates().caFile.string()); }
    ~TrustTestCa() { SetCaFile(std::string()); }
};

// Fetches every URL through the engine, all handed over at once, and waits for them.
std::vector<Outcome> FetchAll(TransferEngine& engine, const std::vector<std::string>& urls,
                              const PageFetcher& options = {}) {
    // One slot for each URL from the start. Pages may arrive in any order, and each callback
    // writes only its own slot, so out[i] belongs to urls[i] whichever ends first.
    std::vector<Outcome> out(urls.size());
    std::mutex m;
    std::condition_variable cv;
    // The full count is set before the first hand-over. Counting up while handing over could let
    // an early page bring it to zero with URLs still to go. With no URLs it starts at zero and the
    // wait returns at once.
    size_t left = urls.size();
    for (size_t i = 0; i < urls.size(); ++i) {
        TransferEngine::Request r;
        r.Url = urls[i];
        r.Options = options;
        r.EngineKey = "E";
        // The index is captured by value because the loop moves on before the page arrives; the
        // shared locals are captured by reference.
        r.Done = [&, i](TransferEngine::Fetched page, std::exception_ptr error) {
            Outcome o;
            o.body = std::move(page.Body);
            o.url = std::move(page.Url);
            o.status = page.Status;
            if (error) {
                // An exception_ptr can only be looked into by throwing it again, so the failure
                // becomes plain text here and does not leave the callback.
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    o.error = e.what();
                    if (o.error.empty())
                        o.error = "error";
                }
            }
            // Held through the notify as well: the waiting thread can return, and so destroy cv,
            // only once this callback has let go of the mutex.
            std::lock_guard<std::mutex> lock(m);
            out[i] = std::move(o);
            if (--left == 0)
                cv.notify_all();
        };
        engine.Fetch(std::move(r));
    }
    std::unique_lock<std::mutex> lock(m);
    // The predicate covers pages that all arrived before the wait began. The deadline turns a lost
    // callback into a failed test where the run would otherwise hang.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return left == 0; }));
    return out;
}

Outcome FetchOne(TransferEngine& engine, const std::string& url, const PageFetcher& options = {}) {
    return FetchAll(engine, {url}, options).at(0);
}

// windowBits picks the wrapper zlib puts around the data: 15 + 16 is the largest window with a
// gzip header, 15 alone the same window with a zlib header, which is what HTTP calls deflate.
std::string Gzip(const std::string& data, int windowBits = 15 + 16) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the worst case for this size and these settings, so the single deflate
    // call with Z_FINISH has room to reach Z_STREAM_END. The string is cut to the bytes really
    // written afterwards.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(Transfers, ManyPagesGoOverFewConnectionsWithHttp2AndWithout) {
    TrustTestCa trust;
    TestServer backend;
    // With the answers delayed, requests overlap. Instant answers could let one connection serve
    // them all in turn, and the connection limits below would show little.
    backend.SetLatencyMs(20);
    for (bool http2 : {true, false}) {
        SCOPED_TRACE(http2 ? "h2 offered" : "HTTP/1.1 only");
        TlsFrontOptions o;
        o.http2 = http2;
        TlsFront front(backend.Port(), o);
        // A new engine and a new front in each round, so that neither kept connections nor the
        // request log carry over from HTTP/2 to HTTP/1.1.
        TransferEngine engine(4, 2, 1);
        std::vector<std::string> urls;
        for (int i = 0; i < 200; ++i)
            urls.push_back(front.Url("/utf8/count?n=" + std::to_string(i)));
        const std::vector<Outcome> got = FetchAll(engine, urls);
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(got[i].error, "") << i;
            EXPECT_THAT(got[i].body, HasSubstr(test::WithThousands(std::to_string(i)))) << i;
        }
        const auto log = front.Requests();
        // Exactly one request for each page: a page fetched twice would show here even though its
        // body was right.
        ASSERT_EQ(log.size(), 200u);
        EXPECT_EQ(log.front().protocol, http2 ? "HTTP/2.0" : "HTTP/1.1");
        // Four in flight at most: four connections over HTTP/1.1, one shared over HTTP/2.
        EXPECT_LE(front.Connections(), http2 ? 1u : 4u);
    }
}

TEST(Transfers, ARunOverHttpsReusesItsConnectionsAcrossTheOneSecondPauses) {
    TestServer backend;
    TlsFront front(backend.Port());
    test::TempDir ws;
    const std::string count = G("找到相关网页约+[\\d\\,\\.]+篇");
    const std::string link = "href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&amp;]+\\starget=\"_blank\"";
    // The ampersands between URL parameters are written as &amp; because the addresses stand
    // inside XML; the parser turns them back before the program sees them.
    ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines><Serach Target=\"t\"><name>E</name>"
                       "<charset>GB2312</charset><site><url>" +
                           front.Url("/gbk/count?s={$SITE}") + "</url><regexpr>" + count +
                           "</regexpr></site><link><url>" + front.Url("/gbk/count?l={$SITE}") + "</url><regexpr>" +
                           count + "</regexpr></link><keyword><url>" +
                           front.Url("/gbk/results?q={$KEYWORD}&amp;pn={$COUNT}") + "</url><regexpr>" + link +
                           "</regexpr><page>3</page></keyword></Serach></SearchEngines>");
    std::string list = "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites>";
    for (int i = 0; i < 10; ++i)
        list += "<Site Target=\"s" + std::to_string(i) + ".test\"><keyword>k" + std::to_string(i) +
                "</keyword></Site>";
    ws.Write("site.xml", list + "</WebSites>");
    // The program as a user runs it, given the CA on its command line, with a limit on
    // transfers to the engine so that later pages find connections to reuse.
    ws.Write("Fennix.ini", "[Collect]\r\nPerEngine=4\r\n");
    test::CliResult r = test::RunCli("--workspace '" + ws.path().string() + "' --ca-file '" +
                                         front.CaFile().string() + "' collect --all-engines --all-sites --all-keywords",
                                     "MORVANE_ASSUME_ONLINE=1");
    // The output goes into the failure message, since it is the one trace of what the program did.
    ASSERT_EQ(r.status, 0) << r.out;
    // Ten sites with one keyword each give a site, a link and a keyword query apiece: 10 x 3 = 30
    // queries, each with its own line.
    EXPECT_THAT(r.out, HasSubstr("queries started: 30, lines written: 30, queries failed: 0"));
    // 20 count pages and 30 result pages (nobody ranks) on at most 4 connections.
    EXPECT_EQ(front.Requests().size(), 50u);
    EXPECT_LE(front.Connections(), 4u);
}

// Answers the first request of every connection and closes the connection, unanswered,
// at its second: a keep-alive the server ended just as the client reused it.
class OneRequestPerConnection {
public:
    // Port 0 in the zeroed address lets the system choose a free port, which getsockname then
    // reads back. The thread starts last, when the socket listens and m_port is set, so Serve
    // never sees a half-built object.
    OneRequestPerConnection() {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listen, 16) != 0)
            throw std::runtime_error("cannot listen");
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // The flag is set before the shutdown that wakes a blocked accept4, and the descriptor is
    // closed only after the join, so the thread cannot use a number the system has given out
    // again. The join also waits for a connection still open in Serve, so the client has to let go
    // of its connections first.
    ~OneRequestPerConnection() {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    int Connections() const { return m_connections; }
    int Closed() const { return m_closedUnanswered; }

private:
    // Connections are served strictly one after the other: the next is accepted only when the
    // present one has closed. A client that holds one open and waits on a second would get no
    // answer on the second.
    void Serve() {
        while (!m_stop) {
            int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            ++m_connections;
            std::string in;
            int answered = 0;
            char buf[4096];
            for (;;) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                in.append(buf, static_cast<size_t>(n));
                // A request is taken to end at its blank line, which holds for a GET without a
                // body. Until that has come, the bytes gathered so far stay in the buffer for the
                // next recv.
                size_t end = in.find("\r\n\r\n");
                if (end == std::string::npos)
                    continue;
                // Only the request just read is taken out; bytes of a following one that came in
                // the same recv are kept.
                in.erase(0, end + 4);
                // The first request finds answered at 0 and gets its page; the second finds 1 and
                // ends the connection. The count goes up before the close, so a client that has
                // noticed the close and asked again finds it already included.
                if (answered++ > 0) {
                    ++m_closedUnanswered;
                    break;
                }
                // The page carries the number of its connection, which lets a test tell from the
                // body alone which connection answered.
                const std::string body = "page " + std::to_string(m_connections.load());
                const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n\r\n" + body;
                // Without MSG_NOSIGNAL, a client already gone would end the whole test process
                // with SIGPIPE.
                [[maybe_unused]] auto w = ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            ::close(c);
        }
    }

    int m_listen = -1;
    int m_port = 0;
    // Atomic because the server's thread and the test's thread both use these without a lock.
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_closedUnanswered{0};
    std::thread m_thread;
};

TEST(Transfers, AKeptConnectionTheServerClosedCostsNoQuery) {
    OneRequestPerConnection server;
    // Declared after the server and so destroyed before it: the server's destructor waits for open
    // connections to end.
    TransferEngine engine(2, 1, 1);
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        const Outcome o = FetchOne(engine, server.Url("/p" + std::to_string(i)));
        EXPECT_EQ(o.error, "");
        // The body names the connection, so "page 3" for the third fetch proves that it was
        // answered as the first request of the third connection.
        EXPECT_EQ(o.body, "page " + std::to_string(i));
    }
    // Each page after the first went out on the kept connection, found it closed, and
    // went again on a new one.
    EXPECT_EQ(server.Connections(), 5);
    EXPECT_EQ(server.Closed(), 4);
}

TEST(Transfers, AKeptConnectionClosedByTheServersIdleTimeOutCostsNoQuery) {
    TrustTestCa trust;
    TestServer backend;
    TlsFrontOptions o;
    o.http2 = false;
    // The shortest whole number of seconds, so that a pause of about a second is enough to reach
    // it.
    o.keepaliveTimeoutS = 1;
    TlsFront front(backend.Port(), o);
    TransferEngine engine(4, 2, 1);
    // Pages a second apart, as a query's pages are, land on both sides of the server's
    // idle time-out.
    for (int i = 0; i < 6; ++i) {
        const std::vector<Outcome> got =
            FetchAll(engine, {front.Url("/any/a" + std::to_string(i)), front.Url("/any/b" + std::to_string(i))});
        for (const Outcome& g : got)
            EXPECT_EQ(g.error, "") << i;
        // The pauses run from 900 ms to 1100 ms in steps of 40: the first three are shorter than
        // the time-out of one second, the last three longer. Around the limit the close can cross
        // with the next request.
        std::this_thread::sleep_for(std::chrono::milliseconds(900 + 40 * i));
    }
    // Six rounds of two pages. More would mean a page the front had answered was asked for again,
    // fewer that one never reached it.
    EXPECT_EQ(front.Requests().size(), 12u);
}

TEST(Transfers, CookiesNeverSurviveAFetchThoughItsConnectionDoes) {
    TestServer server;
    server.Get("/cookie", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "session=1; Path=/");
        res.set_content("with cookie", "text/plain");
    });
    TransferEngine engine(1, 1, 1);
    EXPECT_EQ(FetchOne(engine, server.Url("/cookie")).body, "with cookie");
    EXPECT_EQ(FetchOne(engine, server.Url("/any/after")).body, "served /any/after");
    const auto log = server.Requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(log[1].Has("Cookie"));
    // The same client port on both requests means the same connection. Without this check the
    // missing cookie could be due to a fresh connection, and would say nothing about a reused one.
    EXPECT_EQ(log[0].remotePort, log[1].remotePort) << "a new connection";
}

TEST(Transfers, CertificatesAreRefusedAsBeforeWithTheirReasons) {
    TestServer backend;
    TlsFront front(backend.Port());
    TransferEngine engine(4, 1, 1);
    {
        TrustTestCa trust;
        // The certificate names 127.0.0.1, not localhost.
        const Outcome wrongName = FetchOne(engine, "https://localhost:" + std::to_string(front.Port()) + "/any/x");
        // The texts in brackets are those of the TLS side of the transfer, passed on so that the
        // user learns why; a change of their wording in the library would fail here.
        EXPECT_THAT(wrongName.error, HasSubstr("connection failed ("));
        EXPECT_THAT(wrongName.error, HasSubstr("no alternative certificate subject name matches target host name"));
        // The same front under the name its certificate carries is accepted, so the refusal above
        // came from the name alone.
        EXPECT_EQ(FetchOne(engine, front.Url("/any/x")).error, "");
    }
    // Without the test CA (the system's bundle alone) the front's certificate is not trusted.
    const Outcome untrusted = FetchOne(engine, front.Url("/any/y"));
    // The same engine fetched from this front a moment ago. The success under the test CA must not
    // carry over to a fetch made after that trust has ended.
    EXPECT_THAT(untrusted.error, HasSubstr("connection failed (SSL certificate problem: unable to get local issuer"));
    EXPECT_THAT(untrusted.error, HasSubstr(front.Url("/any/y")));
}

std::string QueryValue(const std::string& s) {
    std::string out;
    // Taken as unsigned because std::isalnum is undefined for negative values, which bytes from
    // 0x80 up would be where char is signed.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else {
            // A percent sign, two digits and the closing null: ':' becomes "%3A".
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

TEST(Transfers, RedirectsGoFromHttpsToHttpAndBack) {
    TrustTestCa trust;
    TestServer backend;
    TlsFront front(backend.Port());
    TransferEngine engine(4, 1, 1);
    const std::string back = front.Url("/any/back");
    const std::string down = backend.Url("/redirect/302?to=" + QueryValue(back));
    // The inner address is now encoded twice: a '/' of back is "%2F" in down and "%252F" here.
    // Each redirect takes off one layer, so the address inside stays a single value of "to" until
    // its own turn.
    const Outcome o = FetchOne(engine, front.Url("/redirect/301?to=" + QueryValue(down)));
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.body, "served /any/back");
    // The page says where the redirects ended, and the final answer's status.
    EXPECT_EQ(o.url, back);
    EXPECT_EQ(o.status, 200);
    const auto log = front.Requests();
    // The middle hop goes straight to the backend over HTTP, so the front sees only the first
    // request and the last.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].target, "/any/back");
}

TEST(Transfers, RawRequestBytesArriveUnchangedOverHttp2) {
    TrustTestCa trust;
    TestServer backend;
    TlsFront front(backend.Port());
    TransferEngine engine(4, 1, 1);
    std::string target = "/any/s?wd=";
    // Counted in an int, since a char could not step past 0xFF to end the loop. All 128 high bytes
    // go in, among them sequences that are not valid UTF-8.
    for (int c = 0x80; c <= 0xFF; ++c)
        target.push_back(static_cast<char>(c));
    target += "&x=" + G("关键词");
    const Outcome o = FetchOne(engine, front.Url(target));
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.body, "served " + target);
    const auto log = front.Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].protocol, "HTTP/2.0");
    EXPECT_EQ(log[0].target, target);
    // The target is compared at the front and again behind it, so a byte escaped or changed on
    // either leg would show.
    EXPECT_EQ(backend.LastRequest().target, target);
}

TEST(Transfers, CompressedPagesAreDecodedAndABombIsRefusedBySize) {
    TestServer server;
    const std::string page = G("<html><body>找到相关网页约4,242篇</body></html>");
    // Sent compressed whatever the request asked for, as some servers do.
    // The handlers keep copies: a server thread may still be answering when the test ends.
    server.Get("/gzip", [page](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(Gzip(page), "application/octet-stream");
    });
    server.Get("/deflate", [page](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "deflate");
        res.set_content(Gzip(page, 15), "application/octet-stream");
    });
    // 64 MiB of zero bytes, compressed once here so that the handler only has to send the result.
    const std::string bomb = Gzip(std::string(64u << 20, '\0'));
    server.Get("/bomb", [bomb](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(bomb, "application/octet-stream");
    });
    TransferEngine engine(4, 1, 1);
    for (const char* path : {"/gzip", "/deflate"}) {
        SCOPED_TRACE(path);
        const Outcome o = FetchOne(engine, server.Url(path));
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.body, page);
        // The blocking fetch of the wizard decodes the same way.
        EXPECT_EQ(PageFetcher{}.FetchPage(server.Url(path), ProxySettings{}), page);
    }
    PageFetcher small;
    small.MaxBodyBytes = 1u << 20;
    // Shows that the compressed body alone would pass the limit of 1 << 20 = 1048576 bytes. The
    // refusal below can then only come from counting the decoded bytes.
    ASSERT_LT(bomb.size(), small.MaxBodyBytes);
    const Outcome o = FetchOne(engine, server.Url("/bomb"), small);
    EXPECT_THAT(o.error, HasSubstr("response body larger than 1048576 bytes"));
    EXPECT_THROW(small.FetchPage(server.Url("/bomb"), ProxySettings{}), EHttpError);
}

} // namespace
} // namespace morvane
