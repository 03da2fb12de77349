// The main window against large workspaces, on the offscreen platform:
//  - a site's history of 100,000 and of 200,000 lines read into the grid and drawn as
//    a chart, and how the cost grows with the lines: with 10 engines (10,000 runs) and
//    with 2 engines (50,000 runs), so a cost that follows the runs shows;
//  - start-up with 10 engines and 5,000 sites of 10 keywords each, up to the first
//    paint of the shown window;
//  - 排名总览 over 2,000 keywords on 2 engines with a year of daily runs (2,000 K_ files of
//    730 lines): from the press until the table is filled and drawn, first with a new
//    window's empty cache and again after a run, and the worst lateness of a 10 ms timer
//    on the main thread meanwhile;
//  - a run of 16,000 queries from the shown window against the bench engines in a
//    process of their own: how long 数据采集 takes to return, the worst lateness of a
//    10 ms timer on the main thread while the run goes, and the time from closing the
//    window during a run until the program could exit.
// Prints the medians and the growth ratio next to the targets; exits 1 when a target
// is missed (2 when a run goes wrong), so a run in a script shows it. With the argument
// "history" only the history loads are measured, with "overview" only the overview.
#include "data/history.h"
#include "data/workspace.h"
#include "gui/common/messagebox.h"
#include "gui/mainwindow/historymodel.h"
#include "gui/mainwindow/overviewpane.h"
#include "query/journal.h"
#include "gui/mainwindow/tfmmain.h"
#include "platform/limits.h"
#include "platform/online.h"
#include "query/engine.h"
#include "query/worker.h"
#include "text/codepage.h"
#include "server/benchengine.h"

#include "platform/timezone.h"

#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QChartView>
#include <QLineSeries>
#include <QListWidget>
#include <QStackedWidget>
#include <QTableView>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace morvane;
using morvane::gui::MessageBox;
using morvane::gui::OverviewPane;
using morvane::gui::TfmMain;

namespace {

constexpr int kEngines = 10;
constexpr int kSites = 5000;
constexpr int kKeywordsPerSite = 10;
constexpr double kLoadTargetMs = 150;
constexpr double kGrowthTarget = 2.2;
constexpr double kStartTargetMs = 1000;

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// CPU time of this thread: leaves out the time it waited for a core while other work
// ran on the machine.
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

// Half the names are Chinese, so the GBK paths of reading and matching are taken.
std::vector<std::string> EngineNames() {
    const char* utf8[kEngines] = {"Google", "百度", "Yahoo", "雅虎", "Bing",
                                  "必应",   "Sogou", "搜狗", "Youdao", "有道"};
    std::vector<std::string> names;
    for (const char* n : utf8)
        names.push_back(Gbk(n));
    return names;
}

std::string CatalogueXml(const std::vector<std::string>& engines) {
    std::string body = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<SearchEngines>";
    for (size_t i = 0; i < engines.size(); ++i) {
        const std::string t = std::to_string(i);
        body += "<Serach Target=\"http://e" + t + "/\"><name>" + engines[i] +
                "</name><charset>GB2312</charset><site><url>http://127.0.0.1:1/s" + t +
                "?{$SITE}</url><regexpr>x</regexpr></site><link><url>http://127.0.0.1:1/l" + t +
                "?{$SITE}</url><regexpr>x</regexpr></link><keyword><url>http://127.0.0.1:1/k" + t +
                "?{$KEYWORD}</url><regexpr>x</regexpr><page>1</page></keyword></Serach>";
    }
    return body + "</SearchEngines>\n";
}

std::string SiteXml(int sites, int keywords) {
    std::string body = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<WebSites>";
    const std::string kw = Gbk("关键字");
    for (int s = 0; s < sites; ++s) {
        body += "<Site Target=\"www.site" + std::to_string(s) + ".com\">";
        for (int k = 0; k < keywords; ++k)
            body += "<keyword>" + kw + std::to_string(k) + "</keyword>";
        body += "</Site>";
    }
    return body + "</WebSites>\n";
}

// One run an hour from the start of 2024, every engine counted in each run; the
// calendar comes from the C library so every stamp is a real date and time.
std::string HistoryText(const std::vector<std::string>& engines, int runs) {
    std::tm start{};
    start.tm_year = 124;
    start.tm_mday = 1;
    const std::time_t t0 = ::timegm(&start);
    std::string text;
    text.reserve(static_cast<size_t>(runs) * engines.size() * 36);
    char stamp[32];
    unsigned seed = 12345;
    for (int r = 0; r < runs; ++r) {
        std::time_t t = t0 + static_cast<std::time_t>(r) * 3600;
        std::tm tm{};
        ::gmtime_r(&t, &tm);
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H:%M:%S", &tm);
        for (const std::string& e : engines) {
            seed = seed * 1103515245u + 12345u;
            text += stamp;
            text += '|';
            text += e;
            text += '|';
            text += std::to_string(1000 + (seed >> 8) % 4'000'000);
            text += "\r\n";
        }
    }
    return text;
}

// A workspace directory in the layout the window expects; removed with the object.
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

// Paints seen by the widgets we wait for.
class PaintWatch : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            for (auto& [w, seen] : m_watched)
                if (w == o)
                    seen = true;
        return false;
    }
    void Watch(QObject* o) {
        m_watched.emplace_back(o, false);
        o->installEventFilter(this);
    }
    void Rearm() {
        for (auto& p : m_watched)
            p.second = false;
    }
    // Runs the event loop until every watched widget has painted; false on giving up.
    bool WaitAllPainted() {
        const auto giveUp = Clock::now() + std::chrono::seconds(30);
        while (!AllPainted() && Clock::now() < giveUp)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        return AllPainted();
    }
    bool AllPainted() const {
        return std::all_of(m_watched.begin(), m_watched.end(), [](const auto& p) { return p.second; });
    }

