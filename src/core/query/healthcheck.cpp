#include "query/healthcheck.h"

#include "data/enginesettings.h"
#include "data/history.h"
#include "data/proxy.h"
#include "data/workspace.h"
#include "errors.h"
#include "io/atomicsave.h"
#include "io/file.h"
#include "query/cooling.h"
#include "query/engine.h"
#include "query/proxyrotation.h"
#include "query/query.h"
#include "query/run.h"
#include "text/codepage.h"
#include "text/textutil.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <utility>

namespace morvane {
namespace {

// The pages of one engine's check.
enum Slot : size_t { kSitePage, kLinkPage, kKeywordPage1, kKeywordPage2, kSlots };

const char* const kSlotNames[kSlots] = {"计数查询", "链接查询", "第1页", "第2页"};

// The fewest distinct results a first page of a working description shows.
constexpr size_t kMinFirstPageResults = 5;

struct Probe {
    std::string Url; // empty: not asked
    PageReading How;
    std::optional<PageMatches> Page;
    std::exception_ptr Error;
    std::string Via;      // the pool's proxy it last went through; empty: none
    bool Retried = false; // asked once more through the pool's next proxy
};

struct EngineCheck {
    const TSEO* Engine = nullptr;
    std::array<Probe, kSlots> Probes;
    // The template's missing parts: the status, then the reason.
    std::vector<std::pair<std::string, std::string>> Template;
    std::string Cooling; // why it is not asked: it cools down
};

// Counts the fetches (and pauses) not yet ended.
class Pending {
public:
    void Add() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
    }
    void Done() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_count == 0)
            m_cv.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_count == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count = 0;
};

struct CheckState {
    TransferEngine* Engine = nullptr;
    ProxySettings Proxy;
    PageFetcher Options;
    RunCoolDown CoolDowns;
    // Serves the engines an active proxy of the pool serves.
    RunProxyPool Pool;
    Pending Left;
};

std::string ThroughProxy(const std::string& address) {
    return address.empty() ? std::string() : Gbk("代理 ") + address + Gbk("：");
}

bool BlockedPage(const std::optional<PageMatches>& page) {
    return page && page->Matches.empty() && page->Empty.What == EmptyPage::Kind::Blocked;
}

bool Holds(const std::string& tmpl, const char* part) { return tmpl.find(part) != std::string::npos; }

