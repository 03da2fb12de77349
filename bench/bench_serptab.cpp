// The 结果页 tab and the competitors' lines over a year of daily runs, on the offscreen
// platform: a keyword's result list of 365 runs x 3 pages x 10 links (data/R_<keyword>.dat
// written line by line as a run writes it, the K_ file holding the ranks read back from
// it by the program's rule) and 5 competitors in competitors.ini. One measurement: the
// keyword chosen in the tree (its history and its list read, the chart drawn with the
// site's line and the 5 competitors' lines) up to the chart's repaint, then the 结果页 tab
// opened up to the list's repaint. The window is shown; a site node is chosen between
// measurements, so each one reads the list file again.
// Prints the median next to the target; exits 1 when it is missed, 2 when something goes
// wrong.
#include "data/competitors.h"
#include "data/history.h"
#include "data/workspace.h"
#include "gui/common/messagebox.h"
#include "gui/mainwindow/historypane.h"
#include "gui/mainwindow/serppane.h"
#include "gui/mainwindow/tfmmain.h"
#include "platform/limits.h"
#include "platform/online.h"
#include "platform/timezone.h"
#include "query/resultlist.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace morvane;
using morvane::gui::HistoryPane;
using morvane::gui::MessageBox;
using morvane::gui::SerpPane;
using morvane::gui::TfmMain;

namespace {

constexpr int kRuns = 365;
constexpr int kPages = 3;
constexpr int kLinksPerPage = 10;
constexpr int kCompetitors = 5;
constexpr int kRepeats = 15;
constexpr double kTargetMs = 150;

const char* const kSite = "www.mysite.com";
const char* const kKeyword = "running shoes";
const char* const kEngine = "Google";

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double ThreadCpuMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

fs::path MakeTempDir(const char* stem) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

struct Workspace {
    fs::path dir;
    explicit Workspace(const char* stem) : dir(MakeTempDir(stem)) {}
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
};

std::vector<std::string> CompetitorHosts() {
    std::vector<std::string> hosts;
    for (int c = 0; c < kCompetitors; ++c)
        hosts.push_back("www.rival" + std::to_string(c) + ".com");
    return hosts;
}

// A year of daily runs: each page of each run its ten links, from a pool of hosts that
// changes slowly; the site and the competitors move about the three pages and now and
// then fall out of them. The K_ lines hold the ranks read back from the list.
void WriteHistory(const fs::path& appDir) {
    const std::vector<std::string> rivals = CompetitorHosts();
    std::tm start{};
    start.tm_year = 125;
    start.tm_mday = 1;
    start.tm_hour = 9;
    const std::time_t t0 = ::timegm(&start);
    std::string lists, history;
    unsigned seed = 2026;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    char stamp[32];
    for (int r = 0; r < kRuns; ++r) {
        const std::time_t t = t0 + static_cast<std::time_t>(r) * 24 * 3600;
        std::tm tm{};
        ::gmtime_r(&t, &tm);
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H:%M:%S", &tm);
        std::vector<std::string> links;
        for (int i = 0; i < kPages * kLinksPerPage; ++i)
            links.push_back("http://www.host" + std::to_string((i + r / 7 + next() % 3) % 60) + ".com/" + kKeyword[0] +
                            std::to_string(next() % 1000) + ".html");
        // Some results repeat a link of the run: the list keeps them, the count leaves them out.
        links[static_cast<size_t>(next() % links.size())] = links[0];
        auto place = [&](const std::string& host, size_t at) {
            if (at < links.size())
                links[at] = "http://" + host + "/page" + std::to_string(next() % 50) + ".html";
        };
        place(kSite, next() % 34);
        for (const std::string& h : rivals)
            place(h, next() % 36);
        ResultRun run;
        run.Stamp = stamp;
        run.Engine = kEngine;
        for (int p = 0; p < kPages; ++p) {
            const std::vector<std::string> page(links.begin() + p * kLinksPerPage, links.begin() + (p + 1) * kLinksPerPage);
            lists += ResultPageLines(stamp, kEngine, p + 1, page) + "\r\n";
            PageMatches m;
            m.Matches = page;
            run.Pages.push_back(std::move(m));
        }
        history += std::string(stamp) + "|" + kEngine + "|" + RankInRun(run, kSite) + "\r\n";
    }
    EnsureDataFile(KeywordHistoryName(kSite, kKeyword));
    WriteBytes(DataFilePath(DataDir(appDir), KeywordHistoryName(kSite, kKeyword)), history);
    WriteBytes(DataFilePath(DataDir(appDir), ResultListName(kKeyword)), lists);
    AddCompetitors(appDir, kSite, rivals);
}

class PaintWatch : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint && o == m_watched)
            m_seen = true;
        return false;
    }
    void Watch(QObject* o) {
        if (m_watched)
            m_watched->removeEventFilter(this);
        m_watched = o;
        m_seen = false;
        o->installEventFilter(this);
    }
    bool WaitPainted() {
        const auto giveUp = Clock::now() + std::chrono::seconds(30);
        while (!m_seen && Clock::now() < giveUp)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        return m_seen;
    }

private:
    QObject* m_watched = nullptr;
    bool m_seen = false;
};

struct Result {
    double medianMs = 0, minMs = 0, maxMs = 0, cpuMedianMs = 0;
    double chartMedianMs = 0, tabMedianMs = 0;
    size_t listBytes = 0;
    int rows = 0;
    qsizetype series = 0;
};