private:
    std::vector<std::pair<QObject*, bool>> m_watched;
};

// Thrown, not exited, so the temporary workspaces are still removed.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

void CheckStarted(const char* what, const TfmMain& w, int engines = kEngines) {
    if (!MessageBox::shown().empty())
        Fail(std::string(what) + ": the window reported: " + MessageBox::shown().front().text.toStdString());
    if (w.Engines().clbEng()->count() != engines)
        Fail(std::string(what) + ": " + std::to_string(w.Engines().clbEng()->count()) + " engines listed");
}

struct LoadResult {
    size_t lines = 0;
    double medianMs = 0;
    double minMs = 0;
    double maxMs = 0;
    double cpuMedianMs = 0;
};

// One window showing one site's history, loaded again and again. Hidden, it times the
// window's own methods alone; shown, up to the repaint of grid and chart that a user
// waits for.
class LoadBench {
public:
    LoadBench(const fs::path& file, int engines, int runs, bool shown)
        : m_file(file), m_engines(engines), m_runs(runs), m_shown(shown) {
        MessageBox::clearShown();
        m_w = std::make_unique<TfmMain>();
        m_w->FormCreate();
        CheckStarted("history load", *m_w, engines);
        if (shown) {
            PaintWatch first;
            first.Watch(m_w.get());
            m_w->show();
            if (!first.WaitAllPainted())
                Fail("history load: the window never painted");
            m_watch.Watch(m_w->History().grid()->viewport());
            m_watch.Watch(m_w->History().chart()->viewport());
        }
    }

    // The first load of a window starts from an empty grid, the later ones from the
    // table already shown; warm-up loads are left out of the figures.
    void Once(bool timed = true) {
        m_watch.Rearm();
        auto t0 = Clock::now();
        const double cpu0 = ThreadCpuMs();
        m_w->History().LoadHistory(m_file);
        m_w->History().DrawChart(0);
        if (m_shown && !m_watch.WaitAllPainted())
            Fail("history load: grid and chart never repainted");
        if (timed) {
            m_ms.push_back(MsSince(t0));
            m_cpuMs.push_back(ThreadCpuMs() - cpu0);
        }
        QApplication::processEvents();
    }

