// morvane-demo-engine: small search engines on 127.0.0.1 for the demo workspace.
//
//   /gb/     GB2312 pages. /gb/s?wd=site%3ASITE and wd=link%3ASITE state
//            找到相关网页约N篇; /gb/s?wd=KEYWORD&pn=OFFSET (keyword percent-encoded GBK,
//            OFFSET 0, 10, 20, ...) lists ten results.
//   /utf8/   UTF-8 pages. /utf8/search?q=site%3ASITE and q=link%3ASITE state 约N个结果;
//            /utf8/search?q=KEYWORD&page=INDEX (keyword percent-encoded UTF-8, INDEX 1, 2,
//            3, ...) lists ten results.
//   /gbk/    As /gb/, but its pages are labelled <meta charset="gbk">, as many Chinese
//            engines label theirs; not in the demo workspace: an engine to build with the
//            wizard.
//   /blocked/ A verification page (GB2312, HTTP 200), as real engines answer a client that
//            asks too often, whatever the path or query below it.
//   /changed/ As /gb/ after a redesign: /changed/s?wd=QUERY&pn=OFFSET shows the query as
//            before, but the count phrase and the result links are written in a way the
//            demo workspace's expressions do not know.
//            Neither is in the demo workspace: the README adds them by hand, to show a
//            blocked engine and a failed health check.
//   /morvane-demo-engine  answers its own name, so that a start script can tell this
//            server from another program on the port ("--probe" asks it).
//
// Counts are stable: derived from the site name, different for "site:" and "link:" and
// per engine. The demo sites sit at fixed ranks (see kPlacements); every other result is
// a link of its own, so ranks over several pages simply add up. Both engines can be used
// from a browser too (a search form, page links), as the engine wizard does.
#include "pages/enginepage.h"
#include "text/codepage.h"

#include <httplib.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr int kDefaultPort = 18480;
constexpr int kResultsPerPage = 10;
constexpr int kResultPages = 10; // results exist on this many pages, later pages are empty

using morvane::pages::PageBuilder;

struct Engine {
    std::string_view tag;            // path prefix and hash seed: "gb", "utf8" or "gbk"
    morvane::pages::Charset charset; // its pages' encoding, and its label in the Content-Type header and meta tag
    std::string_view name;  // shown on its pages (UTF-8 source text)
    std::string_view query; // the query parameter's name

    bool Utf8() const { return charset.utf8; }
};

const Engine kGb{"gb", morvane::pages::kGb2312, "演示搜索", "wd"};
const Engine kUtf8{"utf8", morvane::pages::kUtf8, "Demo-UTF8", "q"};
const Engine kGbk{"gbk", morvane::pages::kGbk, "演示搜索GBK", "wd"};
const Engine kChanged{"changed", morvane::pages::kGb2312, "演示搜索", "wd"};

struct Placement {
    std::string_view engine;
    std::string_view keyword; // UTF-8 source text
    std::string_view link;
    int rank; // overall 1-based position
};

// What the demo workspace shows after a collection run (rank|page):
//   演示搜索:   足球 3|1,  seo tools 17|2,  新闻 0|0 (example.org is on page 5)
//   Demo-UTF8: 足球 13|2, seo tools 1|1,   新闻 28|3
const Placement kPlacements[] = {
    {"gb", "足球", "http://www.example.com/football/index.html", 3},
    {"gb", "seo tools", "http://www.example.com/tools/seo.html", 17},
    {"gb", "新闻", "http://example.org/news/today.html", 45},
    {"utf8", "足球", "http://www.example.com/football/index.html", 13},
    {"utf8", "seo tools", "http://www.example.com/tools/seo.html", 1},
    {"utf8", "新闻", "http://example.org/news/today.html", 28},
    // An engine built with the wizard on /gbk/ finds 足球 of www.example.com at 7|1.
    {"gbk", "足球", "http://www.example.com/football/index.html", 7},
};