void Send(CheckState& s, EngineCheck& c, Slot slot) {
    const std::string key = c.Engine->Name;
    TransferEngine::Request r;
    r.Url = c.Probes[slot].Url;
    r.Proxy = s.Proxy;
    r.Options = s.Options;
    r.Order = slot >= kKeywordPage1 ? TransferEngine::Priority::Keyword : TransferEngine::Priority::Count;
    r.EngineKey = key;
    // Through the pool, as a run: the next proxy of the engine's share that does not cool.
    std::optional<size_t> via;
    if (s.Pool.Serves(key)) {
        std::optional<RunProxyPool::Pick> pick = s.Pool.Next(key);
        if (!pick) {
            c.Probes[slot].Error = std::make_exception_ptr(EMorvane(Gbk("全部代理被拦截或不可用")));
            return;
        }
        r.Proxy = pick->Settings;
        r.EngineKey = pick->EngineKey;
        via = pick->Index;
        c.Probes[slot].Via = pick->Address;
    }
    // An engine that blocked the check is not asked any more, as in a run.
    r.BeforeSend = [&s, key] {
        if (std::string why = s.CoolDowns.SkipReason(key); !why.empty())
            throw ECoolingDown(why);
    };
    r.Ended = [&s, key, via](const std::exception_ptr& error) {
        if (!via) {
            if (IsBlockingError(error))
                s.CoolDowns.NoteBlocked(key, std::time(nullptr));
            return;
        }
        // The proxy, or the pair, cools; the engine once it has no proxy left.
        if (IsProxyFailure(error))
            s.Pool.NoteProxyFailed(*via, std::time(nullptr));
        else if (IsBlockingError(error))
            s.Pool.NoteBlocked(*via, key, std::time(nullptr));
        else
            return;
        if (s.Pool.Exhausted(key))
            s.CoolDowns.NoteBlocked(key, std::time(nullptr));
    };
    r.Done = [&s, &c, slot, key, via](TransferEngine::Fetched page, std::exception_ptr error) {
        Probe& p = c.Probes[slot];
        p.Page.reset();
        if (!error) {
            try {
                p.Page = ReadPage(p.How, p.Url, std::move(page));
            } catch (...) {
                error = std::current_exception();
            }
        }
        p.Error = error;
        bool again = via && (IsProxyFailure(error) || IsBlockingError(error));
        if (BlockedPage(p.Page)) {
            if (via) {
                s.Pool.NoteBlocked(*via, key, std::time(nullptr));
                if (s.Pool.Exhausted(key))
                    s.CoolDowns.NoteBlocked(key, std::time(nullptr));
                again = true;
            } else {
                s.CoolDowns.NoteBlocked(key, std::time(nullptr));
            }
        } else if (p.Page && !p.Page->Matches.empty()) {
            if (via)
                s.Pool.NoteMatched(*via, key);
            s.CoolDowns.NoteMatched(key);
        }
        // A page a proxy failed or blocked is asked once more through the next one.
        if (again && !p.Retried && !s.Pool.Exhausted(key)) {
            p.Retried = true;
            Send(s, c, slot);
            s.Left.Done();
            return;
        }
        // Page 2 follows a first page that listed results, after the pause a run makes.
        if (slot == kKeywordPage1 && p.Page && !p.Page->Matches.empty() && !c.Probes[kKeywordPage2].Url.empty()) {
            s.Left.Add();
            s.Engine->After(1000, [&s, &c] {
                Send(s, c, kKeywordPage2);
                s.Left.Done();
            });
        }
        s.Left.Done();
    };
    s.Left.Add();
    s.Engine->Fetch(std::move(r));
}

// The engine's pages to ask for and its template's missing parts.
void Prepare(EngineCheck& c, const HealthProbe& probe, const std::vector<std::string>& markers,
             const std::vector<std::string>& noResult) {
    const TSEO& e = *c.Engine;
    QueryAsked count;
    count.Kind = QueryAsked::kCount;
    count.Site = probe.Site;
    count.Charset = e.Charset;
    count.Markers = markers;
    count.NoResult = noResult;
    const auto prepareCount = [&](Slot slot, const std::string& url, const std::string& expr, const char* name) {
        if (!Holds(url, "{$SITE}")) {
            c.Template.emplace_back(Gbk("模板缺少{$SITE}"), Gbk(name) + Gbk("的模板缺少{$SITE}"));
            return;
        }
        QueryAsked q = count;
        q.Url = url;
        q.Expr = expr;
        c.Probes[slot].Url = PageUrls(q).front();
        c.Probes[slot].How = PageReading{q.Charset, q.Expr, false, std::make_shared<const PageRules>(RulesFor(q))};
    };
    prepareCount(kSitePage, e.SiteURL, e.SiteExpr, "计数查询");
    prepareCount(kLinkPage, e.LinkURL, e.LinkExpr, "链接查询");

    QueryAsked key;
    key.Kind = QueryAsked::kKeyword;
    key.Url = e.KeyURL;
    key.Site = probe.Site;
    key.Keyword = probe.Keyword;
    key.Charset = e.Charset;
    key.Expr = e.KeyExpr;
    key.Markers = markers;
    key.NoResult = noResult;
    const bool paged = Holds(e.KeyURL, "{$COUNT}") || Holds(e.KeyURL, "{$INDEX}");
    if (!Holds(e.KeyURL, "{$KEYWORD}"))
        c.Template.emplace_back(Gbk("模板缺少{$KEYWORD}"), Gbk("关键字查询的模板缺少{$KEYWORD}"));
    if (e.Pages > 1 && !paged)
        c.Template.emplace_back(Gbk("模板缺少{$COUNT}或{$INDEX}"), Gbk("关键字查询的模板缺少{$COUNT}或{$INDEX}"));
    if (!Holds(e.KeyURL, "{$KEYWORD}"))
        return;
    key.Pages = e.Pages > 1 && paged ? 2 : 1;
    const std::vector<std::string> urls = PageUrls(key);
    const PageReading how{key.Charset, key.Expr, true, std::make_shared<const PageRules>(RulesFor(key))};
    for (size_t i = 0; i < urls.size(); ++i) {
        c.Probes[kKeywordPage1 + i].Url = urls[i];
        c.Probes[kKeywordPage1 + i].How = how;
    }
}

