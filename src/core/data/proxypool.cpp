/*
 * Turns a list of proxies into numbered INI sections and back, and parses proxies typed as text
 * lines. Typed lines and stored sections both go through ParseAddressPart, so they obey the same
 * rules for scheme, host and port. Loading and line parsing skip a bad entry with an optional
 * warning, whereas formatting throws on the first one. SaveProxyPool formats the whole pool before
 * it touches the file. The functions share no mutable state.
 */
#include "data/proxypool.h"

#include "data/inifile.h"
#include "data/lines.h"
#include "data/proxy.h"
#include "errors.h"
#include "io/atomicsave.h"
#include "io/ioerror.h"
#include "platform/secret.h"
#include "text/codepage.h"
#include "text/textutil.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace morvane {
namespace {

// Both prefixes must stay in lower case, because StartsWithNoCase folds only the text it tests.
constexpr std::string_view kSocks5 = "socks5://";
constexpr std::string_view kHttp = "http://";

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// The port's digits; false unless 1 to 65535.
bool ParsePort(std::string_view s, int& out) {
    // Five digits at most keep v within 99999, so the sum cannot overflow before the range check.
    // Leading zeros count as digits: "00080" is 80, but "000080" is refused.
    if (s.empty() || s.size() > 5)
        return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 65535)
        return false;
    out = v;
    return true;
}

// Stricter than IsValidProxyServer alone: an empty host, blanks, tabs and "|" are refused too.
bool ValidHost(std::string_view host) {
    if (host.empty() || !IsValidProxyServer(host))
        return false;
    return host.find_first_of(" \t|") == std::string_view::npos;
}

// The scheme, the host and the port at the start of text; rest what follows the port.
bool ParseAddressPart(std::string_view text, PoolProxy& out, std::string_view& rest, std::string& why) {
    std::string prefix;
    if (StartsWithNoCase(text, kSocks5)) {
        prefix = std::string(kSocks5);
        text.remove_prefix(kSocks5.size());
    } else if (StartsWithNoCase(text, kHttp)) {
        text.remove_prefix(kHttp.size());
    }
    std::string_view host;
    size_t after = 0;
    // Brackets let an IPv6 address hold colons that would otherwise end the host. They remain part
    // of the host, so Address gives text that parses again.
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) {
            why = Gbk("IPv6地址缺少“]”");
            return false;
        }
        host = text.substr(0, close + 1);
        after = close + 1;
        // Fewer than three characters means "[]" with nothing inside. Only the character set is
        // checked, not whether the address is well formed.
        if (host.size() < 3 || host.substr(1, host.size() - 2).find_first_not_of("0123456789abcdefABCDEF:.") !=
                                   std::string_view::npos) {
            why = Gbk("IPv6地址无效");
            return false;
        }
    } else {
        // The first colon ends a host without brackets, so a bare "fe80::1:80" gives host "fe80"
        // and an empty port, and is refused.
        after = text.find(':');
        if (after == std::string_view::npos)
            after = text.size();
        host = text.substr(0, after);
    }
    if (!ValidHost(host)) {
        why = host.empty() ? Gbk("缺少代理服务器地址") : Gbk("代理服务器地址含有空白、“|”或控制字符");
        return false;
    }
    if (after >= text.size() || text[after] != ':') {
        why = Gbk("缺少端口（应为 主机:端口）");
        return false;
    }
    std::string_view port = text.substr(after + 1);
    // rest keeps its leading colon, so "h:80:" (rest ":") can be told from "h:80" (rest empty).
    const size_t colon = port.find(':');
    rest = colon == std::string_view::npos ? std::string_view() : port.substr(colon);
    port = port.substr(0, colon);
    if (!ParsePort(port, out.Port)) {
        why = Gbk("端口应为1到65535之间的整数");
        return false;
    }
    out.Server = prefix + std::string(host);
    return true;
}