    // Every line must have landed in the grid: one row per run, every cell filled, one
    // chart point per run.
    LoadResult Result() const {
        const HistoryTable& t = m_w->History().gridModel()->Table();
        const size_t lines = static_cast<size_t>(m_runs) * static_cast<size_t>(m_engines);
        size_t filled = 0;
        for (const auto& row : t.Values)
            filled += static_cast<size_t>(
                std::count_if(row.begin(), row.end(), [](const std::string& v) { return !v.empty(); }));
        const int points = static_cast<int>(m_w->History().seLines()->count());
        if (t.Stamps.size() != static_cast<size_t>(m_runs) || filled != lines || points != m_runs)
            Fail("history load: " + std::to_string(t.Stamps.size()) + " rows, " + std::to_string(filled) +
                 " cells, " + std::to_string(points) + " points for " + std::to_string(lines) + " lines");
        const auto [lo, hi] = std::minmax_element(m_ms.begin(), m_ms.end());
        return LoadResult{lines, Median(m_ms), *lo, *hi, Median(m_cpuMs)};
    }
    const std::vector<double>& Times() const { return m_ms; }

private:
    fs::path m_file;
    int m_engines;
    int m_runs;
    bool m_shown;
    std::unique_ptr<TfmMain> m_w;
    PaintWatch m_watch;
    std::vector<double> m_ms;
    std::vector<double> m_cpuMs;
};

struct GrowthResult {
    LoadResult small, big;
    double ratio = 0;        // of the medians
    double pairedRatio = 0;  // median of the ratios of neighbouring runs
};

// The two sizes are loaded in turn, so a machine busy with other work slows both alike
// and the ratio between them stays meaningful.
GrowthResult MeasureGrowth(int engineCount, int smallRuns, int bigRuns, int repeats, bool shown) {
    std::vector<std::string> engines = EngineNames();
    engines.resize(static_cast<size_t>(engineCount));
    Workspace ws("morvane-wbench-load");
    WriteBytes(ws.dir / "se.xml", CatalogueXml(engines));
    WriteBytes(ws.dir / "site.xml", SiteXml(2, 1));
    SetAppDir(ws.dir);
    auto historyFile = [&](const char* site, int runs) {
        EnsureDataFile(SiteHistoryName(site));
        fs::path file = DataFilePath(DataDir(), SiteHistoryName(site));
        WriteBytes(file, HistoryText(engines, runs));
        return file;
    };
    const fs::path smallFile = historyFile("www.site0.com", smallRuns);
    const fs::path bigFile = historyFile("www.site1.com", bigRuns);

    LoadBench small(smallFile, engineCount, smallRuns, shown);
    LoadBench big(bigFile, engineCount, bigRuns, shown);
    small.Once(false);
    big.Once(false);
    LoadBench* order[2] = {&small, &big};
    for (int i = 0; i < repeats; ++i) {
        order[i % 2]->Once();
        order[1 - i % 2]->Once();
    }
    GrowthResult g;
    g.small = small.Result();
    g.big = big.Result();
    std::vector<double> ratios;
    for (size_t i = 0; i < small.Times().size(); ++i)
        ratios.push_back(big.Times()[i] / small.Times()[i]);
    g.ratio = g.big.medianMs / g.small.medianMs;
    g.pairedRatio = Median(ratios);
    return g;
}

struct StartResult {
    double firstMs = 0;
    double medianMs = 0;
    double minMs = 0;
    double cpuMedianMs = 0;
    int treeItems = 0;
};

StartResult MeasureStart(int repeats) {
    Workspace ws("morvane-wbench-start");
    WriteBytes(ws.dir / "se.xml", CatalogueXml(EngineNames()));
    WriteBytes(ws.dir / "site.xml", SiteXml(kSites, kKeywordsPerSite));
    SetAppDir(ws.dir);

    StartResult r;
    std::vector<double> ms, cpuMs;
    for (int i = 0; i < repeats; ++i) {
        MessageBox::clearShown();
        PaintWatch watch;
        auto t0 = Clock::now();
        const double cpu0 = ThreadCpuMs();
        auto w = std::make_unique<TfmMain>();
        w->FormCreate();
        watch.Watch(w.get());
        watch.Watch(w->Tree().rztSite()->viewport());
        w->show();
        const bool painted = watch.WaitAllPainted();
        const double took = MsSince(t0);
        const double cpu = ThreadCpuMs() - cpu0;
        CheckStarted("start-up", *w);
        if (!painted)
            Fail("start-up: no paint within 30 s");
        int items = 0;
        if (QTreeWidgetItem* root = w->Tree().Root()) {
            items = 1 + root->childCount();
            for (int s = 0; s < root->childCount(); ++s)
                items += root->child(s)->childCount();
        }
        r.treeItems = items;
        if (i == 0)
            r.firstMs = took;
        else {
            ms.push_back(took);
            cpuMs.push_back(cpu);
        }
        w.reset();
        QApplication::processEvents();
    }
    r.medianMs = Median(ms);
    r.minMs = *std::min_element(ms.begin(), ms.end());
    r.cpuMedianMs = Median(cpuMs);
    return r;
}