std::string Label(size_t slot) { return Gbk(kSlotNames[slot]) + Gbk("："); }

// A page read, not blocked: what its expression found is judged.
const PageMatches* ReadOk(const Probe& p) {
    if (!p.Page || (p.Page->Matches.empty() && p.Page->Empty.What == EmptyPage::Kind::Blocked))
        return nullptr;
    return &*p.Page;
}

std::string NoMatchText(const PageMatches& m) {
    return m.Empty.What == EmptyPage::Kind::Unrecognised ? m.Empty.Reason : Gbk("表达式没有匹配");
}

size_t DistinctResults(const PageMatches& m) {
    LinkList links;
    for (const std::string& link : m.Matches)
        links.Add(link);
    return links.size();
}

// Every finding in the order of the statuses: the first one's status is the engine's.
std::vector<std::pair<std::string, std::string>> Findings(const EngineCheck& c) {
    std::vector<std::pair<std::string, std::string>> found;
    // The fetch failed (not for the engine's cool-down, which a block of this check began).
    for (size_t i = 0; i < kSlots; ++i) {
        const Probe& p = c.Probes[i];
        if (!p.Error || IsBlockingError(p.Error))
            continue;
        try {
            std::rethrow_exception(p.Error);
        } catch (const ECoolingDown&) {
        } catch (...) {
            found.emplace_back(Gbk("不可达"),
                               Label(i) + ThroughProxy(p.Via) + FailedOutcome(std::current_exception()).Reason);
        }
    }
    for (size_t i = 0; i < kSlots; ++i) {
        const Probe& p = c.Probes[i];
        if (IsBlockingError(p.Error))
            found.emplace_back(Gbk("被拦截"), Label(i) + ThroughProxy(p.Via) + FailedOutcome(p.Error).Reason);
        else if (p.Page && !ReadOk(p))
            found.emplace_back(Gbk("被拦截"), Label(i) + ThroughProxy(p.Via) + p.Page->Empty.Reason);
    }
    found.insert(found.end(), c.Template.begin(), c.Template.end());
    if (const PageMatches* m = ReadOk(c.Probes[kSitePage]); m && m->Matches.empty())
        found.emplace_back(Gbk("计数无匹配"), Label(kSitePage) + NoMatchText(*m));
    for (Slot slot : {kSitePage, kLinkPage})
        if (const PageMatches* m = ReadOk(c.Probes[slot]); m && !m->Matches.empty() && QueryCount(*m).empty())
            found.emplace_back(Gbk("计数无数字"), Label(slot) + Gbk("匹配中没有数字"));
    if (const PageMatches* m = ReadOk(c.Probes[kLinkPage]); m && m->Matches.empty())
        found.emplace_back(Gbk("链接无匹配"), Label(kLinkPage) + NoMatchText(*m));
    const PageMatches* first = ReadOk(c.Probes[kKeywordPage1]);
    if (first) {
        if (const size_t n = DistinctResults(*first); n < kMinFirstPageResults)
            found.emplace_back(Gbk("第1页结果少于5个"),
                               Gbk("第1页只有") + std::to_string(n) + Gbk("个结果") +
                                   (n == 0 && first->Empty.What == EmptyPage::Kind::Unrecognised
                                        ? Gbk("（") + first->Empty.Reason + Gbk("）")
                                        : std::string()));
    }
    if (const PageMatches* second = ReadOk(c.Probes[kKeywordPage2]);
        first && second && !first->Matches.empty() && first->Matches == second->Matches)
        found.emplace_back(Gbk("第1页与第2页相同（翻页模板失效）"), Gbk("第2页的结果与第1页相同"));
    return found;
}

