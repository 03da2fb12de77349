/*
 * Adds, lists, removes and checks the proxies of a workspace's pool. Each call loads the pool from
 * its file first; add and remove change that copy in memory and save it whole only after their
 * checks have passed, while list and check do not save it. Check builds a collection plan to get
 * the engines and settings, then hands the active proxies to CheckProxies. Text is GBK inside and
 * UTF-8 on the streams. Usage errors and EMorvane failures are caught in ProxiesCommand and turned
 * into a message and an exit status.
 */
#include "app/proxiescmd.h"

#include "app/collectoptions.h"

#include "data/catalogue.h"
#include "data/proxypool.h"
#include "errors.h"
#include "query/healthcheck.h"
#include "query/plan.h"
#include "regex/namerules.h"
#include "text/codepage.h"
#include "xml/xmldocument.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace morvane::cli {
namespace {

// Shared by usage errors and failures, and kept apart from the status below so that a script can
// tell a check that did not run from one that found an unusable proxy.
constexpr int kExitError = 2;
// proxies check: a proxy was not usable for an engine.
constexpr int kExitSomeUnusable = 3;

const char* const kUsage =
    "usage: morvane-cli proxies add HOST:PORT [--user U] [--password-stdin] [--engine NAME]...\n"
    "       morvane-cli proxies list\n"
    "       morvane-cli proxies remove HOST:PORT\n"
    "       morvane-cli proxies check [--engine NAME]...\n"
    "run \"morvane-cli proxies --help\" for more\n";

const char* const kFooter =
    "The pool is kept in proxies.ini beside Fennix.ini. With one active proxy or more, every\n"
    "fetch of a collection goes through the pool in place of the proxy of section Proxy:\n"
    "each request of an engine through the next proxy that serves it and does not cool\n"
    "down. HOST:PORT is an HTTP proxy, socks5://HOST:PORT a SOCKS5 one; an IPv6 host goes\n"
    "in brackets ([::1]:8080). Passwords are stored encrypted with this user's key, so a\n"
    "pool copied to another machine needs its passwords added there again. list never\n"
    "shows a password.\n"
    "check asks each active proxy, for each engine it serves, for that engine's count page\n"
    "of the probe site (the engine's ProbeSite of engines.ini, else the first site of\n"
    "site.xml): only the engines' own pages are requested. Each row: the proxy, the\n"
    "engine, the status and how long the answer took. The status is one of\n"
    "  可用、冷却中至HH:MM、被拦截、认证失败（407）、不可达\n"
    "A proxy that cannot be reached or refuses the credentials cools for every engine, one\n"
    "that an engine blocks cools for that engine, as in a collection (data/proxies.state).\n"
    "Exit status: 0 done (check: every proxy usable); 3 check: a proxy was not usable;\n"
    "2 usage error or failure.";

// proxies check: the workspace, its files, the network and the transfer engine checked as
// for a run; one row a proxy and engine.
int CheckCommand(const std::filesystem::path& workspace, const std::vector<PoolProxy>& pool,
                 const std::vector<std::string>& engineNames, std::ostream& out, std::ostream& err) {
    // Inactive proxies are left out of the check. If none remain, the command fails here, before
    // any planning or network use, since an empty result would otherwise count as every proxy
    // being usable.
    std::vector<PoolProxy> active;
    for (const PoolProxy& p : pool)
        if (p.Active)
            active.push_back(p);
    if (active.empty())
        throw EMorvane(Gbk("代理池中没有启用的代理（用 morvane-cli proxies add 添加）"));
    XmlDocument doc;
    PlanWorkspace ws;
    ws.AppDir = workspace;
    ws.Doc = &doc;
    PlanChoice choice;
    NamedChoice named;
    for (const std::string& n : engineNames)
        named.Engines.push_back(GbkName(n));
    // No --engine at all means every engine; otherwise the choice holds just the names given.
    named.AllEngines = engineNames.empty();
    choice.ByName = std::move(named);
    choice.NeedsNode = false;
    const PlanOutcome planned = PlanCollection(ws, choice);
    // Planning warnings are printed before the problem is looked at, so they are seen even when
    // the plan fails.
    for (const std::string& w : planned.Warnings)
        err << "morvane-cli: warning: " << GbkToUtf8(w) << '\n';
    if (planned.Problem)
        throw EMorvane(planned.Problem->Message);
    // Read only after the problem check above, because a failed planning may have no plan to refer
    // to.
    const CollectionPlan& plan = *planned.Plan;

    ProxyCheckSetup setup;
    setup.AppDir = plan.AppDir;
    setup.Proxies = std::move(active);
    // EngineTicked runs parallel to Engines, index for index. Only ticked engines are checked, so
    // the names chosen above take effect here.
    for (size_t i = 0; i < plan.Engines.size(); ++i)
        if (plan.EngineTicked[i])
            setup.Engines.push_back(plan.Engines[i]);
    // The site to ask about for an engine that has no ProbeSite of its own.
    setup.Fallback.Site = FirstProbe(plan.Nodes).Site;
    setup.Politeness = plan.Politeness;
    setup.IgnoreCoolDown = plan.IgnoreCoolDown;
    setup.Engine = plan.Engine;
    const ProxyCheckOutcome checked = CheckProxies(setup);
    for (const std::string& w : checked.Warnings)
        err << "morvane-cli: warning: " << GbkToUtf8(w) << '\n';

    bool allUsable = true;
    out << "代理\t引擎\t状态\t用时\n";
    for (const ProxyHealth& h : checked.Checks) {
        // One unusable pair of proxy and engine is enough to make the exit status 3. The loop
        // still goes on, so that every row is printed.
        allUsable = allUsable && h.Usable();
        std::string status = h.Status;
        if (!h.Reason.empty())
            status += Gbk("（") + h.Reason + Gbk("）");
        // Names and statuses may hold control characters, which would break the row or disturb a
        // terminal, so they are made visible first. A negative time means there is none to show
        // and prints as a dash.
        out << GbkToUtf8(ShowControlChars(h.Proxy)) << '\t' << GbkToUtf8(ShowControlChars(h.Name)) << '\t'
            << GbkToUtf8(ShowControlChars(status)) << '\t'
            << (h.Milliseconds >= 0 ? std::to_string(h.Milliseconds) + " ms" : std::string("-")) << '\n';
    }
    out.flush();
    return allUsable ? 0 : kExitSomeUnusable;
}

// Shared by add and remove, so both read an address in the same way and "remove" finds what "add"
// stored. A bad address is a UsageError, whose message is UTF-8, hence the conversion of the
// reason.
PoolProxy Address(const std::string& text) {
    PoolProxy p;
    std::string why;
    if (!ParseProxyAddress(GbkName(text), p, why))
        throw UsageError{"not a proxy address (HOST:PORT or socks5://HOST:PORT): " + text + ": " + GbkToUtf8(why)};
    return p;
}

// The predicate holds its own copy of the address text. Two entries are the same proxy when these
// texts are equal; user, password and engines play no part, which keeps one entry for an address
// when adding.
auto SameAddress(const PoolProxy& p) {
    return [address = p.Address()](const PoolProxy& o) { return o.Address() == address; };
}

} // namespace