Result Measure() {
    Workspace ws("morvane-serpbench");
    WriteBytes(ws.dir / "se.xml",
               "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<SearchEngines><Serach Target=\"http://e0/\"><name>" +
                   std::string(kEngine) +
                   "</name><charset>GB2312</charset><site><url>http://127.0.0.1:1/s?{$SITE}</url><regexpr>x</regexpr>"
                   "</site><link><url>http://127.0.0.1:1/l?{$SITE}</url><regexpr>x</regexpr></link><keyword><url>"
                   "http://127.0.0.1:1/k?{$KEYWORD}</url><regexpr>x</regexpr><page>3</page></keyword></Serach>"
                   "</SearchEngines>\n");
    WriteBytes(ws.dir / "site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<WebSites><Site Target=\"" +
                                        std::string(kSite) + "\"><keyword>" + kKeyword + "</keyword></Site></WebSites>\n");
    SetAppDir(ws.dir);
    WriteHistory(ws.dir);

    MessageBox::clearShown();
    auto w = std::make_unique<TfmMain>();
    w->FormCreate();
    if (!MessageBox::shown().empty())
        Fail("the window reported: " + MessageBox::shown().front().text.toStdString());
    w->resize(1200, 800);
    PaintWatch watch;
    watch.Watch(w.get());
    w->show();
    if (!watch.WaitPainted())
        Fail("the window never painted");
    HistoryPane& h = w->History();
    QTreeWidgetItem* site = w->Tree().Root()->child(0);
    QTreeWidgetItem* keyword = site->child(0);

    std::vector<double> ms, cpu, chartMs, tabMs;
    Result r;
    for (int i = 0; i <= kRepeats; ++i) {
        // From the site's node with the chart in front, as a user comes to the keyword.
        w->Tree().rztSite()->setCurrentItem(site);
        h.chartTabs()->setCurrentIndex(0);
        for (int k = 0; k < 5; ++k)
            QApplication::processEvents();
        const int reads = h.serp()->Reads();

        const auto t0 = Clock::now();
        const double c0 = ThreadCpuMs();
        watch.Watch(h.chart()->viewport());
        w->Tree().rztSite()->setCurrentItem(keyword);
        if (!watch.WaitPainted())
            Fail("the chart never repainted");
        const double chart = MsSince(t0);
        const auto t1 = Clock::now();
        watch.Watch(h.serp()->list()->viewport());
        h.chartTabs()->setCurrentIndex(1);
        if (!watch.WaitPainted())
            Fail("the 结果页 list never painted");
        const double tab = MsSince(t1);
        const double total = MsSince(t0);
        const double cpuMs = ThreadCpuMs() - c0;

        // What was drawn: every competitor's line with points, the newest run's list, the
        // list file read once for the node.
        if (h.serp()->Reads() != reads + 1)
            Fail("the list file was read " + std::to_string(h.serp()->Reads() - reads) + " times");
        if (h.CompetitorHosts().size() != static_cast<size_t>(kCompetitors))
            Fail(std::to_string(h.CompetitorHosts().size()) + " competitor lines drawn");
        for (const std::string& host : h.CompetitorHosts()) {
            qsizetype points = 0;
            for (QLineSeries* line : h.CompetitorLines(host))
                points += line->count();
            if (points < kRuns / 2)
                Fail(host + ": " + std::to_string(points) + " points");
        }
        if (h.serp()->ShowsEmpty() || h.serp()->Runs().size() != static_cast<size_t>(kRuns))
            Fail("the 结果页 tab shows no list of the " + std::to_string(h.serp()->Runs().size()) + " runs");
        r.rows = h.serp()->list()->rowCount();
        r.series = h.chart()->chart()->series().size();
        if (i == 0)
            continue; // the first opening warms fonts and styles up
        ms.push_back(total);
        cpu.push_back(cpuMs);
        chartMs.push_back(chart);
        tabMs.push_back(tab);
    }
    r.listBytes = static_cast<size_t>(fs::file_size(DataFilePath(DataDir(), ResultListName(kKeyword))));
    r.medianMs = Median(ms);
    r.minMs = *std::min_element(ms.begin(), ms.end());
    r.maxMs = *std::max_element(ms.begin(), ms.end());
    r.cpuMedianMs = Median(cpu);
    r.chartMedianMs = Median(chartMs);
    r.tabMedianMs = Median(tabMs);
    w.reset();
    QApplication::processEvents();
    return r;
}

} // namespace

int main(int argc, char** argv) {
    morvane::PinLocalTimeZone();
    morvane::RaiseOpenFileLimit();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const fs::path runtime = fs::temp_directory_path() / ("morvane-serpbench-" + std::to_string(::getpid()));
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    int rc = 0;
    {
        QApplication app(argc, argv);
        MessageBox::setAnswerAll(true);
        SetOnlineSource([] { return true; });
        try {
            const Result r = Measure();
            const bool ok = r.medianMs <= kTargetMs;
            std::printf("The keyword chosen, its chart with %d competitor lines, then the 结果页 tab opened\n"
                        "(%d runs x %d pages x %d links, list file %zu bytes, %d rows shown; %lld series in the chart,\n"
                        "a line broken at every run not found), median of %d\n",
                        kCompetitors, kRuns, kPages, kLinksPerPage, r.listBytes, r.rows,
                        static_cast<long long>(r.series), kRepeats);
            std::printf("  %.1f ms (%.1f-%.1f, cpu %.1f; chart %.1f, tab %.1f)   target <= %.0f ms  %s\n", r.medianMs,
                        r.minMs, r.maxMs, r.cpuMedianMs, r.chartMedianMs, r.tabMedianMs, kTargetMs,
                        ok ? "ok" : "MISSED");
            std::fflush(stdout);
            rc = ok ? 0 : 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            rc = 2;
        }
    }
    std::error_code ec;
    fs::remove_all(runtime, ec);
    return rc;
}