// A reason as one field of a line: no field separator, no line break.
std::string OneField(std::string_view text) {
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c >= 0x81 && c <= 0xFE && i + 1 < out.size()) {
            ++i;
            continue;
        }
        if (c == '|' || c == '\r' || c == '\n')
            out[i] = ' ';
    }
    return out;
}

} // namespace

HealthProbe ProbeFor(const HealthProbe& given, const HealthProbe& own, const HealthProbe& fallback) {
    auto pick = [](const std::string& a, const std::string& b, const std::string& c) -> const std::string& {
        return !a.empty() ? a : !b.empty() ? b : c;
    };
    return HealthProbe{pick(given.Site, own.Site, fallback.Site),
                       pick(given.Keyword, own.Keyword, fallback.Keyword)};
}

HealthProbe FirstProbe(const std::vector<RunNode>& nodes) {
    HealthProbe first;
    for (const RunNode& n : nodes) {
        if (n.Level == 1 && first.Site.empty())
            first.Site = n.Text;
        else if (n.Level == 2 && n.SiteText == first.Site && first.Keyword.empty())
            first.Keyword = n.Text;
    }
    return first;
}

bool EngineHealth::Healthy() const { return Status == Gbk(kHealthOk); }

HealthCheckOutcome CheckEngines(const HealthCheckSetup& setup) {
    HealthCheckOutcome out;
    // An engines.ini that cannot be read gives no engine settings of its own, as in a run.
    const auto own =
        ReadEngineSettings(setup.AppDir, [&](const std::string& warning) { out.Warnings.push_back(warning); });
    std::vector<EngineCheck> checks(setup.Engines.size());
    std::vector<EngineSettings> settings(setup.Engines.size());
    std::vector<HealthProbe> probes(setup.Engines.size());
    for (size_t i = 0; i < checks.size(); ++i) {
        checks[i].Engine = &setup.Engines[i];
        if (own)
            settings[i] = own->For(setup.Engines[i].Target);
        probes[i] = ProbeFor(setup.Given, HealthProbe{settings[i].ProbeSite, settings[i].ProbeKeyword},
                             setup.Fallback);
        if (probes[i].Site.empty())
            throw EMorvane(Gbk("没有用于体检的站点：请用 --site 指定，或在站点列表中添加站点"));
        if (probes[i].Keyword.empty())
            throw EMorvane(Gbk("没有用于体检的关键字：请用 --keyword 指定，或为站点添加关键字"));
    }
    const fs::path dataDir = DataDir(setup.AppDir);
    std::error_code ec;
    fs::create_directories(dataDir, ec);

    CheckState s;
    s.Engine = setup.Engine ? setup.Engine : &TransferEngine::Instance();
    if (setup.Proxy)
        s.Proxy = setup.Proxy->Snapshot();
    s.Options = setup.Options;
    std::vector<std::pair<std::string, std::string>> engines;
    for (const TSEO& e : setup.Engines)
        engines.emplace_back(e.Name, e.Target);
    if (setup.Pool && PoolActive(*setup.Pool)) {
        s.Pool.Configure(*setup.Pool, engines, setup.Politeness.CoolDown, setup.IgnoreCoolDown);
        try {
            s.Pool.Load(dataDir, std::time(nullptr), &out.Warnings);
        } catch (const std::exception& e) {
            out.Warnings.push_back(e.what());
        }
    }
    s.CoolDowns.Configure(std::move(engines), setup.Politeness.CoolDown, setup.IgnoreCoolDown);
    try {
        s.CoolDowns.Load(dataDir, std::time(nullptr), &out.Warnings);
    } catch (const std::exception& e) {
        out.Warnings.push_back(e.what());
    }
    for (size_t i = 0; i < checks.size(); ++i) {
        EngineCheck& c = checks[i];
        const TSEO& e = *c.Engine;
        c.Cooling = s.CoolDowns.SkipReason(e.Name);
        if (!c.Cooling.empty())
            continue;
        s.Engine->SetPoliteness(e.Name, setup.Politeness);
        for (const std::string& key : s.Pool.EngineKeys(e.Name))
            s.Engine->SetPoliteness(key, setup.Politeness);
        Prepare(c, probes[i], settings[i].Markers, settings[i].NoResult);
    }
    // Every engine's first pages go at once; each engine's politeness spaces its own.
    for (EngineCheck& c : checks)
        if (c.Cooling.empty())
            for (Slot slot : {kSitePage, kLinkPage, kKeywordPage1})
                if (!c.Probes[slot].Url.empty())
                    Send(s, c, slot);
    s.Left.Wait();
    try {
        s.Pool.Save(dataDir);
    } catch (const std::exception& e) {
        out.Warnings.push_back(Gbk("代理冷却状态未能保存：") + e.what());
    }

    const std::string stamp = FormatStamp(std::chrono::system_clock::now());
    for (const EngineCheck& c : checks) {
        EngineHealth h;
        h.Name = c.Engine->Name;
        h.Target = c.Engine->Target;
        h.Stamp = stamp;
        if (!c.Cooling.empty()) {
            h.Status = Gbk("冷却中");
            h.Reasons.push_back(c.Cooling);
        } else {
            const std::vector<std::pair<std::string, std::string>> found = Findings(c);
            h.Status = found.empty() ? Gbk(kHealthOk) : found.front().first;
            for (const auto& f : found)
                h.Reasons.push_back(f.second);
        }
        out.Engines.push_back(std::move(h));
        if (s.CoolDowns.TakeUnsaved(c.Engine->Name)) {
            try {
                s.CoolDowns.Save(dataDir, c.Engine->Name);
            } catch (const std::exception& e) {
                out.Warnings.push_back(Gbk("冷却状态未能保存：") + e.what());
            }
        }
    }
    return out;
}

