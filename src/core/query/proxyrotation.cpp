#include "query/proxyrotation.h"

#include "errors.h"
#include "query/cooling.h"
#include "query/pagecheck.h"
#include "query/run.h"
#include "text/codepage.h"

#include <algorithm>

namespace morvane {
namespace {

// The proxy a request was given cools down since: it goes through another, unsent.
class EProxySetAside : public EMorvane {
public:
    using EMorvane::EMorvane;
};

// Between an engine's name and a proxy's address in the transfer engine's key: no name
// or address holds it.
constexpr char kKeySeparator = '\x1f';

std::string ThroughProxy(const std::string& address) { return Gbk("代理 ") + address + Gbk("："); }

std::string ErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "error";
}

// The error as the query sees it: an HTTP failure names the proxy it went through, any
// other (stopped, cooling, the disk full) stays as it was.
std::exception_ptr Named(const std::exception_ptr& error, const std::string& address) {
    try {
        std::rethrow_exception(error);
    } catch (const EStopped&) {
    } catch (const EHttpError& e) {
        return std::make_exception_ptr(EHttpError(ThroughProxy(address) + e.what(), e.Status()));
    } catch (...) {
    }
    return error;
}

std::string AllDown(const std::string& last) {
    return Gbk("全部代理被拦截或不可用") + (last.empty() ? std::string() : Gbk("（") + last + Gbk("）"));
}

} // namespace

std::string PoolEngineKey(const std::string& engineName, const std::string& address) {
    return engineName + kKeySeparator + address;
}

bool IsProxyFailure(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const EUnreachable&) {
        return true;
    } catch (const EHttpError& e) {
        return e.Status() == 407;
    } catch (...) {
    }
    return false;
}

// ---- the run's pool ----

void RunProxyPool::Configure(const std::vector<PoolProxy>& pool,
                             const std::vector<std::pair<std::string, std::string>>& engines, int minutes, bool ignore) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_minutes = minutes;
    m_ignore = ignore;
    m_proxies.clear();
    m_engines.clear();
    for (const PoolProxy& p : pool)
        if (p.Active)
            m_proxies.push_back(Proxy{p, p.Address()});
    if (m_proxies.empty())
        return;
    for (const auto& [name, target] : engines) {
        Engine e;
        e.Target = target;
        for (size_t i = 0; i < m_proxies.size(); ++i)
            if (m_proxies[i].Settings.Serves(target))
                e.Share.push_back(i);
        if (!e.Share.empty())
            m_engines[name] = std::move(e);
    }
}

void RunProxyPool::Load(const fs::path& dataDir, std::time_t now, std::vector<std::string>* warnings) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_engines.empty())
            return;
    }
    const std::vector<ProxyCoolDown> entries = LoadProxyCoolDowns(dataDir, warnings);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const ProxyCoolDown& c : entries) {
        Entry& e = m_entries[{c.Proxy, c.Target}];
        e.Cool = c;
        e.Known = true;
        e.FromFile = m_minutes > 0 && !m_ignore && c.Until > now;
    }
}

bool RunProxyPool::Serves(const std::string& engineName) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_engines.count(engineName) != 0;
}

std::vector<std::string> RunProxyPool::EngineKeys(const std::string& engineName) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> keys;
    if (auto it = m_engines.find(engineName); it != m_engines.end())
        for (size_t i : it->second.Share)
            keys.push_back(PoolEngineKey(engineName, m_proxies[i].Address));
    return keys;
}

const RunProxyPool::Entry* RunProxyPool::Find(const std::string& address, const std::string& target) const {
    auto it = m_entries.find({address, target});
    return it == m_entries.end() ? nullptr : &it->second;
}

bool RunProxyPool::Cools(const Entry* e) const { return e && (e->BlockedNow || (e->FromFile && !e->Reset)); }

bool RunProxyPool::CoolingLocked(size_t index, const std::string& target) const {
    const std::string& address = m_proxies[index].Address;
    return Cools(Find(address, kEveryEngine)) || Cools(Find(address, target));
}