uint32_t Fnv1a(std::string_view text) {
    uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

uint32_t Count(const Engine& e, std::string_view kind, std::string_view site) {
    uint32_t h = Fnv1a(std::string(e.tag) + "|" + std::string(kind) + "|" + std::string(site));
    return kind == "site" ? 120 + h % 2400000 : 15 + h % 380000;
}

std::string HtmlEscape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

std::string PercentEncode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string ContentType(const Engine& e) { return PageBuilder(e.charset).ContentType(); }

std::string SearchPath(const Engine& e) { return e.Utf8() ? "/utf8/search" : "/" + std::string(e.tag) + "/s"; }

// The query as it came, shown back to the user; a UTF-8 page must stay valid UTF-8,
// or a reader that checks it would drop the whole page.
std::string Shown(const Engine& e, std::string_view query) {
    if (e.Utf8() && !morvane::IsValidUtf8(query))
        return "?";
    return HtmlEscape(query);
}

// A page begun with its head and the search form, the query filled in.
PageBuilder Begin(const Engine& e, std::string_view query) {
    PageBuilder page(e.charset);
    // The wizard's engine is labelled the short way.
    const std::string meta = e.tag == "gbk" ? page.CharsetMeta() : page.ContentTypeMeta();
    std::string title = query.empty() ? page.Encode(e.name) : Shown(e, query) + " - " + page.Encode(e.name);
    page.Raw("<!DOCTYPE html>\n<html><head>" + meta + "\n<title>" + title + "</title></head>\n<body>\n<form action=\"" +
             SearchPath(e) + "\" method=\"get\"><input name=\"" + std::string(e.query) + "\" value=\"" +
             Shown(e, query) + "\" size=\"40\"> <input type=\"submit\" value=\"")
        .Text("搜索")
        .Raw("\"></form>\n");
    return page;
}

PageBuilder& CountPhrase(PageBuilder& page, uint32_t n) {
    return page.Count(morvane::pages::WithThousands(std::to_string(n)));
}

std::string HomePage(const Engine& e) {
    return Begin(e, "")
        .Raw("<p>")
        .Text("输入关键词，或用 site:网站 与 link:网站 查询收录与反向链接。")
        .Raw("</p>\n</body></html>\n")
        .Take();
}

std::string CountPage(const Engine& e, std::string_view query, std::string_view kind, std::string_view site) {
    PageBuilder page = Begin(e, query);
    page.Raw("<p class=\"count\">");
    CountPhrase(page, Count(e, kind, site)).Text("，用时0.01秒").Raw("</p>\n</body></html>\n");
    return page.Take();
}

std::string PageUrl(const Engine& e, std::string_view query, int page) {
    std::string url = SearchPath(e) + "?" + std::string(e.query) + "=" + PercentEncode(query);
    if (e.Utf8())
        return url + "&amp;page=" + std::to_string(page);
    return url + "&amp;pn=" + std::to_string((page - 1) * kResultsPerPage);
}

std::string ResultsPage(const Engine& e, std::string_view query, int page) {
    std::string slug = "q" + std::to_string(Fnv1a(query) % 100000) + ".html";
    PageBuilder html = Begin(e, query);
    int total = kResultsPerPage * kResultPages;
    if (page > kResultPages) {
        html.Raw("<p>").Text("没有找到更多结果。").Raw("</p>\n");
    } else {
        html.Raw("<p class=\"count\">");
        CountPhrase(html, static_cast<uint32_t>(total)).Raw("</p>\n");
        for (int i = 1; i <= kResultsPerPage; ++i) {
            int rank = (page - 1) * kResultsPerPage + i;
            std::string link = "http://www.site" + std::to_string(rank) + ".com/" + slug;
            for (const auto& p : kPlacements)
                if (p.engine == e.tag && p.rank == rank && html.Encode(p.keyword) == query)
                    link = std::string(p.link);
            html.Raw("<div class=\"result\">")
                .Link(link, "结果 " + std::to_string(rank))
                .Raw("<br>" + HtmlEscape(link) + "</div>\n");
        }
    }
    html.Raw("<p class=\"pages\">");
    for (int p = 1; p <= kResultPages; ++p) {
        if (p == page)
            html.Raw(" <b>" + std::to_string(p) + "</b>");
        else
            html.Raw(" <a href=\"" + PageUrl(e, query, p) + "\">" + std::to_string(p) + "</a>");
    }
    if (page < kResultPages)
        html.Raw(" <a href=\"" + PageUrl(e, query, page + 1) + "\">").Text("下一页").Raw("</a>");
    html.Raw("</p>\n</body></html>\n");
    return html.Take();
}

int PageOf(const Engine& e, const httplib::Request& req) {
    try {
        if (e.Utf8())
            return req.has_param("page") ? std::max(1, std::stoi(req.get_param_value("page"))) : 1;
        return req.has_param("pn") ? std::max(0, std::stoi(req.get_param_value("pn"))) / kResultsPerPage + 1 : 1;
    } catch (const std::exception&) {
        return 1;
    }
}

void Search(const Engine& e, const httplib::Request& req, httplib::Response& res) {
    std::string query = req.get_param_value(std::string(e.query));
    std::string page;
    if (query.empty())
        page = HomePage(e);
    else if (query.rfind("site:", 0) == 0)
        page = CountPage(e, query, "site", query.substr(5));
    else if (query.rfind("link:", 0) == 0)
        page = CountPage(e, query, "link", query.substr(5));
    else
        page = ResultsPage(e, query, PageOf(e, req));
    res.set_content(page, ContentType(e));
}

// What a real engine shows instead of its results once it takes a client for a robot.
std::string BlockedPage() {
    PageBuilder page(morvane::pages::kGb2312);
    page.Raw("<!DOCTYPE html>\n<html><head>" + page.ContentTypeMeta() + "\n<title>")
        .Text("安全验证")
        .Raw("</title></head>\n<body>\n<div class=\"verify\"><p>")
        .Text("网络异常，请输入验证码后继续访问")
        .Raw("</p>\n<form action=\"/blocked/verify\" method=\"get\"><img src=\"/blocked/image\" alt=\"\"> "
             "<input name=\"code\" size=\"6\"> <input type=\"submit\" value=\"")
        .Text("提交")
        .Raw("\"></form></div>\n</body></html>\n");
    return page.Take();
}

// The redesigned pages: the query is still in the title and the search box, as on every
// result page, but no count phrase 找到相关网页约N篇 and no link with target="_blank".
std::string ChangedPage(const Engine& e, std::string_view query, int page) {
    PageBuilder html = Begin(e, query);
    if (query.empty()) {
        html.Raw("</body></html>\n");
        return html.Take();
    }
    const bool count = query.rfind("site:", 0) == 0 || query.rfind("link:", 0) == 0;
    const uint32_t n = count ? Count(e, query.substr(0, 4), query.substr(5)) : kResultsPerPage * kResultPages;
    html.Raw("<div class=\"nums\">")
        .Text("为您找到相关结果")
        .Raw(morvane::pages::WithThousands(std::to_string(n)))
        .Text("个")
        .Raw("</div>\n");
    if (!count && page <= kResultPages) {
        const std::string slug = "c" + std::to_string(Fnv1a(query) % 100000) + ".html";
        for (int i = 1; i <= kResultsPerPage; ++i) {
            const std::string rank = std::to_string((page - 1) * kResultsPerPage + i);
            html.Raw("<div class=\"c-container\" id=\"" + rank + "\"><h3><a href=\"http://www.site" + rank + ".com/" +
                     slug + "\" data-rank=\"" + rank + "\">")
                .Text("结果 " + rank)
                .Raw("</a></h3></div>\n");
        }
        html.Raw("<div id=\"page\">");
        for (int p = 1; p <= kResultPages; ++p) {
            if (p == page)
                html.Raw(" <strong>" + std::to_string(p) + "</strong>");
            else
                html.Raw(" <a href=\"" + PageUrl(e, query, p) + "\"><span>" + std::to_string(p) + "</span></a>");
        }
        html.Raw("</div>\n");
    }
    html.Raw("</body></html>\n");
    return html.Take();
}

std::string IndexPage() {
    return "<!DOCTYPE html>\n<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
           "<title>Morvane demo engines</title></head>\n<body>\n"
           "<p><a href=\"/gb/\">演示搜索 (GB2312)</a></p>\n<p><a href=\"/utf8/\">Demo-UTF8</a></p>\n"
           "<p><a href=\"/gbk/\">演示搜索GBK (gbk)</a></p>\n"
           "<p><a href=\"/changed/\">演示搜索, redesigned</a></p>\n"
           "<p><a href=\"/blocked/\">a verification page</a></p>\n"
           "</body></html>\n";
}

constexpr std::string_view kIdentityPath = "/morvane-demo-engine";
constexpr std::string_view kIdentity = "morvane-demo-engine\n";

int Usage() {
    std::cerr << "usage: morvane-demo-engine [--port N] [--probe]\n"
                 "  --port N   listen on 127.0.0.1:N (0 picks a free port; default "
              << kDefaultPort << ")\n"
                 "  --probe    do not listen: exit 0 when a demo engine answers on the port,\n"
                 "             1 when nothing listens there, 3 when another program does\n";
    return 2;
}

// What listens on the port: 0 this demo engine, 1 nothing, 3 another program.
int Probe(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(2, 0);
    httplib::Result res = client.Get(std::string(kIdentityPath));
    if (!res) {
        if (res.error() == httplib::Error::Connection) {
            std::cout << "nothing listens on 127.0.0.1:" << port << "\n";
            return 1;
        }
        std::cout << "another program listens on 127.0.0.1:" << port << " (it does not answer HTTP)\n";
        return 3;
    }
    if (res->status == 200 && res->body == kIdentity) {
        std::cout << "morvane-demo-engine answers on 127.0.0.1:" << port << "\n";
        return 0;
    }
    std::cout << "another program listens on 127.0.0.1:" << port << " (HTTP status " << res->status << ")\n";
    return 3;
}

} // namespace