bool ProxyHealth::Usable() const { return Status == Gbk(kProxyOk); }

namespace {

// One proxy asked for one engine's count page.
struct ProxyProbe {
    size_t Proxy = 0;
    const TSEO* Engine = nullptr;
    Probe Page;
    std::string Cooling; // the status when it is not asked: it cools down
    std::chrono::steady_clock::time_point Sent, Landed;
};

// "冷却中至HH:MM": the latest end of what cools the proxy for the engine.
std::string CoolingStatus(const std::vector<ProxyCoolDown>& entries, const std::string& address,
                          const std::string& target, std::time_t now) {
    std::time_t until = 0;
    for (const ProxyCoolDown& e : entries)
        if (e.Proxy == address && (e.Target == kEveryEngine || e.Target == target) && e.Until > now)
            until = std::max(until, e.Until);
    if (until == 0)
        return Gbk("冷却中");
    std::tm tm{};
    localtime_r(&until, &tm);
    char buf[8];
    std::strftime(buf, sizeof buf, "%H:%M", &tm);
    return Gbk("冷却中至") + buf;
}

} // namespace

ProxyCheckOutcome CheckProxies(const ProxyCheckSetup& setup) {
    ProxyCheckOutcome out;
    const auto own =
        ReadEngineSettings(setup.AppDir, [&](const std::string& warning) { out.Warnings.push_back(warning); });
    // Each engine's count page of its probe site (its link page, else its first result
    // page, when the count template cannot be asked).
    std::vector<Probe> pages(setup.Engines.size());
    for (size_t i = 0; i < setup.Engines.size(); ++i) {
        EngineSettings settings;
        if (own)
            settings = own->For(setup.Engines[i].Target);
        const HealthProbe probe =
            ProbeFor(setup.Given, HealthProbe{settings.ProbeSite, settings.ProbeKeyword}, setup.Fallback);
        if (probe.Site.empty())
            throw EMorvane(Gbk("没有用于体检的站点：请在站点列表中添加站点"));
        EngineCheck c;
        c.Engine = &setup.Engines[i];
        Prepare(c, probe, settings.Markers, settings.NoResult);
        for (Slot slot : {kSitePage, kLinkPage, kKeywordPage1})
            if (!c.Probes[slot].Url.empty()) {
                pages[i] = c.Probes[slot];
                break;
            }
    }
    const fs::path dataDir = DataDir(setup.AppDir);
    std::error_code ec;
    fs::create_directories(dataDir, ec);

    // The proxies' cool-downs as a run keeps them; each proxy is asked, active or not.
    std::vector<PoolProxy> proxies = setup.Proxies;
    for (PoolProxy& p : proxies)
        p.Active = true;
    std::vector<std::pair<std::string, std::string>> engines;
    for (const TSEO& e : setup.Engines)
        engines.emplace_back(e.Name, e.Target);
    RunProxyPool pool;
    pool.Configure(proxies, engines, setup.Politeness.CoolDown, setup.IgnoreCoolDown);
    const std::time_t now = std::time(nullptr);
    std::vector<ProxyCoolDown> entries;
    try {
        pool.Load(dataDir, now, &out.Warnings);
        entries = LoadProxyCoolDowns(dataDir);
    } catch (const std::exception& e) {
        out.Warnings.push_back(e.what());
    }

    std::vector<ProxyProbe> probes;
    for (size_t p = 0; p < proxies.size(); ++p)
        for (size_t i = 0; i < setup.Engines.size(); ++i)
            if (proxies[p].Serves(setup.Engines[i].Target)) {
                ProxyProbe probe;
                probe.Proxy = p;
                probe.Engine = &setup.Engines[i];
                probe.Page = pages[i];
                if (pool.Cooling(p, probe.Engine->Name))
                    probe.Cooling = CoolingStatus(entries, proxies[p].Address(), probe.Engine->Target, now);
                probes.push_back(std::move(probe));
            }

    TransferEngine& engine = setup.Engine ? *setup.Engine : TransferEngine::Instance();
    Pending left;
    for (ProxyProbe& probe : probes) {
        if (!probe.Cooling.empty() || probe.Page.Url.empty())
            continue;
        const PoolProxy& proxy = proxies[probe.Proxy];
        const std::string name = probe.Engine->Name;
        const size_t index = probe.Proxy;
        TransferEngine::Request r;
        r.Url = probe.Page.Url;
        r.Proxy = ProxySettings{proxy.Server, proxy.Port, proxy.User, proxy.Password, true};
        r.Options = setup.Options;
        r.Order = TransferEngine::Priority::Count;
        r.EngineKey = PoolEngineKey(name, proxy.Address());
        engine.SetPoliteness(r.EngineKey, setup.Politeness);
        r.BeforeSend = [&probe] { probe.Sent = std::chrono::steady_clock::now(); };
        r.Ended = [&pool, name, index](const std::exception_ptr& error) {
            if (IsProxyFailure(error))
                pool.NoteProxyFailed(index, std::time(nullptr));
            else if (IsBlockingError(error))
                pool.NoteBlocked(index, name, std::time(nullptr));
        };
        r.Done = [&pool, &left, &probe, name, index](TransferEngine::Fetched page, std::exception_ptr error) {
            probe.Landed = std::chrono::steady_clock::now();
            Probe& p = probe.Page;
            if (!error) {
                try {
                    p.Page = ReadPage(p.How, p.Url, std::move(page));
                } catch (...) {
                    error = std::current_exception();
                }
            }
            p.Error = error;
            if (BlockedPage(p.Page))
                pool.NoteBlocked(index, name, std::time(nullptr));
            else if (p.Page && !p.Page->Matches.empty())
                pool.NoteMatched(index, name);
            left.Done();
        };
        left.Add();
        engine.Fetch(std::move(r));
    }
    left.Wait();
    try {
        pool.Save(dataDir);
    } catch (const std::exception& e) {
        out.Warnings.push_back(Gbk("代理冷却状态未能保存：") + e.what());
    }

    for (const ProxyProbe& probe : probes) {
        ProxyHealth h;
        h.Proxy = proxies[probe.Proxy].Address();
        h.Name = probe.Engine->Name;
        h.Target = probe.Engine->Target;
        const Probe& p = probe.Page;
        if (!probe.Cooling.empty()) {
            h.Status = probe.Cooling;
        } else if (p.Url.empty()) {
            h.Status = Gbk("不可达");
            h.Reason = Gbk("引擎的模板缺少{$SITE}和{$KEYWORD}");
        } else if (p.Error) {
            const std::string reason = FailedOutcome(p.Error).Reason;
            bool refused = false;
            try {
                std::rethrow_exception(p.Error);
            } catch (const EHttpError& e) {
                refused = e.Status() == 407;
            } catch (...) {
            }
            h.Status = refused ? Gbk("认证失败") : IsBlockingError(p.Error) ? Gbk("被拦截") : Gbk("不可达");
            h.Reason = reason;
        } else if (BlockedPage(p.Page)) {
            h.Status = Gbk("被拦截");
            h.Reason = p.Page->Empty.Reason;
        } else {
            h.Status = Gbk(kProxyOk);
            h.Milliseconds = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(probe.Landed - probe.Sent).count());
            if (h.Milliseconds < 0)
                h.Milliseconds = 0;
        }
        out.Checks.push_back(std::move(h));
    }
    return out;
}