const char* Verdict(bool ok) { return ok ? "ok" : "MISSED"; }

// The loads with few engines and with many: the same number of lines, so a cost that
// follows the runs instead of the lines shows in the first. Whether the targets hold.
bool ReportLoads() {
    const int repeats = 15;
    struct Shape {
        int engines, runs;
    };
    const Shape shapes[] = {{kEngines, 10'000}, {2, 50'000}};
    bool ok = true;
    for (const Shape& sh : shapes) {
        const GrowthResult g = MeasureGrowth(sh.engines, sh.runs, 2 * sh.runs, repeats, false);
        const bool smallOk = g.small.medianMs <= kLoadTargetMs;
        const bool growthOk = g.ratio <= kGrowthTarget;
        ok = ok && smallOk && growthOk;
        std::printf("LoadHistory + DrawChart, %d engines, one stamp per run, median of %d (min-max, cpu)\n",
                    sh.engines, repeats);
        std::printf("  %7zu lines: %8.1f ms (%.1f-%.1f, %.1f)   target <= %.0f ms  %s\n", g.small.lines,
                    g.small.medianMs, g.small.minMs, g.small.maxMs, g.small.cpuMedianMs, kLoadTargetMs,
                    Verdict(smallOk));
        std::printf("  %7zu lines: %8.1f ms (%.1f-%.1f, %.1f)\n", g.big.lines, g.big.medianMs, g.big.minMs,
                    g.big.maxMs, g.big.cpuMedianMs);
        std::printf("  2x the lines cost %.2fx the time (paired %.2fx); ideal 2.00x, target <= %.1fx  %s\n",
                    g.ratio, g.pairedRatio, kGrowthTarget, Verdict(growthOk));
        std::fflush(stdout);
    }
    // For reference, not a target: the same with the window shown, to the repaint.
    for (const Shape& sh : shapes) {
        const GrowthResult g = MeasureGrowth(sh.engines, sh.runs, 2 * sh.runs, repeats, true);
        std::printf("The same, %d engines, window shown, up to the repaint of grid and chart\n", sh.engines);
        std::printf("  %7zu lines: %8.1f ms (%.1f-%.1f)\n", g.small.lines, g.small.medianMs, g.small.minMs,
                    g.small.maxMs);
        std::printf("  %7zu lines: %8.1f ms (%.1f-%.1f)\n", g.big.lines, g.big.medianMs, g.big.minMs, g.big.maxMs);
        std::printf("  2x the lines cost %.2fx the time (paired %.2fx)\n", g.ratio, g.pairedRatio);
        std::fflush(stdout);
    }
    return ok;
}

int HistoryOnly() {
    try {
        return ReportLoads() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}

constexpr int kRunSites = 2000;
constexpr int kRunEngines = 4;
constexpr int kRunPort = 18492;
constexpr double kStartRunTargetMs = 50;
constexpr double kLatenessTargetMs = 100;
constexpr double kCloseTargetMs = 1000;

std::string RunCatalogueXml() {
    const std::string host = "http://127.0.0.1:" + std::to_string(kRunPort);
    std::string body = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<SearchEngines>";
    for (int i = 0; i < kRunEngines; ++i) {
        const bool utf8 = i % 2 == 1;
        const std::string search = utf8 ? "/utf8/search?q=" : "/gb/s?wd=";
        const std::string expr = utf8 ? Gbk("约+[\\d\\,\\.]+个结果") : Gbk("找到相关网页约+[\\d\\,\\.]+篇");
        body += "<Serach Target=\"" + host + "/e" + std::to_string(i) + "\"><name>" + Gbk("引擎") + std::to_string(i) +
                "</name><charset>" + (utf8 ? "UTF-8" : "GB2312") + "</charset><site><url>" + host + search +
                "site%3A{$SITE}&amp;e=" + std::to_string(i) + "</url><regexpr>" + expr + "</regexpr></site><link><url>" +
                host + search + "link%3A{$SITE}&amp;e=" + std::to_string(i) + "</url><regexpr>" + expr +
                "</regexpr></link><keyword><url>" + host + search + "{$KEYWORD}</url><regexpr>x</regexpr><page>1</page>"
                "</keyword></Serach>";
    }
    return body + "</SearchEngines>\n";
}

struct RunResult {
    int queries = 0;
    double startMs = 0;
    double worstLateMs = 0;
    double runMs = 0;
    double closeMs = 0;
    double windowGoneMs = 0;
    int closeQueries = 0;
};

// The 10 ms timer's worst lateness until done() holds.
double WatchLateness(const std::function<bool()>& done, double limitMs) {
    QElapsedTimer since;
    double worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worst = std::max(worst, static_cast<double>(since.nsecsElapsed()) / 1e6 - 10.0);
        since.restart();
    });
    since.start();
    tick.start();
    QElapsedTimer total;
    total.start();
    while (!done() && total.elapsed() < limitMs)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    tick.stop();
    return worst;
}