// The decimal section names of the file's text, in order.
std::vector<std::pair<int, std::string>> NumberedSections(const std::string& text) {
    // IniFile has no call that lists sections, so the headers are picked out of its text. The name
    // is returned as spelled, because lookups compare spelling: "01" has number 1 but is found
    // only as "01".
    std::vector<std::pair<int, std::string>> out;
    ForEachLine(text, [&](std::string_view line) {
        line = TrimBlanks(line);
        if (line.size() < 3 || line.front() != '[' || line.back() != ']')
            return;
        const std::string_view name = TrimBlanks(line.substr(1, line.size() - 2));
        // The length limit also keeps std::stoi from throwing on a number too large for int.
        if (name.empty() || name.size() > 5 || name.find_first_not_of("0123456789") != std::string_view::npos)
            return;
        const int n = std::stoi(std::string(name));
        if (n < 1 || n > kMaxPoolProxies)
            return;
        // With both "[1]" and "[01]" in the file, the one that comes first is kept.
        if (std::none_of(out.begin(), out.end(), [&](const auto& s) { return s.first == n; }))
            out.emplace_back(n, std::string(name));
    });
    std::sort(out.begin(), out.end());
    return out;
}

// Drops blanks, empty parts and repeats while keeping the order: "a| b||a" gives "a" and "b".
std::vector<std::string> SplitTargets(std::string_view text) {
    std::vector<std::string> out;
    while (true) {
        const size_t bar = text.find('|');
        const std::string_view t = TrimBlanks(text.substr(0, bar));
        if (!t.empty() && std::find(out.begin(), out.end(), t) == out.end())
            out.emplace_back(t);
        if (bar == std::string_view::npos)
            break;
        text.remove_prefix(bar + 1);
    }
    return out;
}

} // namespace

bool PoolProxy::Socks5() const { return StartsWithNoCase(Server, kSocks5); }

std::string PoolProxy::Address() const { return Server + ":" + std::to_string(Port); }

bool PoolProxy::Serves(std::string_view target) const {
    // An empty list means no restriction. Otherwise the match is exact, letter case included, and
    // Active plays no part.
    return Engines.empty() || std::find(Engines.begin(), Engines.end(), target) != Engines.end();
}

bool ParseProxyAddress(std::string_view text, PoolProxy& out, std::string& why) {
    text = TrimBlanks(text);
    PoolProxy p;
    std::string_view rest;
    if (!ParseAddressPart(text, p, rest, why))
        return false;
    // Anything after the port, such as a user name, is refused here; ParseProxyLine is the one
    // that takes it.
    if (!rest.empty()) {
        why = Gbk("端口应为1到65535之间的整数");
        return false;
    }
    // Only these two fields are replaced, so the caller's user, password, engines and active flag
    // stay. On failure out is untouched.
    out.Server = std::move(p.Server);
    out.Port = p.Port;
    return true;
}

bool ParseProxyLine(std::string_view line, PoolProxy& out, std::string& why) {
    line = TrimBlanks(line);
    PoolProxy p;
    std::string_view rest;
    if (!ParseAddressPart(line, p, rest, why))
        return false;
    if (!rest.empty()) {
        rest.remove_prefix(1); // the ":" after the port
        const size_t colon = rest.find(':');
        // The user name ends at the first colon and the password takes the rest, colons included:
        // "h:80:u:a:b" gives user "u" and password "a:b". A user name with a colon cannot be
        // written in this form.
        p.User = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos)
            p.Password = std::string(rest.substr(colon + 1));
    }
    if (!IsValidProxyServer(p.User) || !IsValidProxyServer(p.Password)) {
        why = Gbk("用户名或密码含有控制字符");
        return false;
    }
    // Replaces the whole object, so Engines and Active return to their defaults, unlike in
    // ParseProxyAddress.
    out = std::move(p);
    return true;
}

std::vector<PoolProxy> ParseProxyLines(std::string_view text, std::vector<std::string>* warnings) {
    std::vector<PoolProxy> out;
    size_t number = 0;
    auto bad = [&](const std::string& why) {
        if (warnings)
            warnings->push_back(Gbk("第") + std::to_string(number) + Gbk("行：") + why + Gbk("，已忽略"));
    };
    ForEachLine(
        text,
        [&](std::string_view line) {
            // Counted before the blank and comment tests, and in the too-long handler as well, so
            // the number in a warning is the line's place in the text.
            ++number;
            const std::string_view t = TrimBlanks(line);
            if (t.empty() || t.front() == '#')
                return;
            PoolProxy p;
            std::string why;
            if (!ParseProxyLine(t, p, why))
                return bad(why);
            out.push_back(std::move(p));
        },
        [&](std::string_view) {
            ++number;
            bad(Gbk("过长"));
        });
    return out;
}