std::string ReasonsText(const EngineHealth& h) {
    std::string text;
    for (const std::string& r : h.Reasons)
        text += (text.empty() ? std::string() : Gbk("；")) + r;
    return text;
}

std::string EngineLogLine(const EngineHealth& h) {
    return h.Stamp + "|" + OneField(h.Target) + "|" + OneField(h.Status) + "|" + OneField(ReasonsText(h));
}

std::vector<EngineHealth> LastEngineChecks(const fs::path& dataDir) {
    std::string text;
    try {
        text = ReadFileBytes(EngineLogFile(dataDir), FileLinks::Refuse);
    } catch (const EInOutError& e) {
        if (e.Code() != ENOENT)
            throw;
        return {};
    }
    std::vector<EngineHealth> last;
    for (const std::string& line : SplitLines(text)) {
        // stamp|Target|status|reasons: the fields hold no "|" of their own.
        const size_t a = line.find('|');
        const size_t b = a == std::string::npos ? a : line.find('|', a + 1);
        const size_t c = b == std::string::npos ? b : line.find('|', b + 1);
        if (c == std::string::npos || a == 0 || b == a + 1 || c == b + 1)
            continue;
        EngineHealth h;
        h.Stamp = line.substr(0, a);
        h.Target = line.substr(a + 1, b - a - 1);
        h.Status = line.substr(b + 1, c - b - 1);
        if (c + 1 < line.size())
            h.Reasons.push_back(line.substr(c + 1));
        auto same = [&](const EngineHealth& o) { return o.Target == h.Target; };
        if (auto it = std::find_if(last.begin(), last.end(), same); it != last.end())
            *it = std::move(h);
        else
            last.push_back(std::move(h));
    }
    return last;
}

void AppendEngineLog(const fs::path& dataDir, const std::vector<EngineHealth>& checks) {
    WithHistoryLock(dataDir, [&] {
        const fs::path file = EngineLogFile(dataDir);
        std::string text;
        try {
            text = ReadFileBytes(file, FileLinks::Refuse);
        } catch (const EInOutError& e) {
            if (e.Code() != ENOENT)
                throw;
        }
        std::vector<std::string> lines = SplitLines(text);
        for (const EngineHealth& h : checks)
            lines.push_back(EngineLogLine(h));
        const size_t from = lines.size() > kEngineLogLines ? lines.size() - kEngineLogLines : 0;
        std::string kept;
        for (size_t i = from; i < lines.size(); ++i)
            kept.append(lines[i]).append("\r\n");
        AtomicSave(file, kept, FileLinks::Refuse);
    });
}

} // namespace morvane
