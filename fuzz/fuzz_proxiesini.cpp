// proxies.ini as a run and "morvane-cli proxies" read it, and the pool written back: never
// a crash, only proxies a run can use, and what is written reads back the same; the lines
// of an import as the proxy dialog takes them.
#include "data/proxypool.h"
#include "errors.h"
#include "fuzz_support.h"

#include <string>
#include <vector>

using namespace morvane;

namespace {

bool Same(const std::vector<PoolProxy>& a, const std::vector<PoolProxy>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].Server != b[i].Server || a[i].Port != b[i].Port || a[i].User != b[i].User ||
            a[i].Password != b[i].Password || a[i].Engines != b[i].Engines || a[i].Active != b[i].Active)
            return false;
    return true;
}

void CheckUsable(const PoolProxy& p) {
    if (p.Server.empty() || p.Port < 1 || p.Port > 65535)
        fuzz::Fail("a proxy without a server or port was read");
    if (p.Server.find_first_of("\r\n|") != std::string::npos)
        fuzz::Fail("a server holding a line break or a bar was read");
    PoolProxy again;
    std::string why;
    if (!ParseProxyAddress(p.Address(), again, why) || again.Server != p.Server || again.Port != p.Port)
        fuzz::Fail("an address read does not parse back the same");
    for (const std::string& t : p.Engines)
        if (t.empty() || t.find('|') != std::string::npos)
            fuzz::Fail("an empty Target or one holding a bar was read");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // the file [NUL lines to import]
    const auto parts = fuzz::SplitParts(fuzz::AsText(data, size), 2);
    const auto file = fuzz::WriteScratch(kPoolFileName, parts[0]);

    std::vector<std::string> warnings;
    std::vector<PoolProxy> read;
    try {
        read = LoadProxyPool(file, &warnings);
    } catch (const EMorvane&) {
        fuzz::Fail("a pool file that is there could not be read");
    }
    for (const PoolProxy& p : read)
        CheckUsable(p);

    std::vector<PoolProxy> imported = ParseProxyLines(parts[1]);
    for (const PoolProxy& p : imported)
        CheckUsable(p);
    // A password keeps what follows the user, ":" included.
    std::vector<PoolProxy> pool = read;
    pool.insert(pool.end(), imported.begin(), imported.end());
    std::vector<PoolProxy> back;
    try {
        SaveProxyPool(file, pool);
        back = LoadProxyPool(file);
    } catch (const EInOutError&) {
        // A control character in a user or password, or a Target the file cannot hold.
        return 0;
    }
    // The file trims values as it reads them: a user with blanks around comes back
    // without them. The password is stored protected, so it comes back whole.
    std::vector<PoolProxy> want = pool;
    for (PoolProxy& p : want) {
        const size_t b = p.User.find_first_not_of(" \t");
        const size_t e = p.User.find_last_not_of(" \t");
        p.User = b == std::string::npos ? std::string() : p.User.substr(b, e - b + 1);
    }
    if (!Same(back, want))
        fuzz::Fail("the pool reads otherwise once written");
    return 0;
}
