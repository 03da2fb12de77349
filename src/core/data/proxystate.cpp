#include "data/proxystate.h"

#include "data/history.h"
#include "data/lines.h"
#include "errors.h"
#include "text/codepage.h"

#include <algorithm>

namespace morvane {
namespace {

bool Writable(const ProxyCoolDown& e) {
    return !e.Proxy.empty() && !e.Target.empty() && e.Proxy.find_first_of("|\r\n") == std::string::npos &&
           e.Target.find_first_of("|\r\n") == std::string::npos;
}

} // namespace

std::vector<ProxyCoolDown> ParseProxyCoolDowns(std::string_view text, std::vector<std::string>* warnings) {
    std::vector<ProxyCoolDown> out;
    size_t number = 0;
    auto bad = [&](std::string_view why) {
        if (warnings)
            warnings->push_back(Gbk("代理冷却状态文件“") + kProxyStateFileName + Gbk("”第") + std::to_string(number) +
                                Gbk("行") + std::string(why) + Gbk("，已忽略"));
    };
    ForEachLine(
        text,
        [&](std::string_view line) {
            ++number;
            if (line.empty())
                return;
            // The proxy up to the first bar; the rest is a line of the engines' state file.
            const size_t bar = line.find('|');
            if (bar == std::string_view::npos || bar == 0) {
                bad(Gbk("格式不对"));
                return;
            }
            const std::string_view rest = line.substr(bar + 1);
            if (rest.find('|') == std::string_view::npos || rest.find('|') == 0 ||
                std::count(rest.begin(), rest.end(), '|') != 2) {
                bad(Gbk("格式不对"));
                return;
            }
            std::vector<std::string> why;
            const std::vector<EngineCoolDown> one = ParseCoolDowns(rest, &why);
            if (one.size() != 1) {
                bad(Gbk("的时间或次数无效"));
                return;
            }
            ProxyCoolDown e{std::string(line.substr(0, bar)), one[0].Target, one[0].Until, one[0].Count};
            if (auto it = std::find_if(out.begin(), out.end(),
                                       [&](const ProxyCoolDown& o) { return o.Proxy == e.Proxy && o.Target == e.Target; });
                it != out.end())
                *it = std::move(e);
            else
                out.push_back(std::move(e));
        },
        [&](std::string_view) {
            ++number;
            bad(Gbk("过长"));
        });
    return out;
}

std::string FormatProxyCoolDowns(const std::vector<ProxyCoolDown>& entries) {
    std::string text;
    for (const ProxyCoolDown& e : entries) {
        if (!Writable(e))
            continue;
        text += e.Proxy + "|" + FormatCoolDowns({EngineCoolDown{e.Target, e.Until, e.Count}});
    }
    return text;
}

std::vector<ProxyCoolDown> LoadProxyCoolDowns(const fs::path& dataDir, std::vector<std::string>* warnings) {
    return ParseProxyCoolDowns(ReadStateFile(ProxyStateFile(dataDir)), warnings);
}

void ChangeProxyCoolDowns(const fs::path& dataDir, const std::function<bool(std::vector<ProxyCoolDown>&)>& change,
                          std::vector<std::string>* warnings) {
    WithHistoryLock(dataDir, [&] {
        std::vector<ProxyCoolDown> entries = LoadProxyCoolDowns(dataDir, warnings);
        if (!change(entries))
            return;
        std::erase_if(entries, [](const ProxyCoolDown& e) { return !Writable(e); });
        SaveStateFile(ProxyStateFile(dataDir), FormatProxyCoolDowns(entries));
    });
}

} // namespace morvane