int ProxiesCommand(const std::vector<std::string>& args, const std::filesystem::path& workspace, std::istream& in,
                   std::ostream& out, std::ostream& err) {
    CLI::App app{"The proxy pool of this workspace: add, list, remove or check proxies.", "morvane-cli proxies"};
    // Exactly one subcommand is required, so the code after parsing can treat list as the case
    // left over when the other three were not given.
    app.require_subcommand(1, 1);
    app.footer(kFooter);

    CLI::App* add = app.add_subcommand("add", "add a proxy to the pool, or change the one of that address");
    std::string addAddress, user;
    std::vector<std::string> engineNames;
    bool passwordStdin = false;
    add->add_option("HOST:PORT", addAddress, "the proxy's address")->required();
    add->add_option("--user", user, "the user name the proxy asks for")->type_name("U");
    add->add_flag("--password-stdin", passwordStdin, "read the password from the first line of standard input");
    // Each --engine takes one name only. Without that limit a repeatable option would go on taking
    // words, and in "add --engine NAME HOST:PORT" the address would be swallowed as a second
    // engine.
    add->add_option("--engine", engineNames, "serve only this engine (repeatable; default: every engine)")
        ->type_name("NAME")
        ->allow_extra_args(false);
    app.add_subcommand("list", "the pool: address, user, engines served, active or not");
    CLI::App* remove = app.add_subcommand("remove", "remove a proxy from the pool");
    std::string removeAddress;
    remove->add_option("HOST:PORT", removeAddress, "the proxy's address, as list shows it")->required();
    CLI::App* check = app.add_subcommand("check", "ask each active proxy for each engine's probe page");
    std::vector<std::string> checkEngines;
    check->add_option("--engine", checkEngines, "check only this engine (repeatable; default: every engine)")
        ->type_name("NAME")
        ->allow_extra_args(false);

    try {
        // False means help was shown, which is a success and needs no pool.
        if (!ParseCommandWords(app, args, out))
            return 0;

        const std::filesystem::path file = PoolFile(workspace);
        std::vector<std::string> warnings;
        std::vector<PoolProxy> pool = LoadProxyPool(file, &warnings);
        for (const std::string& w : warnings)
            err << "morvane-cli: warning: " << GbkToUtf8(w) << '\n';

        std::vector<TSEO> engines;
        // Called only when engine names are needed, so that a pool without engine limits can be
        // managed without se.xml. The document is declared outside the try because the handler
        // still needs its parse error; the XML exception becomes an EMorvane, which the handler at
        // the end reports.
        auto readEngines = [&] {
            XmlDocument doc;
            try {
                ReadCatalogue(doc, workspace / "se.xml", engines);
            } catch (const EXMLError& e) {
                throw EMorvane(FormatXmlError(doc.ParseError(), e.what()));
            }
        };

        if (add->parsed()) {
            PoolProxy p = Address(addAddress);
            p.User = GbkName(user);
            // Taking the password from standard input keeps it out of the command line and the
            // shell's history. Only the first line is read; an empty input leaves the password
            // empty.
            if (passwordStdin) {
                std::string line;
                std::getline(in, line);
                // Input with Windows line ends leaves a carriage return after getline, which would
                // otherwise become part of the password.
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                p.Password = GbkName(line);
            }
            // Without --engine the list stays empty, which stands for every engine, as list shows
            // it.
            if (!engineNames.empty()) {
                readEngines();
                for (const std::string& n : engineNames) {
                    const std::string gbk = GbkName(n);
                    // The user gives the engine's Name, but the pool stores its Target. The name
                    // must match exactly, and an unknown one stops the command before anything is
                    // saved.
                    auto it = std::find_if(engines.begin(), engines.end(), [&](const TSEO& e) { return e.Name == gbk; });
                    if (it == engines.end())
                        throw EMorvane(Gbk("没有这个搜索引擎: ") + gbk);
                    // The same engine given twice is stored once.
                    if (std::find(p.Engines.begin(), p.Engines.end(), it->Target) == p.Engines.end())
                        p.Engines.push_back(it->Target);
                }
            }
            // An entry with this address is replaced whole and keeps its place in the pool. User,
            // password and engines left out this time are not carried over from the old entry.
            auto it = std::find_if(pool.begin(), pool.end(), SameAddress(p));
            const bool changed = it != pool.end();
            if (changed)
                *it = p;
            else
                pool.push_back(p);
            SaveProxyPool(file, pool);
            out << (changed ? "changed " : "added ") << GbkToUtf8(p.Address()) << '\n';
            return 0;
        }
        if (check->parsed())
            return CheckCommand(workspace, pool, checkEngines, out, err);
        if (remove->parsed()) {
            const PoolProxy p = Address(removeAddress);
            const auto before = pool.size();
            std::erase_if(pool, SameAddress(p));
            // An unchanged size means that no entry had the address. The error is thrown before
            // saving, so the file is not rewritten.
            if (pool.size() == before)
                throw EMorvane(Gbk("代理池中没有这个代理: ") + p.Address());
            SaveProxyPool(file, pool);
            out << "removed " << GbkToUtf8(p.Address()) << '\n';
            return 0;
        }
        // One row a proxy; a user name with a control character is written out.
        bool engineNamesRead = false;
        for (const PoolProxy& p : pool) {
            std::string served;
            if (p.Engines.empty()) {
                served = Gbk("全部引擎");
            } else {
                if (!engineNamesRead) {
                    // Set before the attempt, so an unreadable se.xml is tried once and not again
                    // for each further proxy.
                    engineNamesRead = true;
                    try {
                        readEngines();
                    } catch (const EMorvane&) {
                        // Without se.xml the Targets stand for their engines.
                    }
                }
                for (const std::string& t : p.Engines) {
                    // A Target without a matching engine is shown as it is, so an entry stays
                    // visible after its engine is gone. Two engines A and B are listed as "A|B".
                    auto e = std::find_if(engines.begin(), engines.end(), [&](const TSEO& x) { return x.Target == t; });
                    served += (served.empty() ? "" : "|") + (e == engines.end() ? t : e->Name);
                }
            }
            out << GbkToUtf8(ShowControlChars(p.Address())) << '\t'
                << GbkToUtf8(ShowControlChars(p.User.empty() ? std::string("-") : p.User)) << '\t'
                << GbkToUtf8(ShowControlChars(served)) << '\t' << GbkToUtf8(p.Active ? Gbk("启用") : Gbk("停用"))
                << '\n';
        }
        return 0;
    } catch (const UsageError& e) {
        // This message is already UTF-8, unlike that of EMorvane below, which is GBK and has to be
        // converted.
        err << "morvane-cli proxies: " << e.message << '\n' << kUsage;
        return kExitError;
    } catch (const EMorvane& e) {
        // Rows written so far are flushed first, so that on a shared terminal they come before the
        // error.
        out.flush();
        err << GbkToUtf8(WithFullStop(e.what())) << '\n';
        return kExitError;
    }
}

} // namespace morvane::cli