std::vector<PoolProxy> LoadProxyPool(const fs::path& iniFile, std::vector<std::string>* warnings) {
    IniFile ini(iniFile);
    std::vector<PoolProxy> pool;
    auto warn = [&](const std::string& section, const std::string& why) {
        if (warnings)
            warnings->push_back(PathText(iniFile) + Gbk(" 的代理[") + section + "]" + why);
    };
    for (const auto& [number, section] : NumberedSections(ini.Text())) {
        PoolProxy p;
        std::string why;
        const std::string server = ini.ReadString(section, "Server", "");
        const std::string port = ini.ReadString(section, "Port", "");
        // Joining the two values puts stored entries through the same checks as typed ones. A
        // missing Port gives "h:" and fails, and a Server that already holds a port gives
        // "h:80:80" and fails too.
        if (!ParseProxyAddress(server + ":" + port, p, why)) {
            warn(section, Gbk("无法使用（") + why + Gbk("），已忽略"));
            continue;
        }
        p.User = ini.ReadString(section, "User", "");
        std::string problem;
        p.Password = UnprotectSecret(ini.ReadString(section, "Password", ""), problem);
        // Unlike the other problems, this one does not drop the entry: it stays in the pool after
        // the warning.
        if (!problem.empty())
            warn(section, Gbk("中保存的密码无法还原，现按空密码使用: ") + problem);
        if (!IsValidProxyServer(p.User) || !IsValidProxyServer(p.Password)) {
            warn(section, Gbk("的用户名或密码含有控制字符，已忽略"));
            continue;
        }
        p.Engines = SplitTargets(ini.ReadString(section, "Engines", ""));
        // A section without an "Active" key, or with one that is not a number, counts as active.
        p.Active = ini.ReadInteger(section, "Active", 1) != 0;
        pool.push_back(std::move(p));
    }
    return pool;
}

std::string FormatProxyPool(const std::vector<PoolProxy>& pool) {
    std::string text;
    int number = 0;
    for (const PoolProxy& p : pool) {
        PoolProxy check;
        std::string why;
        // Parses the address again only to prove that LoadProxyPool will accept it; check is
        // thrown away.
        if (!ParseProxyAddress(p.Address(), check, why))
            throw EInOutError(Gbk("代理地址无法保存（") + why + Gbk("）: ") + p.Address(), EINVAL);
        std::string engines;
        for (const std::string& t : p.Engines) {
            // "|" separates the targets in the stored value, so a target holding one would come
            // back as two.
            if (t.empty() || t.find('|') != std::string::npos || !IsValidProxyServer(t))
                throw EInOutError(Gbk("引擎的Target无法保存: ") + t, EINVAL);
            engines += (engines.empty() ? "" : "|") + t;
        }
        if (!IsValidProxyServer(p.User) || !IsValidProxyServer(p.Password))
            throw EInOutError(Gbk("代理的用户名或密码不能包含控制字符: ") + p.Address(), EINVAL);
        const std::string password = ProtectSecret(p.Password);
        // Numbers follow the position in the pool, from 1, so gaps in a loaded file close up on
        // the next save.
        text += "[" + std::to_string(++number) + "]\r\n";
        text += "Server=" + p.Server + "\r\n";
        text += "Port=" + std::to_string(p.Port) + "\r\n";
        text += "User=" + p.User + "\r\n";
        text += "Password=" + password + "\r\n";
        text += "Engines=" + engines + "\r\n";
        text += std::string("Active=") + (p.Active ? "1" : "0") + "\r\n";
    }
    return text;
}

void SaveProxyPool(const fs::path& iniFile, const std::vector<PoolProxy>& pool) {
    // Formatting comes first, so an entry that cannot be stored throws while the old file is still
    // in place.
    const std::string text = FormatProxyPool(pool);
    if (pool.empty()) {
        // An empty pool is stored as no file at all, and a file already absent counts as success.
        if (::unlink(iniFile.c_str()) != 0 && errno != ENOENT)
            ThrowIo("无法删除文件", iniFile, errno);
        return;
    }
    AtomicSave(iniFile, text);
}

// False for an empty pool as well as for one whose entries are all switched off.
bool PoolActive(const std::vector<PoolProxy>& pool) {
    return std::any_of(pool.begin(), pool.end(), [](const PoolProxy& p) { return p.Active; });
}

} // namespace morvane