std::optional<RunProxyPool::Pick> RunProxyPool::Next(const std::string& engineName) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_engines.find(engineName);
    if (it == m_engines.end())
        return std::nullopt;
    Engine& e = it->second;
    for (size_t step = 0; step < e.Share.size(); ++step) {
        const size_t i = e.Share[(e.Turn + step) % e.Share.size()];
        if (CoolingLocked(i, e.Target))
            continue;
        e.Turn = (e.Turn + step + 1) % e.Share.size();
        const PoolProxy& p = m_proxies[i].Settings;
        Pick pick;
        pick.Index = i;
        pick.Settings = ProxySettings{p.Server, p.Port, p.User, p.Password, true};
        pick.Address = m_proxies[i].Address;
        pick.EngineKey = PoolEngineKey(engineName, pick.Address);
        return pick;
    }
    return std::nullopt;
}

bool RunProxyPool::Cooling(size_t index, const std::string& engineName) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_engines.find(engineName);
    return it != m_engines.end() && index < m_proxies.size() && CoolingLocked(index, it->second.Target);
}

bool RunProxyPool::Exhausted(const std::string& engineName) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_engines.find(engineName);
    if (it == m_engines.end())
        return false;
    return std::all_of(it->second.Share.begin(), it->second.Share.end(),
                       [&](size_t i) { return CoolingLocked(i, it->second.Target); });
}

void RunProxyPool::Cool(const std::string& address, const std::string& target, std::time_t now) {
    Entry& e = m_entries[{address, target}];
    if (e.BlockedNow)
        return;
    // A cool-down a page of this run ended counts no more.
    const EngineCoolDown before{target, e.Cool.Until, e.Cool.Count};
    const EngineCoolDown next = BlockedAgain(e.Known && !e.Reset ? &before : nullptr, target, now, m_minutes);
    e.Cool = ProxyCoolDown{address, target, next.Until, next.Count};
    e.Known = true;
    e.BlockedNow = true;
    e.Unsaved = m_minutes > 0;
}

void RunProxyPool::NoteProxyFailed(size_t index, std::time_t now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index < m_proxies.size())
        Cool(m_proxies[index].Address, kEveryEngine, now);
}

void RunProxyPool::NoteBlocked(size_t index, const std::string& engineName, std::time_t now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_engines.find(engineName);
    if (it != m_engines.end() && index < m_proxies.size())
        Cool(m_proxies[index].Address, it->second.Target, now);
}

void RunProxyPool::NoteMatched(size_t index, const std::string& engineName) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_engines.find(engineName);
    if (it == m_engines.end() || index >= m_proxies.size())
        return;
    for (const std::string& target : {it->second.Target, std::string(kEveryEngine)}) {
        auto e = m_entries.find({m_proxies[index].Address, target});
        if (e == m_entries.end() || !e->second.Known || e->second.Reset || e->second.BlockedNow)
            continue;
        e->second.Reset = true;
        e->second.Unsaved = true;
    }
}

void RunProxyPool::Save(const fs::path& dataDir) {
    // One save at a time: each writes what was unsaved when it began, and the next what came after.
    std::lock_guard<std::mutex> saving(m_saveMutex);
    std::vector<std::pair<ProxyCoolDown, bool>> changes; // the entry, and whether it is kept
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [key, e] : m_entries)
            if (std::exchange(e.Unsaved, false))
                changes.emplace_back(e.Cool, e.BlockedNow);
    }
    if (changes.empty())
        return;
    ChangeProxyCoolDowns(dataDir, [&](std::vector<ProxyCoolDown>& entries) {
        for (const auto& change : changes) {
            const ProxyCoolDown& c = change.first;
            std::erase_if(entries,
                          [&](const ProxyCoolDown& o) { return o.Proxy == c.Proxy && o.Target == c.Target; });
            if (change.second)
                entries.push_back(c);
        }
        return true;
    });
}

// ---- one page through the pool ----

namespace {

struct PoolFetch : std::enable_shared_from_this<PoolFetch> {
    TransferEngine& engine;
    std::shared_ptr<CollectionRun> run;
    TransferEngine::Request base;
    PageReading how;
    std::function<void(std::shared_ptr<const PageMatches>, std::exception_ptr)> finish;
    bool retried = false;
    size_t setAside = 0;
    // What the last proxy tried gave: its failure named, and the blocked page it showed.
    std::string last;
    std::shared_ptr<PageMatches> blockedPage;

    PoolFetch(TransferEngine& e, std::shared_ptr<CollectionRun> r, TransferEngine::Request b, PageReading h,
              std::function<void(std::shared_ptr<const PageMatches>, std::exception_ptr)> f)
        : engine(e), run(std::move(r)), base(std::move(b)), how(std::move(h)), finish(std::move(f)) {}