// ---- the overview ----

constexpr int kOverviewSites = 200;
constexpr int kOverviewKeywordsPerSite = 10;
constexpr int kOverviewEngines = 2;
constexpr int kOverviewDays = 365;
constexpr double kOverviewOpenTargetMs = 1000;
constexpr double kOverviewReopenTargetMs = 200;
constexpr double kOverviewLateTargetMs = 100;

struct OverviewResult {
    size_t files = 0;
    size_t lines = 0;
    std::vector<double> openMs, reopenMs;
    double worstLateMs = 0;
    int rows = 0;
};

// One day's run of every keyword on both engines, through the history writer and the
// journal's, as a run writes them: each keyword's lines in one batch.
void WriteOverviewRun(const fs::path& data, const std::vector<std::string>& engines, int64_t run,
                      std::chrono::system_clock::time_point at, unsigned& seed, bool journal) {
    const std::string stamp = FormatStamp(at);
    std::vector<PendingLine> lines;
    for (int s = 0; s < kOverviewSites; ++s) {
        const std::string site = "www.site" + std::to_string(s) + ".com";
        for (int k = 0; k < kOverviewKeywordsPerSite; ++k) {
            const std::string bare = KeywordHistoryName(site, Gbk("关键字") + std::to_string(k));
            const fs::path file = DataFilePath(data, bare);
            for (const std::string& e : engines) {
                seed = seed * 1103515245u + 12345u;
                const int rank = static_cast<int>((seed >> 8) % 60); // 0: not found
                const std::string value = rank == 0 ? "0|0" : std::to_string(rank) + "|" + std::to_string((rank + 9) / 10);
                lines.push_back(PendingLine{file, stamp + "|" + e + "|" + value, {}, FileLinks::Follow});
                if (journal)
                    JournalQueryOk(data, stamp, run, e, bare + ".dat", value);
            }
        }
    }
    AppendHistoryLines(data, lines);
    for (const PendingLine& l : lines)
        if (!l.Error.empty())
            Fail("overview: " + l.Error);
}

