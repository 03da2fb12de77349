// One site-list operation (load, change, save) on a list of 5,000 sites with 10 keywords each.
#include "data/sitelist.h"
#include "text/codepage.h"
#include "xml/xmldocument.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace morvane;

struct Workspace {
    fs::path dir;
    Workspace() {
        std::string tmpl = (fs::temp_directory_path() / "morvane-bench-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        std::string body = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<WebSites>";
        // Converted to GBK so the bytes agree with the gb2312 encoding the XML header declares.
        const std::string kw = Utf8ToGbk("关键字");
        for (int s = 0; s < 5000; ++s) {
            body += "<Site Target=\"www.site" + std::to_string(s) + ".com\">";
            for (int k = 0; k < 10; ++k)
                body += "<keyword>" + kw + std::to_string(k) + "</keyword>";
            body += "</Site>";
        }
        body += "</WebSites>\n";
        // The unnamed stream closes at the end of this statement, so the file is flushed before a
        // benchmark reads it.
        std::ofstream(dir / "site.xml", std::ios::binary) << body;
    }
    ~Workspace() { fs::remove_all(dir); }
};

// The workspace is built before the timed loop, so writing its 50,000 keywords stays out of the
// figures.
void BM_SiteListRenameKeyword(benchmark::State& state) {
    Workspace ws;
    XmlDocument doc;
    SiteList list(doc, ws.dir);
    // Keyword 5 exists in the generated list; flip then swaps the two names, so each rename undoes
    // the one before and the next finds its old name present.
    const std::string a = Utf8ToGbk("关键字5"), b = Utf8ToGbk("新关键字");
    bool flip = false;
    for (auto _ : state) {
        // The last site: the walk covers the whole list.
        list.RenameKeyword("www.site4999.com", flip ? b : a, flip ? a : b);
        flip = !flip;
    }
}
BENCHMARK(BM_SiteListRenameKeyword)->Unit(benchmark::kMillisecond);

// Deleting the site just added brings the list back to 5,000 sites, so it doesn't grow with the
// iteration count.
void BM_SiteListAddAndDeleteSite(benchmark::State& state) {
    Workspace ws;
    XmlDocument doc;
    SiteList list(doc, ws.dir);
    for (auto _ : state) {
        list.AddSite("www.added.com");
        list.DeleteSite("www.added.com");
    }
    // An iteration is two operations, an add and a delete: 100 iterations count as 200, and the
    // inverted rate divides the elapsed time by that.
    state.counters["ms_per_operation"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 2, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SiteListAddAndDeleteSite)->Unit(benchmark::kMillisecond);

void BM_SiteListRead(benchmark::State& state) {
    Workspace ws;
    XmlDocument doc;
    SiteList list(doc, ws.dir);
    for (auto _ : state)
        benchmark::DoNotOptimize(list.Read());
}
BENCHMARK(BM_SiteListRead)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