    RunProxyPool& Pool() { return run->Proxies(); }
    const std::string& Name() const { return base.EngineKey; }

    void Go() {
        std::optional<RunProxyPool::Pick> pick = Pool().Next(Name());
        if (!pick)
            return EveryProxyDown();
        TransferEngine::Request r = base;
        r.Proxy = pick->Settings;
        r.EngineKey = pick->EngineKey;
        const size_t index = pick->Index;
        r.BeforeSend = [run = run, name = Name(), index] {
            run->CheckRoom();
            run->CheckCoolDown(name);
            if (run->Proxies().Cooling(index, name))
                throw EProxySetAside(std::string());
        };
        // On the loop, before the engine's next request goes: the proxy, or the pair, cools,
        // and the engine once it has no proxy left.
        r.Ended = [run = run, name = Name(), index](const std::exception_ptr& error) {
            if (IsProxyFailure(error))
                run->Proxies().NoteProxyFailed(index, std::time(nullptr));
            else if (IsBlockingError(error))
                run->Proxies().NoteBlocked(index, name, std::time(nullptr));
            else
                return;
            if (run->Proxies().Exhausted(name))
                run->EngineBlocked(name);
        };
        r.Done = [self = shared_from_this(), pick = *pick](TransferEngine::Fetched page, std::exception_ptr error) {
            self->Landed(pick, std::move(page), error);
        };
        engine.Fetch(std::move(r));
    }

    void Landed(const RunProxyPool::Pick& pick, TransferEngine::Fetched page, std::exception_ptr error) {
        SaveState();
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const EProxySetAside&) {
                // Not sent: another proxy takes it, once for each the pool has at most.
                if (++setAside > 2 * static_cast<size_t>(kMaxPoolProxies))
                    return EveryProxyDown();
                return Go();
            } catch (...) {
            }
            if (IsProxyFailure(error) || IsBlockingError(error)) {
                last = ThroughProxy(pick.Address) + ErrorText(error);
                blockedPage.reset();
                return Again(Named(error, pick.Address));
            }
            return finish(nullptr, Named(error, pick.Address));
        }
        std::shared_ptr<PageMatches> m;
        try {
            m = std::make_shared<PageMatches>(ReadPage(how, base.Url, std::move(page)));
        } catch (...) {
            return finish(nullptr, std::current_exception());
        }
        if (m->Matches.empty() && m->Empty.What == EmptyPage::Kind::Blocked) {
            Pool().NoteBlocked(pick.Index, Name(), std::time(nullptr));
            if (Pool().Exhausted(Name()))
                run->EngineBlocked(Name());
            SaveState();
            m->Empty.Reason = ThroughProxy(pick.Address) + m->Empty.Reason;
            last = m->Empty.Reason;
            blockedPage = m;
            return Again(nullptr);
        }
        if (!m->Matches.empty()) {
            Pool().NoteMatched(pick.Index, Name());
            SaveState();
        }
        finish(std::move(m), nullptr);
    }

    // The proxy failed or was blocked: once more through the next one, else the failure.
    void Again(std::exception_ptr error) {
        if (!retried) {
            retried = true;
            return Go();
        }
        if (Pool().Exhausted(Name()))
            return EveryProxyDown();
        if (blockedPage)
            return finish(blockedPage, nullptr);
        finish(nullptr, error);
    }

    void EveryProxyDown() {
        run->EngineBlocked(Name());
        if (blockedPage) {
            blockedPage->Empty.Reason = AllDown(last);
            return finish(blockedPage, nullptr);
        }
        finish(nullptr, std::make_exception_ptr(EMorvane(AllDown(last))));
    }

    void SaveState() {
        try {
            Pool().Save(run->DataDir());
        } catch (const std::exception& e) {
            run->ReportWarning(Gbk("代理冷却状态未能保存：") + e.what());
        }
    }
};

} // namespace

void FetchThroughPool(TransferEngine& engine, std::shared_ptr<CollectionRun> run, TransferEngine::Request base,
                      PageReading how, std::function<void(std::shared_ptr<const PageMatches>, std::exception_ptr)> finish) {
    auto f = std::make_shared<PoolFetch>(engine, std::move(run), std::move(base), std::move(how), std::move(finish));
    f->Go();
}

} // namespace morvane