OverviewResult MeasureOverview(int opens, int reopens) {
    std::vector<std::string> engines = EngineNames();
    engines.resize(kOverviewEngines);
    Workspace ws("morvane-wbench-overview");
    WriteBytes(ws.dir / "se.xml", CatalogueXml(engines));
    WriteBytes(ws.dir / "site.xml", SiteXml(kOverviewSites, kOverviewKeywordsPerSite));
    SetAppDir(ws.dir);
    const fs::path data = DataDir(ws.dir);
    fs::create_directories(data);
    // A year of daily runs up to yesterday; the last one journaled, as the journal keeps
    // only recent runs.
    const auto now = std::chrono::system_clock::now();
    unsigned seed = 4242;
    int64_t run = 0;
    for (int d = kOverviewDays; d >= 1; --d) {
        run = d == 1 ? BeginJournalRun(data) : run;
        WriteOverviewRun(data, engines, run, now - std::chrono::hours(24 * d), seed, d == 1);
    }
    OverviewResult r;
    r.files = static_cast<size_t>(kOverviewSites) * kOverviewKeywordsPerSite;
    r.lines = r.files * kOverviewDays * kOverviewEngines;
    const int rows = static_cast<int>(r.files) * kOverviewEngines;

    // From the press of 排名总览 until the table holds every row and has drawn them.
    auto press = [&](TfmMain& w) {
        OverviewPane& pane = w.Overview();
        const int builds = pane.Builds();
        PaintWatch paint;
        paint.Watch(pane.tblRanks()->viewport());
        bool built = false;
        // The paint of the filled table, not of the empty one: the rows are on it when the
        // pane says it is built, before the next paint.
        const QMetaObject::Connection c = QObject::connect(&pane, &OverviewPane::Built, [&] {
            if (pane.Builds() > builds && !pane.Building()) {
                built = true;
                paint.Rearm();
            }
        });
        const auto t0 = Clock::now();
        double ms = 0;
        w.actOverview()->trigger();
        const double late = WatchLateness(
            [&] {
                if (built && paint.AllPainted()) {
                    ms = MsSince(t0);
                    return true;
                }
                return false;
            },
            60000);
        QObject::disconnect(c);
        if (!built || ms == 0)
            Fail("overview: the table was not filled within a minute");
        if (pane.rankModel()->rowCount() != rows)
            Fail("overview: " + std::to_string(pane.rankModel()->rowCount()) + " rows for " + std::to_string(rows));
        r.worstLateMs = std::max(r.worstLateMs, late);
        r.rows = pane.rankModel()->rowCount();
        return ms;
    };
    // Back to the grid and chart, as a click on a node does.
    auto leave = [](TfmMain& w) {
        w.Tree().rztSite()->setCurrentItem(w.Tree().Root()->child(0));
        QApplication::processEvents();
    };
    auto open = [&] {
        MessageBox::clearShown();
        auto w = std::make_unique<TfmMain>();
        w->FormCreate();
        CheckStarted("overview", *w, kOverviewEngines);
        PaintWatch first;
        first.Watch(w.get());
        w->show();
        if (!first.WaitAllPainted())
            Fail("overview: the window never painted");
        return w;
    };
    // A new window each time: the overview's cache starts empty (the files stay in the
    // system's cache).
    for (int i = 0; i < opens; ++i) {
        auto w = open();
        r.openMs.push_back(press(*w));
        leave(*w);
    }
    // Then one window: a run of every keyword, and 排名总览 again.
    auto w = open();
    press(*w);
    for (int i = 0; i < reopens; ++i) {
        leave(*w);
        WriteOverviewRun(data, engines, BeginJournalRun(data), now + std::chrono::minutes(i), seed, true);
        r.reopenMs.push_back(press(*w));
    }
    return r;
}

bool ReportOverview() {
    const OverviewResult r = MeasureOverview(5, 5);
    const double open = Median(r.openMs);
    const double reopen = Median(r.reopenMs);
    const bool openOk = open <= kOverviewOpenTargetMs;
    const bool reopenOk = reopen <= kOverviewReopenTargetMs;
    const bool lateOk = r.worstLateMs <= kOverviewLateTargetMs;
    std::printf("排名总览, %zu keyword files x %d engines x %d daily runs (%zu lines), %d rows, median of %zu (min-max)\n",
                r.files, kOverviewEngines, kOverviewDays, r.lines, r.rows, r.openMs.size());
    std::printf("  first open, the table filled and drawn: %8.1f ms (%.1f-%.1f)   target <= %.0f ms  %s\n", open,
                *std::min_element(r.openMs.begin(), r.openMs.end()), *std::max_element(r.openMs.begin(), r.openMs.end()),
                kOverviewOpenTargetMs, Verdict(openOk));
    std::printf("  reopen after a run:                     %8.1f ms (%.1f-%.1f)   target <= %.0f ms  %s\n", reopen,
                *std::min_element(r.reopenMs.begin(), r.reopenMs.end()),
                *std::max_element(r.reopenMs.begin(), r.reopenMs.end()), kOverviewReopenTargetMs, Verdict(reopenOk));
    std::printf("  a 10 ms timer was at worst %.1f ms late meanwhile   target <= %.0f ms  %s\n", r.worstLateMs,
                kOverviewLateTargetMs, Verdict(lateOk));
    std::fflush(stdout);
    return openOk && reopenOk && lateOk;
}