int main(int argc, char** argv) {
    int port = kDefaultPort;
    bool probe = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--probe") {
            probe = true;
        } else if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            long v = std::strtol(argv[++i], &end, 10);
            if (*argv[i] == '\0' || *end != '\0' || v < 0 || v > 65535)
                return Usage();
            port = static_cast<int>(v);
        } else {
            return Usage();
        }
    }
    if (probe)
        return port == 0 ? Usage() : Probe(port);

    // Blocked before any thread starts, so that every thread inherits the mask and the
    // signals reach only sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    httplib::Server server;
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(IndexPage(), "text/html; charset=utf-8");
    });
    server.Get(std::string(kIdentityPath), [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(kIdentity), "text/plain");
    });
    for (const Engine* e : {&kGb, &kUtf8, &kGbk}) {
        server.Get("/" + std::string(e->tag) + "/?", [e](const httplib::Request&, httplib::Response& res) {
            res.set_content(HomePage(*e), ContentType(*e));
        });
        server.Get(SearchPath(*e), [e](const httplib::Request& req, httplib::Response& res) { Search(*e, req, res); });
    }
    server.Get(R"(/blocked(/.*)?)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(BlockedPage(), PageBuilder(morvane::pages::kGb2312).ContentType());
    });
    server.Get(R"(/changed(/.*)?)", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(ChangedPage(kChanged, req.get_param_value(std::string(kChanged.query)), PageOf(kChanged, req)),
                        ContentType(kChanged));
    });

    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port <= 0) {
        std::cerr << "morvane-demo-engine: cannot listen on 127.0.0.1 (port in use?)\n";
        return 1;
    }
    std::atomic<bool> ended{false};
    std::thread listener([&server, &ended] {
        server.listen_after_bind();
        ended = true;
    });
    // stop() does nothing to a server that is not running yet: an early signal would be lost.
    while (!server.is_running() && !ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (ended) {
        listener.join();
        std::cerr << "morvane-demo-engine: listening failed\n";
        return 1;
    }
    std::cout << "morvane-demo-engine listening on 127.0.0.1:" << port << std::endl;

    int sig = 0;
    sigwait(&stopSignals, &sig);
    server.stop();
    listener.join();
    return 0;
}