RunResult MeasureRun() {
    RunResult r;
    const pid_t server = StartBenchEngine(kRunPort, 50, 40960);
    if (server < 0)
        Fail("window run: the bench engine did not start");
    Workspace ws("morvane-wbench-run");
    WriteBytes(ws.dir / "se.xml", RunCatalogueXml());
    WriteBytes(ws.dir / "site.xml", SiteXml(kRunSites, 0));
    SetAppDir(ws.dir);
    MessageBox::clearShown();
    auto w = std::make_unique<TfmMain>();
    w->FormCreate();
    w->Run().StatusDelayMs = 0;
    w->show();
    QApplication::processEvents();
    auto startRun = [&] {
        QTreeWidgetItem* root = w->Tree().Root();
        for (int i = 0; i < root->childCount(); ++i)
            root->child(i)->setCheckState(0, Qt::Checked);
        if (!w->Engines().cbAllSe()->isChecked())
            w->Engines().cbAllSe()->click();
        const auto t0 = Clock::now();
        w->Run().actGet()->trigger();
        return MsSince(t0);
    };
    r.startMs = startRun();
    r.queries = RunningWorkers();
    const auto t0 = Clock::now();
    r.worstLateMs = WatchLateness([] { return RunningWorkers() == 0; }, 600000);
    r.runMs = MsSince(t0);
    if (RunningWorkers() != 0)
        Fail("window run: the run did not end within 10 minutes");

    // Closed during a second run, half a second in: what main() does after the window is gone.
    startRun();
    WatchLateness([] { return false; }, 500);
    r.closeQueries = RunningWorkers();
    const auto c0 = Clock::now();
    w->close();
    w.reset();
    r.windowGoneMs = MsSince(c0);
    if (RunningWorkers() != 0)
        TransferEngine::Instance().StopAll();
    TransferEngine::ShutdownInstance();
    r.closeMs = MsSince(c0);
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    // As the window program does at start-up.
    morvane::PinLocalTimeZone();
    morvane::RaiseOpenFileLimit();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The toolkit wants a private runtime directory of mode 0700.
    const fs::path runtime = fs::temp_directory_path() / ("morvane-wbench-" + std::to_string(::getpid()));
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    int rc = 0;
    {
        QApplication app(argc, argv);
        // A box would wait for a click that never comes: record it and go on.
        MessageBox::setAnswerAll(true);
        SetOnlineSource([] { return true; });

        if (argc > 1 && std::strcmp(argv[1], "history") == 0)
            rc = HistoryOnly();
        else if (argc > 1 && std::strcmp(argv[1], "overview") == 0)
            try {
                rc = ReportOverview() ? 0 : 1;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                rc = 2;
            }
        else
        try {
            // First, so that its first run is the process's first window: fonts and styles not
            // yet loaded.
            const StartResult start = MeasureStart(6);
            const bool startOk = start.medianMs <= kStartTargetMs;
            std::printf("Start-up to the first paint, %d engines, %d sites x %d keywords (%d tree items)\n", kEngines,
                        kSites, kKeywordsPerSite, start.treeItems);
            std::printf("  first window of the process %.1f ms; then median %.1f ms (min %.1f, cpu %.1f)"
                        "   target <= %.0f ms  %s\n",
                        start.firstMs, start.medianMs, start.minMs, start.cpuMedianMs, kStartTargetMs,
                        Verdict(startOk));
            std::fflush(stdout);

            const bool loadsOk = ReportLoads();
            const bool overviewOk = ReportOverview();

            const RunResult run = MeasureRun();
            const bool runStartOk = run.startMs <= kStartRunTargetMs;
            const bool lateOk = run.worstLateMs <= kLatenessTargetMs;
            const bool closeOk = run.closeMs <= kCloseTargetMs;
            std::printf("A run of %d queries from the window (%d sites x %d engines x 2 counts, 40 KB pages, 50 ms "
                        "latency, the bench engines in their own process)\n",
                        run.queries, kRunSites, kRunEngines);
            std::printf("  数据采集 returned after %.1f ms   target <= %.0f ms  %s\n", run.startMs, kStartRunTargetMs,
                        Verdict(runStartOk));
            std::printf("  a 10 ms timer was at worst %.1f ms late during the run (%.0f ms)   target <= %.0f ms  %s\n",
                        run.worstLateMs, run.runMs, kLatenessTargetMs, Verdict(lateOk));
            std::printf("  closed half a second into a second run (%d queries going): could exit after %.1f ms"
                        " (the window gone after %.1f ms)   target <= %.0f ms  %s\n",
                        run.closeQueries, run.closeMs, run.windowGoneMs, kCloseTargetMs, Verdict(closeOk));
            std::fflush(stdout);

            rc = loadsOk && overviewOk && startOk && runStartOk && lateOk && closeOk ? 0 : 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            rc = 2;
        }
    }
    std::error_code ec;
    fs::remove_all(runtime, ec);
    return rc;
}
