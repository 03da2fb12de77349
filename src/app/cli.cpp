/*
 * Parses the command line, settles the CA file and the workspace, and runs the one command chosen,
 * turning its result or exception into an exit status. The order in Run matters: the handlers ask
 * AppDir() for their files, so the workspace must be initialised before any of them starts. Text
 * inside the program is GBK and passes through Out on its way to the terminal; results go to
 * standard output, warnings and errors to standard error. Commands with a word syntax of their own
 * get their words unparsed. Signal handlers share two atomics with the code that waits: one for a
 * collection, one for the demo engine.
 */
#include "app/cli.h"
#include "app/collectoptions.h"
#include "app/proxiescmd.h"
#include "app/overviewcmd.h"
#include "app/serpcmd.h"
#include "app/schedulecmd.h"
#include "app/sitescmd.h"

#include "data/catalogue.h"
#include "data/collect.h"
#include "data/cooldown.h"
#include "data/export.h"
#include "data/history.h"
#include "data/proxy.h"
#include "data/sitelist.h"
#include "data/workspace.h"
#include "errors.h"
#include "import/import.h"
#include "import/isolated.h"
#include "io/atomicsave.h"
#include "io/ioerror.h"
#include "platform/curlsetup.h"
#include "platform/notify.h"
#include "platform/paths.h"
#include "platform/version.h"
#include "query/engine.h"
#include "query/healthcheck.h"
#include "query/journal.h"
#include "query/journalindex.h"
#include "query/mainqueue.h"
#include "query/merge.h"
#include "query/plan.h"
#include "query/run.h"
#include "query/serp.h"
#include "text/codepage.h"
#include "text/convert.h"
#include "xml/xmldocument.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn, so that the demo engine inherits this process's environment.
extern char** environ;

namespace morvane::cli {
namespace {

constexpr int kExitOutput = 1; // standard output could not be written
constexpr int kExitUsage = 2; // a usage error, or the command could not start
// Has the same value as kExitUsage, so the test for kExitUsage in Finished covers both kinds of
// failure.
constexpr int kExitError = 2;
constexpr int kExitSomeFailed = 3;

// Shown as the footer of many commands' help, so it must change together with the constants above
// and with the 128 + signal rule in Collect: SIGINT is 2 and gives 130, SIGTERM is 15 and gives
// 143.
const char* const kExitStatus = "Exit status:\n"
                                "  0  success\n"
                                "  1  the output could not be written (standard output full or closed)\n"
                                "  2  usage error, or the command could not start (a file that cannot be\n"
                                "     loaded, a workspace that cannot be written)\n"
                                "  3  collect finished with some queries failed, or without all of the\n"
                                "     run in the journal data/runs.log; check-engines found an engine that\n"
                                "     is not healthy; site add, keyword add or import-keywords refused\n"
                                "     some names\n"
                                "  130, 143  collect stopped by SIGINT (Ctrl+C) or SIGTERM: the queries\n"
                                "     still going end without lines, journaled as stopped";

// Filled by the parser and checked by Export, which requires exactly one of Site and Keyword and
// ties Links to the first and Competitors to the second.
struct ExportOptions {
    std::optional<std::string> Site;
    std::optional<std::pair<std::string, std::string>> Keyword; // SITE KEYWORD
    bool Links = false;
    bool Competitors = false;
    std::optional<std::string> Output;
};

// Terminal output is UTF-8; the program's text is GBK.
std::string Out(const std::string& gbk) { return GbkToUtf8(gbk); }

// A message of the core as a line of its own: the standard full stop, except after a
// Chinese stop, exclamation or question mark, which ends the sentence already.
std::string ErrorLine(const std::string& gbk) {
    // The scan runs forward from the start because the second byte of a GBK character can look
    // like a character of its own when read from the end. For one ASCII letter and a Chinese stop,
    // last goes 0, then 1, and tail is the two bytes of the stop. Empty text leaves tail empty, so
    // it goes to WithFullStop.
    size_t last = 0;
    for (size_t i = 0; i < gbk.size();) {
        last = i;
        i += static_cast<unsigned char>(gbk[i]) >= 0x81 && i + 1 < gbk.size() ? 2 : 1;
    }
    const std::string tail = gbk.substr(last);
    // The marks are converted first, since tail holds GBK bytes.
    for (const char* stop : {"。", "！", "？", "．"})
        if (tail == Gbk(stop))
            return Out(gbk);
    return Out(WithFullStop(gbk));
}

// What the readers of the data files report: the file loads, but not all of it is used
// or can be saved.
void PrintReadWarnings(const std::vector<std::string>& warnings) {
    for (const std::string& w : warnings)
        std::cerr << "morvane-cli: warning: " << Out(w) << std::endl;
}

// The plan for choice in the program's workspace, its warnings printed; the check that
// failed is raised as it was found, for the command's handlers to tell.
PlanOutcome PlanOrRaise(XmlDocument& doc, const PlanChoice& choice) {
    // Callers dereference Plan without testing it, so they rely on Problem being set whenever
    // planning gives no plan.
    PlanWorkspace workspace;
    workspace.AppDir = AppDir();
    workspace.Doc = &doc;
    PlanOutcome planned = PlanCollection(workspace, choice);
    // Printed before a problem is raised, so the warnings are seen even when the plan fails.
    PrintReadWarnings(planned.Warnings);
    if (!planned.ProxyWarning.empty())
        std::cerr << "morvane-cli: warning from the proxy settings:\n" << Out(planned.ProxyWarning) << std::endl;
    // Rethrowing the stored exception keeps its real type, which lets Run choose between its
    // usage, XML and general handlers.
    if (planned.Problem)
        std::rethrow_exception(planned.Problem->Error);
    return planned;
}

// Prints one tab-separated line for each engine, beginning with its position in the catalogue
// counted from 0. Warnings and the hint for an empty list go to standard error, so a script
// reading the output gets only rows.
int Engines(XmlDocument& doc) {
    std::vector<TSEO> list;
    std::vector<std::string> warnings;
    ReadCatalogue(doc, AppDir() / "se.xml", list, &warnings);
    PrintReadWarnings(warnings);
    for (size_t i = 0; i < list.size(); ++i) {
        const TSEO& e = list[i];
        std::cout << i << '\t' << Out(e.Name) << '\t' << Out(e.Target) << '\t' << Out(e.Charset) << '\t'
                  << e.Pages << '\n';
    }
    // An empty list is an answer; how to get an engine goes beside it.
    if (list.empty())
        std::cerr << "morvane-cli: " << ErrorLine(EmptyCatalogueText()) << std::endl;
    return 0;
}

// Prints the site list as an outline: sites are indented by two spaces and their keywords by four,
// under one heading line.
int Sites(XmlDocument& doc) {
    SiteList sites(doc, AppDir());
    std::vector<std::string> warnings;
    std::vector<SiteEntry> entries = sites.Read(&warnings);
    PrintReadWarnings(warnings);
    std::cout << "全部站点\n";
    for (const SiteEntry& s : entries) {
        std::cout << "  " << Out(s.Name) << '\n';
        for (const std::string& k : s.Keywords)
            std::cout << "    " << Out(k) << '\n';
    }
    return 0;
}

// Collect passes this as the run's status sink. Each text is flushed at once, so progress shows
// while the run is going, even through a pipe.
class PrintingStatus : public IStatusSink {
public:
    void SetStatusText(const std::string& gbk) override { std::cout << Out(gbk) << std::endl; }
};

// A signal asks the run to stop (its number, 0 for none); the main loop sees it between
// items. A run stopped so exits 128 + the signal's number, as a shell's stopped command.
std::atomic<int> g_stopSignal{0};
// Does nothing but store the number, since very little is allowed inside a signal handler;
// stopping the transfers is left to the loop in Collect.
extern "C" void OnStopSignal(int signo) { g_stopSignal = signo; }

// Plans the run, starts it, and then serves the main queue until each started query has ended.
// After that it settles the journal, prints the summary and derives the exit status. Problems
// before the start are thrown and reported by Run.
int Collect(XmlDocument& doc, const CollectOptions& o) {
    CheckChoice(o);
    // The workspace's settings come first and each option given replaces one of them for this run;
    // an option left out keeps the file's value. OptionNumber gets the option's name and its upper
    // limit.
    CollectSettings politeness = LoadCollectSettings(SettingsFile(AppDir()));
    if (o.PerEngine)
        politeness.PerEngine = OptionNumber("--per-engine", *o.PerEngine, kMaxPerEngine);
    if (o.Interval)
        politeness.Interval = OptionNumber("--interval", *o.Interval, kMaxIntervalMs);
    if (o.Jitter)
        politeness.Jitter = OptionNumber("--jitter", *o.Jitter, kMaxIntervalMs);
    if (o.Retries)
        politeness.Retries = OptionNumber("--retries", *o.Retries, kMaxRetries);
    if (o.CoolDown)
        politeness.CoolDown = OptionNumber("--cooldown", *o.CoolDown, kMaxCoolDown);
    // The names as typed are converted to GBK once here, because the lists they are matched
    // against hold GBK.
    const ChosenNames names = GbkNames(o);

    PlanChoice choice;
    choice.ByName = NamedChoiceOf(o, names);
    choice.Politeness = politeness;
    choice.IgnoreCoolDown = o.IgnoreCoolDown;
    const PlanOutcome planned = PlanOrRaise(doc, choice);
    const CollectionPlan& plan = *planned.Plan;

    // Shared ownership, because the hooks hold the queue as well as this function, which drains
    // it.
    auto queue = std::make_shared<MainQueue>();
    RunHooks hooks;
    hooks.Poster = queue;
    hooks.Status = std::make_shared<PrintingStatus>();
    // The hooks below capture these locals by reference. The loop further down does not leave
    // before ended reaches the number started, so they outlive the callbacks it waits for.
    int written = 0, ended = 0, stopped = 0;
    std::vector<std::string> failures, skips;
    hooks.OnDone = [&](const TSEObj& w) {
        // Counted before any early return, whatever the outcome: the waiting loop compares this
        // number with the total, and a query missed here would keep it waiting for good.
        ++ended;
        if (w.LineWritten()) {
            ++written;
            return;
        }
        // Stopped is not failed: the journal names each of them.
        if (w.Stopped()) {
            ++stopped;
            return;
        }
        // A keyword query is named by site and keyword, another one by its site alone. Skipped and
        // failed queries go to separate lists because only failures affect the exit status.
        std::string node = w.Kind() == TSEObj::kKeyword ? w.Site() + " / " + w.Keyword() : w.Site();
        (w.Skipped() ? skips : failures)
            .push_back(Out(w.EngineName()) + " | " + Out(node) + " | " + Out(w.FailReason()));
    };
    // Journal trouble goes to standard error as it is found; the output stays the run's.
    size_t journalWarnings = 0;
    hooks.OnJournalWarning = [&](const std::string& gbk) {
        // Counts what has been printed already; after the run this number is the index of the
        // first warning still to be told.
        ++journalWarnings;
        // Standard output is flushed first so that the warning appears after the lines printed
        // before it when both streams go to one place.
        std::cout.flush();
        std::cerr << "morvane-cli: warning: " << ErrorLine(gbk) << std::endl;
    };
    // A stop (Ctrl+C, a systemd stop) ends the remaining queries without lines; the run
    // still reports, and the journal says which were stopped.
    g_stopSignal = 0;
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    const std::shared_ptr<CollectionRun> run = StartPlanned(plan, hooks);
    // A total of 0 skips the waiting loop altogether, as ended is 0 too.
    const int started = static_cast<int>(run->Total());
    bool stopSent = false;
    // RunUntil returns when all queries have ended, when a stop signal is first seen, or when its
    // hour is up. In the last case the loop simply waits again.
    while (ended != started) {
        // stopSent lets StopAll run only once. It also switches off the signal part of the
        // condition below: otherwise RunUntil would return at once on each turn while the stopped
        // queries are still reporting.
        if (g_stopSignal && !stopSent) {
            stopSent = true;
            TransferEngine::Instance().StopAll();
        }
        queue->RunUntil([&] { return ended == started || (g_stopSignal && !stopSent); }, std::chrono::hours(1));
    }
    // The last notification's status line (the online state) is not waited for.
    std::signal(SIGINT, SIG_DFL);
    // From here a further Ctrl+C ends the process at once, even while the report is being printed.
    // g_stopSignal keeps its value for the exit status.
    std::signal(SIGTERM, SIG_DFL);
    // A summary line the journal did not take at the run's end gets one more try; what
    // the run found wrong with its journal and has not said yet is said now.
    bool journalIncomplete = false;
    if (run) {
        run->RetrySummary();
        // Delivers what is already queued without waiting, so a warning that comes through the
        // hook is counted before the full list is read.
        queue->RunPending(std::chrono::milliseconds(0));
        const std::vector<std::string> warnings = run->JournalWarnings();
        // Starts after those the hook has printed: with 2 told out of 3, only warnings[2] is
        // printed. This relies on the list keeping the order in which the hook was called.
        for (size_t i = journalWarnings; i < warnings.size(); ++i) {
            std::cout.flush();
            std::cerr << "morvane-cli: warning: " << ErrorLine(warnings[i]) << std::endl;
        }
        journalIncomplete = run->JournalIncomplete();
    }
    if (started == 0)
        std::cout << "查询全部结束" << std::endl;
    // Each ended query falls into exactly one of four groups, so the counts add up to the total:
    // 10 started may be 6 written, 2 failed, 1 skipped and 1 stopped. The stopped count is shown
    // only when it is not zero.
    std::cout << "queries started: " << started << ", lines written: " << written
              << ", queries failed: " << failures.size() << ", queries skipped: " << skips.size();
    if (stopped)
        std::cout << ", queries stopped: " << stopped;
    std::cout << std::endl;
    std::cout << "peak transfers: " << (run ? run->Peak() : 0)
              << ", requests saved: " << (run ? run->Saved() : 0) << std::endl;
    for (const std::string& f : failures)
        std::cout << "failed: " << f << std::endl;
    for (const std::string& f : skips)
        std::cout << "skipped: " << f << std::endl;
    // A scheduled run has nobody watching its output: failures reach the desktop, if any.
    if (o.Notify && !failures.empty())
        NotifyCollectOutcome(static_cast<int>(failures.size()), started, failures);
    // An incomplete journal alone is enough for status 3, even if no query failed; a stop signal
    // still takes precedence, so SIGINT gives 130 here as well.
    if (journalIncomplete) {
        std::cout.flush();
        std::cerr << "morvane-cli: warning: the journal " << JournalFile(DataDir(AppDir())).string()
                  << " misses some of this run; \"morvane-cli runs\" does not show all of it" << std::endl;
        return g_stopSignal ? 128 + g_stopSignal : kExitSomeFailed;
    }
    if (g_stopSignal)
        return 128 + g_stopSignal;
    // Skipped queries are left out of this test, so a run with skips but no failures ends with 0.
    return failures.empty() ? 0 : kExitSomeFailed;
}

// Prints the newest runs of the journal in the order they stand there, each with its counts and
// then its failed and stopped queries.
int Runs(const std::optional<std::string>& lastText) {
    // Without the option the last 10 runs are shown; the text is turned into a number only here,
    // so a bad value is reported like the other numeric options.
    const size_t last = lastText ? static_cast<size_t>(OptionNumber("--last", *lastText, 1000000)) : 10;
    std::vector<JournalRun> runs = ReadJournalRuns(JournalFile(DataDir(AppDir())));
    // The comparison guards the unsigned subtraction: 25 runs with last 10 start at index 15,
    // while 3 runs start at 0 instead of wrapping round to a huge index.
    const size_t from = runs.size() > last ? runs.size() - last : 0;
    for (size_t i = from; i < runs.size(); ++i) {
        // A summary with 5 failed, of which 2 were stopped, is shown as 3 failed and 2 stopped. A
        // run without a summary takes its figure from the failure entries read, and the result is
        // never below zero.
        const JournalRun& r = runs[i];
        // The journal keeps a stopped query as a failure with the stop's reason, and the
        // summary's failed count holds them: they are shown apart (only runs that had them
        // say so).
        const int64_t failed = std::max<int64_t>(
            0, (r.HasSummary ? r.Counts.Failed : static_cast<int64_t>(r.Failures.size())) - r.Stopped);
        std::cout << "run " << r.Run << "  " << Out(r.Stamp);
        // A run lacks a summary when it is still going or was cut off, so only the counts gathered
        // from its own lines can be shown.
        if (r.HasSummary)
            std::cout << "  started " << r.Counts.Started << ", written " << r.Counts.Written << ", failed "
                      << failed;
        else
            std::cout << "  (not ended) ok " << r.Ok << ", failed " << failed;
        if (r.Stopped)
            std::cout << ", stopped " << r.Stopped;
        if (r.HasSummary)
            std::cout << ", peak " << r.Counts.Peak << ", saved " << r.Counts.Saved;
        // Queries skipped while their engine cooled down: only runs that had them say so.
        if (const int64_t skipped = r.HasSummary ? r.Counts.Skipped : r.Skipped)
            std::cout << ", skipped " << skipped;
        std::cout << '\n';
        // Two passes over the same list, so the real failures come first and the stopped queries
        // after them, each group in journal order.
        for (const bool stopped : {false, true})
            for (const JournalEntry& f : r.Failures)
                if (IsStoppedEntry(f) == stopped)
                    std::cout << (stopped ? "  stopped: " : "  failed: ") << Out(f.Engine) << " | " << Out(f.Name)
                              << " | " << Out(f.Value) << '\n';
    }
    return 0;
}

// The engine's name in se.xml for a Target of the state file; the Target itself when the
// catalogue does not list it any more.
std::string EngineNameOf(const std::vector<TSEO>& engines, const std::string& target) {
    // The first match wins if several engines share a Target. Returning the Target keeps an entry
    // readable after its engine has been taken out of the catalogue.
    for (const TSEO& e : engines)
        if (e.Target == target)
            return e.Name;
    return target;
}

// The engines that cool down, or the cool-downs ended by hand (all, or the named engines').
int CoolDownCommand(XmlDocument& doc, bool clear, const std::vector<std::string>& names) {
    // The catalogue is read for both uses: listing needs names for the stored Targets, and
    // clearing needs Targets for the names typed.
    std::vector<TSEO> engines;
    std::vector<std::string> warnings;
    ReadCatalogue(doc, AppDir() / "se.xml", engines, &warnings);
    PrintReadWarnings(warnings);
    const fs::path data = DataDir(AppDir());
    if (!clear) {
        // Emptied because the catalogue's warnings have been printed; otherwise they would be
        // printed a second time with those of the state file.
        warnings.clear();
        const std::vector<EngineCoolDown> entries = LoadCoolDowns(data, &warnings);
        PrintReadWarnings(warnings);
        // Entries whose end has been reached are left out of the list, though they may still stand
        // in the state file.
        const std::time_t now = std::time(nullptr);
        for (const EngineCoolDown& e : entries)
            if (e.Until > now)
                std::cout << Out(EngineNameOf(engines, e.Target)) << '\t' << Out(e.Target) << '\t'
                          << Out(CoolDownUntilText(e.Until)) << '\t' << e.Count << '\n';
        return 0;
    }
    // All names are resolved before the state is touched, so one unknown name throws and no
    // cool-down is ended.
    std::vector<std::string> targets;
    for (const std::string& n : names) {
        const std::string gbk = GbkName(n);
        auto it = std::find_if(engines.begin(), engines.end(), [&](const TSEO& e) { return e.Name == gbk; });
        if (it == engines.end())
            throw EMorvane(Gbk("没有这个搜索引擎: ") + gbk);
        targets.push_back(it->Target);
    }
    std::vector<std::string> cleared;
    // Without a state file there is nothing to end: the command succeeds and prints nothing.
    // Unknown names have been refused by then.
    if (!fs::exists(CoolDownFile(data)))
        return 0;
    warnings.clear();
    ChangeCoolDowns(
        data,
        [&](std::vector<EngineCoolDown>& entries) {
            // The Targets are collected first and removed in a second loop, because RemoveCoolDown
            // changes the very list that is being walked here. No names given means that all
            // entries match.
            for (const EngineCoolDown& e : entries)
                if (names.empty() || std::find(targets.begin(), targets.end(), e.Target) != targets.end())
                    cleared.push_back(e.Target);
            for (const std::string& t : cleared)
                RemoveCoolDown(entries, t);
            // Tells ChangeCoolDowns whether the entries were changed; false when none matched.
            return !cleared.empty();
        },
        &warnings);
    PrintReadWarnings(warnings);
    // Printed only after ChangeCoolDowns has returned, so a failure there leaves no line claiming
    // success.
    for (const std::string& t : cleared)
        std::cout << Out(Gbk("已解除冷却：") + EngineNameOf(engines, t)) << '\n';
    return 0;
}

// Site and Keyword may be given independently. One left unset is passed on as an empty string, so
// that the engine's own probe value or the fallback can fill it.
struct CheckEnginesOptions {
    std::vector<std::string> Engines; // as typed; none: every engine
    std::optional<std::string> Site, Keyword;
    bool IgnoreCoolDown = false;
};

// The chosen engines' live pages checked, one line each: name, status, reasons, time; each
// check kept in data/engines.log. The workspace, its files, the names, the network, the
// proxy settings and the transfer engine are checked as for a run.
int CheckEnginesCommand(XmlDocument& doc, const CheckEnginesOptions& o) {
    // The choice carries engines only, no sites or keywords, as what to query is decided by the
    // probe values and not by the plan.
    PlanChoice choice;
    NamedChoice named;
    for (const std::string& n : o.Engines)
        named.Engines.push_back(GbkName(n));
    // No names typed means that every engine is checked.
    named.AllEngines = o.Engines.empty();
    choice.ByName = std::move(named);
    // planned must live until CheckEngines returns: setup.Proxy is a bare pointer into the plan,
    // which keeps the ownership.
    const PlanOutcome planned = PlanOrRaise(doc, choice);
    const CollectionPlan& plan = *planned.Plan;

    HealthCheckSetup setup;
    setup.AppDir = plan.AppDir;
    // EngineTicked runs parallel to Engines, index by index, and marks those chosen; the others
    // are left out of the check.
    for (size_t i = 0; i < plan.Engines.size(); ++i)
        if (plan.EngineTicked[i])
            setup.Engines.push_back(plan.Engines[i]);
    setup.Given = HealthProbe{o.Site ? GbkName(*o.Site) : std::string(), o.Keyword ? GbkName(*o.Keyword) : std::string()};
    // After the engine's own probe values: the first site of the list and its first keyword.
    setup.Fallback = FirstProbe(plan.Nodes);
    setup.Proxy = plan.Proxy.get();
    setup.Pool = plan.Pool;
    setup.Politeness = plan.Politeness;
    setup.IgnoreCoolDown = o.IgnoreCoolDown;
    setup.Engine = plan.Engine;
    const HealthCheckOutcome checked = CheckEngines(setup);
    PrintReadWarnings(checked.Warnings);

    // One engine that is not healthy makes the whole command end with 3, but the remaining rows
    // are still printed.
    bool allHealthy = true;
    std::cout << "引擎\t状态\t原因\t时间\n";
    for (const EngineHealth& h : checked.Engines) {
        allHealthy = allHealthy && h.Healthy();
        std::cout << Out(h.Name) << '\t' << Out(h.Status) << '\t' << Out(ReasonsText(h)) << '\t' << Out(h.Stamp)
                  << '\n';
    }
    std::cout.flush();
    // The table is out before the log is written, and a log that cannot be written is only a
    // warning: the results are on the screen and the exit status still speaks for the engines.
    try {
        AppendEngineLog(DataDir(AppDir()), checked.Engines);
    } catch (const std::exception& e) {
        std::cerr << "morvane-cli: warning: " << ErrorLine(Gbk("体检记录未能写入：") + e.what()) << std::endl;
    }
    return allHealthy ? 0 : kExitSomeFailed;
}

// The history of other workspaces (copies of them, each with its data directory) merged
// into this one's, one after another. Every directory is checked before anything is
// written; a file that cannot be merged is told, and the rest goes on.
int MergeHistoryCommand(const std::vector<std::string>& dirs) {
    // The checks form a loop of their own, so a bad third directory stops the command before the
    // first is merged.
    for (const std::string& d : dirs) {
        // With an error code these calls return false instead of throwing, so a path that cannot
        // be examined is reported as not being a directory.
        std::error_code ec;
        if (!fs::is_directory(d, ec))
            throw UsageError{d + ": not a directory"};
        // Compares the directories themselves and not their spelling, so a symbolic link or a
        // relative path to this workspace is caught too.
        if (fs::equivalent(d, AppDir(), ec))
            throw UsageError{d + ": this is the workspace merged into"};
        if (!fs::is_directory(fs::path(d) / "data", ec))
            throw UsageError{d + ": not a workspace (it has no data directory)"};
    }
    // Asked once before the first merge. This problem is not a usage error, so it is thrown as a
    // plain error and shown without the usage text.
    if (const std::string problem = WorkspaceWriteProblem(AppDir()); !problem.empty())
        throw EInOutError(problem);
    bool allMerged = true;
    for (const std::string& d : dirs) {
        const MergeOutcome merged = MergeHistoryDir(DataDir(AppDir()), DataDir(d));
        // Totals for this one directory. A file with an error is told and left out of both, so the
        // line printed at the end counts only files that were merged.
        size_t lines = 0, files = 0;
        for (const MergedFile& f : merged.Files) {
            if (!f.Error.empty()) {
                std::cout.flush();
                std::cerr << "morvane-cli: " << ErrorLine(f.Error + Gbk("，此文件未合并")) << std::endl;
                continue;
            }
            lines += f.Added;
            ++files;
        }
        for (const std::string& w : merged.Warnings)
            std::cerr << "morvane-cli: warning: " << ErrorLine(w) << std::endl;
        allMerged = allMerged && merged.AllMerged();
        std::cout << "merged " << d << ": " << lines << " lines into " << files << " files, " << merged.RunsAdded
                  << " runs added to the journal" << std::endl;
    }
    // One directory that was not merged completely is enough for status 3, even when later ones
    // went well.
    return allMerged ? 0 : kExitSomeFailed;
}

// Checks the options, makes sure the node is in the site list, then builds the CSV from its
// history file and the run journal. Wrong combinations are thrown as UsageError, which Run shows
// with the usage text; an unknown name is an ordinary error.
int Export(XmlDocument& doc, const ExportOptions& o) {
    // One node, as the grid shows one; a keyword's history has no links variant.
    if (!o.Site && !o.Keyword)
        throw UsageError{"nothing to export: choose --site SITE or --keyword SITE KEYWORD"};
    if (o.Site && o.Keyword)
        throw UsageError{"--site and --keyword cannot be used together"};
    if (o.Keyword && o.Links)
        throw UsageError{"--links goes with --site only: a keyword's history has no links"};
    if (o.Site && o.Competitors)
        throw UsageError{"--competitors goes with --keyword only"};
    // Exactly one of the two is set after the checks above, so o.Keyword can be dereferenced
    // whenever bySite is false.
    const bool bySite = o.Site.has_value();
    const std::string site = GbkName(bySite ? *o.Site : o.Keyword->first);
    const std::string keyword = bySite ? std::string() : GbkName(o.Keyword->second);

    std::vector<TSEO> engines;
    ReadCatalogue(doc, AppDir() / "se.xml", engines);
    // The order of names is the order of the engine columns: the callback below gets a column's
    // index and looks the name up here.
    std::vector<std::string> names;
    for (const TSEO& e : engines)
        names.push_back(e.Name);
    SiteList siteList(doc, AppDir());
    // A site matches by name alone, while a keyword must be listed under that very site. The first
    // half of the condition keeps a hit if a later entry with the same name lacks the keyword.
    bool found = false;
    for (const SiteEntry& s : siteList.Read())
        if (s.Name == site)
            found = found || bySite || std::find(s.Keywords.begin(), s.Keywords.end(), keyword) != s.Keywords.end();
    if (!found)
        throw EMorvane(bySite ? Gbk("没有这个站点: ") + site : Gbk("没有这个关键字: ") + site + " " + keyword);

    // The bare history name serves twice: it leads to the data file and it is the key under which
    // the journal is asked about this node.
    const std::string bare =
        !bySite ? KeywordHistoryName(site, keyword) : o.Links ? LinkHistoryName(site) : SiteHistoryName(site);
    // The failed queries of the node's runs, from the run journal, as the grid shows them.
    JournalIndex journal;
    // A journal that cannot be read does not stop the export; the history is still written, only
    // without what the journal knows of failed queries and missing runs.
    try {
        journal.Refresh(JournalFile(DataDir(AppDir())));
    } catch (const EInOutError& e) {
        std::cerr << "morvane-cli: warning: " << ErrorLine(Gbk("运行记录未能读取：") + e.what()) << std::endl;
    }
    HistoryCells cells;
    cells.Ranks = !bySite;
    // A skipped query also has a reason in the journal, so it is excluded here and not marked as
    // failed. The callback refers to journal, names and bare, which must stay alive until the CSV
    // is built.
    cells.Failed = [&](const std::string& stamp, size_t engine) {
        return journal.FailureReason(stamp, names[engine], bare) && !journal.Skipped(stamp, names[engine], bare);
    };
    const std::vector<ExtraColumn> extra =
        o.Competitors ? CompetitorColumns(AppDir(), site, keyword, names) : std::vector<ExtraColumn>();
    const std::string csv =
        HistoryFileCsv(DataFilePath(DataDir(AppDir()), bare), names, cells, journal.MissingRuns(bare), extra);
    // With a file name nothing goes to standard output, and AtomicSave does the writing.
    if (o.Output) {
        AtomicSave(*o.Output, csv);
        return 0;
    }
    // The bytes are written exactly as HistoryFileCsv made them, without Out, so standard output
    // and --output carry the same content.
    std::cout.write(csv.data(), static_cast<std::streamsize>(csv.size()));
    return 0;
}

// The line printer that both import commands hand to the importer.
void PrintLine(const std::string& gbk) { std::cout << Out(gbk) << '\n'; }

// The database is read by the reader program: a damaged file cannot take this process
// down, and the database library's diagnostics stay out of this output.
int ImportHistoryCommand(XmlDocument& doc, const std::string& file) {
    IsolatedDatabase db(file.c_str());
    ImportHistory(db, AppDir(), doc, {}, PrintLine);
    return 0;
}

int ImportSubmitCommand(const std::string& file) {
    IsolatedDatabase db(file.c_str());
    ImportSubmitSites(db, AppDir(), PrintLine);
    return 0;
}

// The demo engine's port: the catalogue of the demo workspace asks this one.
constexpr int kDemoPort = 18480;

// The demo engine started by "demo"; a stop signal to this process is passed on to it.
std::atomic<pid_t> g_demoEngine{-1};
// The number is read once, so the test and the call use the same value. The test is needed because
// kill with -1 would signal every process this user may signal.
extern "C" void OnDemoStopSignal(int sig) {
    if (const pid_t pid = g_demoEngine; pid > 0)
        ::kill(pid, sig);
}

// Runs the demo engine program with args; its standard output goes to outFd (-1: ours).
pid_t SpawnDemoEngine(const fs::path& program, const std::vector<std::string>& args, int outFd) {
    // The first word is the program's own path, as argv[0]. The pointers in argv point into these
    // strings, so words must not change between filling argv and the spawn.
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Done in the child only. The copy made by dup2 stays open across the exec, while the original
    // descriptors, opened close-on-exec, do not reach the engine.
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    pid_t pid = -1;
    // posix_spawn returns the error number itself instead of setting errno, hence err in the
    // message. The file actions are released before the throw.
    const int err = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0)
        throw EMorvane(Gbk("无法启动演示引擎 ") + PathText(program) + ": " + Gbk(std::strerror(err)));
    return pid;
}

// Returns the exit status, or -1 when the child was ended by a signal or cannot be waited for. An
// interrupted wait is repeated: Ctrl+C arrives here too, is passed on by the handler, and the
// child must still be reaped.
int WaitExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What to do once the demo engine answers on port.
void PrintDemoSteps(int port) {
    // The steps name the installed demo workspace, which the user is told to copy before
    // collecting.
    const fs::path demo = InstalledDemo(ExecutableDir());
    std::cout << "演示搜索引擎在 http://127.0.0.1:" << port << "/ 上运行，按 Ctrl+C 停止。\n";
    // With another port, such as a free one chosen for --port 0, the demo workspace's engines
    // would ask the wrong place, so the user is told.
    if (port != kDemoPort)
        std::cout << "注意：演示工作区的引擎访问的是端口 " << kDemoPort << "。\n";
    std::cout << "接下来：\n"
                 "  窗口：se.xml中还没有搜索引擎时，在首次启动面板上点“载入演示”，\n"
                 "        然后勾选引擎和站点，点“数据采集”。\n"
                 "  命令行：在另一个终端中复制演示工作区并采集：\n"
                 "    cp -r '"
              << demo.string() << "' ~/morvane-demo\n"
              << "    MORVANE_ASSUME_ONLINE=1 morvane-cli --workspace ~/morvane-demo \\\n"
                 "        collect --all-engines --all-sites --all-keywords\n"
                 "    morvane-cli --workspace ~/morvane-demo export --keyword www.example.com 足球\n"
              << std::flush;
}

// Starts the demo engine beside this program and runs it until a stop signal; one that
// answers on the port already is used as it is.
int DemoCommand(const std::optional<std::string>& portText) {
    const int port = portText ? static_cast<int>(OptionNumber("--port", *portText, 65535)) : kDemoPort;
    // Looked for in the directory of the running program, not in PATH.
    const fs::path program = ExecutableDir() / "morvane-demo-engine";
    // Port 0 asks for a free port, so there is nothing that could already be listening on it.
    if (port != 0) {
        // Swallows the probe's standard output. If it cannot be opened, the -1 makes
        // SpawnDemoEngine leave the output on ours.
        const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        int probed = -1;
        try {
            probed = WaitExit(SpawnDemoEngine(program, {"--probe", "--port", std::to_string(port)}, quiet));
        } catch (...) {
            ::close(quiet);
            throw;
        }
        ::close(quiet);
        // The probe's status decides: 0 means a demo engine answers and is used as it is, 1 lets a
        // new one be started, and anything else, including -1 from WaitExit, is reported as a port
        // taken by another program.
        if (probed == 0) {
            std::cout << "演示搜索引擎已在运行。\n";
            PrintDemoSteps(port);
            return 0;
        }
        if (probed != 1)
            throw EMorvane(Gbk("端口 ") + std::to_string(port) +
                           Gbk(" 已被另一个程序占用，演示引擎无法在那里运行：请先停止那个程序"));
    }
    // Carries the engine's first line back to this process. Close-on-exec keeps the engine from
    // holding the read end.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw EMorvane(Gbk("无法启动演示引擎: ") + Gbk(std::strerror(errno)));
    // The write end is closed here right after the spawn. Otherwise this process would hold it
    // open itself, and the read below would never see the end of the pipe if the engine died
    // without a word.
    const pid_t pid = SpawnDemoEngine(program, {"--port", std::to_string(port)}, fds[1]);
    ::close(fds[1]);
    // Stored before the handlers are installed, so that they find the child from their first call
    // on.
    g_demoEngine = pid;
    std::signal(SIGINT, OnDemoStopSignal);
    std::signal(SIGTERM, OnDemoStopSignal);
    // Its first line names the port it listens on; nothing at all: it could not start
    // (it says why on standard error).
    std::string line;
    char c = 0;
    // Read one byte at a time, to stop exactly at the line's end; the limit keeps an endless line
    // from growing without bound.
    while (line.size() < 4096) {
        const ssize_t n = ::read(fds[0], &c, 1);
        // A signal during the read is passed on by the handler; reading then continues and sees
        // either the line or the end of the pipe.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        line += c;
    }
    // The port is what follows the last colon. atoi stops at the first character that is not a
    // digit, so both ":18480" and ":18480/" give 18480. An unexpected line leaves listening at 0,
    // which counts as not started.
    const size_t colon = line.rfind(':');
    int listening = 0;
    if (line.rfind("morvane-demo-engine listening on", 0) == 0 && colon != std::string::npos)
        listening = std::atoi(line.c_str() + colon + 1);
    int status = 0;
    if (listening > 0) {
        PrintDemoSteps(listening);
        // Steps nobody can read: the engine is not left running for them.
        if (!std::cout)
            ::kill(pid, SIGTERM);
        // This is where the command stays until the engine ends. The read end of the pipe is kept
        // open meanwhile, since without a reader the engine's later writes to standard output
        // would fail.
        status = WaitExit(pid);
    } else {
        ::kill(pid, SIGTERM);
        // Waits for the ended child so that it does not stay behind as a zombie; its status is not
        // needed.
        WaitExit(pid);
        status = -1;
    }
    ::close(fds[0]);
    // After the wait the process number may belong to another program, so the handler must no
    // longer find it.
    g_demoEngine = -1;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    // Thrown only now, when the child is gone, the pipe is closed and the default signal handling
    // is back.
    if (listening <= 0)
        throw EMorvane(Gbk("演示引擎未能启动"));
    return status == 0 ? 0 : kExitError;
}

// Given to the parser as a function, so the version is looked up only when --version is asked for.
std::string VersionLine() { return "morvane-cli " + VersionText(GetFileVersion()); }

// The short usage of a command (or of the program, for "") shown after a usage error.
std::string ShortUsage(const std::string& command) {
    // A command without an entry in the table, such as schedule, gets the general text at the end,
    // just like the empty name.
    struct Synopsis {
        const char* command;
        const char* text;
    };
    static const Synopsis synopses[] = {
        {"engines", "engines"},
        {"sites", "sites"},
        {"workspace", "workspace"},
        {"collect", "collect (--engine NAME... | --all-engines)\n"
                    "         (--site SITE... | --keyword SITE KEYWORD... | --all-sites | --all-keywords)...\n"
                    "         [--shard I/N] [--per-engine N] [--interval MS] [--jitter MS] [--retries N]\n"
                    "         [--cooldown MIN] [--ignore-cooldown] [--notify]"},
        {"cooldown", "cooldown [clear [--engine NAME]...]"},
        {"check-engines", "check-engines [--engine NAME]... [--site SITE] [--keyword KEYWORD]\n"
                          "         [--ignore-cooldown]"},
        {"runs", "runs [--last N]"},
        {"merge-history", "merge-history DIR..."},
        {"proxies", "proxies (add HOST:PORT [--user U] [--password-stdin] [--engine NAME]... | list |\n"
                    "         remove HOST:PORT | check [--engine NAME]...)"},
        {"site", "site (add SITE... | remove SITE)"},
        {"keyword", "keyword (add SITE KEYWORD... | remove SITE KEYWORD)"},
        {"import-keywords", "import-keywords FILE"},
        {"tags", "tags (add SITE KEYWORD TAG... | remove SITE KEYWORD TAG... | list)"},
        {"export", "export (--site SITE [--links] | --keyword SITE KEYWORD [--competitors]) [--output FILE]"},
        {"overview", "overview [--site SITE] [--engine NAME] [--tag TAG] [--bucket B] [--format table|tsv|json]"},
        {"serp", "serp --keyword SITE KEYWORD [--engine NAME] [--run STAMP] [--format table|tsv|json]"},
        {"competitors", "competitors (add SITE HOST... | list [SITE] | remove SITE HOST...)"},
        {"import-history", "import-history FILE.mdb"},
        {"import-submit", "import-submit FILE.mdb"},
        {"demo", "demo [--port N]"},
    };
    for (const Synopsis& s : synopses)
        if (command == s.command)
            return std::string("usage: morvane-cli [--workspace DIR] ") + s.text + "\nrun \"morvane-cli " + command +
                   " --help\" for more\n";
    return "usage: morvane-cli [--workspace DIR] COMMAND [OPTIONS]\n"
           "commands: engines, sites, workspace, collect, cooldown, check-engines, runs, merge-history, export,\n"
           "          overview, serp, competitors, import-history, import-submit, demo\n"
           "run \"morvane-cli --help\" for more\n";
}

// Output that could not be written (a full disk, a closed file) fails the command with
// 1, whatever else it did; a command that failed already keeps its own status.
int Finished(int status) {
    // Cleared so that a value read afterwards comes from this flush. If the stream had failed
    // earlier, errno can stay 0 and the message is printed without a reason.
    errno = 0;
    std::cout.flush();
    // Status 2 is kept even if the output failed, but 3 gives way to 1: with part of the output
    // lost, that is the more important news.
    if (std::cout || status == kExitUsage)
        return status;
    const int err = errno;
    std::cerr << "morvane-cli: " << Out(Gbk("无法写入标准输出") + (err ? ": " + Gbk(std::strerror(err)) : ""))
              << std::endl;
    return kExitOutput;
}

// Reports on standard error and returns the status directly, without going through Finished, which
// would keep a 2 anyway.
int ReportUsageError(const std::string& command, const std::string& message) {
    std::cout.flush();
    std::cerr << "morvane-cli" << (command.empty() ? "" : " " + command) << ": " << message << '\n'
              << ShortUsage(command);
    return kExitUsage;
}

// The parser's error in our words: the unknown command or option, or the argument left over.
int ReportParseError(const CLI::App& app, const CLI::ParseError& e) {
    // Stays empty if parsing failed before a command was recognised; the message then speaks of
    // the whole program and the general usage is shown.
    std::string command;
    if (!app.get_subcommands().empty())
        command = app.get_subcommands().front()->get_name();
    const std::vector<std::string> rest = app.remaining();
    // A leading dash tells the two cases apart: "--foo" is an unknown option, "foo" an unknown
    // command.
    if (command.empty() && !rest.empty())
        return ReportUsageError("", (rest[0].rfind('-', 0) == 0 ? "unknown option: " : "unknown command: ") + rest[0]);
    // Comes from require_subcommand in Run, when nothing is left over that could be named instead.
    if (command.empty() && dynamic_cast<const CLI::RequiredError*>(&e))
        return ReportUsageError("", "no command given");
    if (dynamic_cast<const CLI::ExtrasError*>(&e) && !rest.empty())
        return ReportUsageError(command, (rest[0].rfind('-', 0) == 0 ? "unknown option: " : "unexpected argument: ") +
                                             rest[0]);
    // Other errors, such as an option without its value, keep the parser's own wording.
    return ReportUsageError(command, e.what());
}

} // namespace

std::string SystemErrorText(const std::exception& e) {
    // The standard text of bad_alloc is usually just the type's name, so it is replaced. Neither
    // result is GBK, and so callers must not pass it through Out.
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return "内存不足";
    return e.what();
}

// Declares all commands, parses the arguments, prepares the process and calls one handler. The
// option variables are bound by reference, so they are declared here and live until the handler
// has returned.
int Run(int argc, char** argv) {
    CLI::App app{"Morvane: collect and read search engine ranks of web sites without a window.", "morvane-cli"};
    app.get_formatter()->column_width(30);
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.set_version_flag("--version", VersionLine, "Print the program's version and exit");
    app.require_subcommand(1);
    // --workspace may stand after the command as well.
    app.fallthrough();
    // Optional, so that a directory given as an empty string can be refused below while an option
    // left out falls back to the other sources.
    std::optional<std::string> workspace;
    app.add_option("--workspace", workspace, "The workspace directory")
        ->type_name("DIR")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::optional<std::string> caFile;
    app.add_option("--ca-file", caFile, "Verify HTTPS servers against the CA certificates in FILE (PEM)")
        ->type_name("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    CLI::App* engines = app.add_subcommand("engines", "List the search engines of se.xml");
    CLI::App* sites = app.add_subcommand("sites", "List the sites and keywords of site.xml");
    CLI::App* where = app.add_subcommand("workspace", "Print the workspace directory and what chose it");

    CollectOptions co;
    CLI::App* collect =
        app.add_subcommand("collect", "Query the chosen engines and append the results to the history");
    AddCollectOptions(*collect, co, true);
    collect->footer(std::string("At least one engine and at least one site or keyword must be chosen. The five\n"
                                "numbers override the section Collect of Fennix.ini for this run. An engine that\n"
                                "answers 403, or 429/503 once the retries are spent, cools down: its queries that\n"
                                "have not asked yet are skipped, in this run and in those that start before the\n"
                                "cool-down ends (\"morvane-cli cooldown\" lists them). Skipped queries are not\n"
                                "failures.\n\n") +
                    kExitStatus);

    CLI::App* cooldown =
        app.add_subcommand("cooldown", "List the engines that cool down after they blocked a run, or end that");
    std::vector<std::string> clearEngines;
    CLI::App* cooldownClear = cooldown->add_subcommand("clear", "End the cool-down of every engine, or of those named");
    // Turning extra arguments off makes each --engine take a single name; otherwise an option
    // bound to a vector would also take the words that follow it.
    cooldownClear->add_option("--engine", clearEngines, "End this engine's cool-down (repeatable)")
        ->type_name("NAME")
        ->allow_extra_args(false);
    cooldown->footer(std::string("Each line: the engine's name, its Target, when its cool-down ends (MM-DD HH:MM)\n"
                                 "and how many runs in a row it blocked. The state is kept in data/engines.state.\n\n") +
                     kExitStatus);
    cooldownClear->footer(kExitStatus);

    CheckEnginesOptions ho;
    CLI::App* checkEngines =
        app.add_subcommand("check-engines", "Check the engines' result pages against their descriptions");
    checkEngines->add_option("--engine", ho.Engines, "Check this engine (repeatable; default: every engine)")
        ->type_name("NAME")
        ->allow_extra_args(false);
    checkEngines->add_option("--site", ho.Site, "The site to query (default: the engine's ProbeSite of engines.ini, else the first of site.xml)")
        ->type_name("SITE");
    checkEngines->add_option("--keyword", ho.Keyword, "The keyword to query (default: the engine's ProbeKeyword, else the first of that site)")
        ->type_name("KEYWORD");
    checkEngines->add_flag("--ignore-cooldown", ho.IgnoreCoolDown, "Check engines that cool down all the same");
    checkEngines->footer(
        std::string("Each engine's count and link pages for the site and its result pages 1 and 2 for\n"
                    "the keyword are fetched as a run fetches them (the proxy settings and the section\n"
                    "Collect of Fennix.ini). Each line: the engine, its status, the reasons, the time.\n"
                    "An engine that blocks the check cools down. The status is the first that applies:\n"
                    "  冷却中、不可达、被拦截、模板缺少…、计数无匹配／计数无数字、链接无匹配、\n"
                    "  第1页结果少于5个、第1页与第2页相同（翻页模板失效）、正常\n"
                    "Each check is appended to data/engines.log.\n\n") +
        kExitStatus);

    // Kept as text and converted in the handler by OptionNumber, like the other numeric options,
    // so its errors look the same.
    std::optional<std::string> last;
    CLI::App* runs = app.add_subcommand("runs", "The last runs of the journal data/runs.log");
    runs->add_option("--last", last, "How many runs, with their counts and failures (default 10)")->type_name("N");

    std::vector<std::string> mergeDirs;
    CLI::App* mergeHistory =
        app.add_subcommand("merge-history", "Bring the history and journal runs of other workspaces into this one");
    mergeHistory->add_option("DIR", mergeDirs, "A workspace (a copy of one) whose data directory is merged in")
        ->required();
    mergeHistory->footer(
        "For collection spread over machines (collect --shard I/N on each): each DIR's history\n"
        "files (S_, L_, K_ and R_*.dat) and journal data/runs.log are merged into this workspace's.\n"
        "Lines already here are skipped (journal lines whatever their run number), the lines\n"
        "of each file are kept in the order of their stamps, and runs of other journals are\n"
        "numbered after this workspace's. Each file is written whole under the history lock;\n"
        "a file that cannot be read or written is told, with nothing written for it.\n\n"
        "Exit status:\n"
        "  0  success\n"
        "  2  usage error, or the command could not start (a DIR that is not a workspace,\n"
        "     a workspace that cannot be written)\n"
        "  3  some file could not be merged");

    ExportOptions eo;
    CLI::App* exp = app.add_subcommand("export", "A site's or keyword's history as CSV, as the grid shows it");
    exp->add_option("--site", eo.Site, "The site's indexed pages")->type_name("SITE");
    exp->add_flag("--links", eo.Links, "With --site: the site's links instead");
    // Bound to a pair, so the option takes two words, the site and then the keyword.
    exp->add_option("--keyword", eo.Keyword, "The site's rank for the keyword")->type_name("SITE KEYWORD");
    exp->add_flag("--competitors", eo.Competitors,
                  "With --keyword: a column ENGINE HOST for each engine and competitor, after the engines'");
    exp->add_option("--output", eo.Output, "Write to FILE instead of standard output")->type_name("FILE");

    // Shared by both import commands, which is possible because exactly one command is parsed in a
    // call.
    std::string importFile;
    CLI::App* importHistory =
        app.add_subcommand("import-history", "Import the history in table \"data\" of an Access database");
    importHistory->add_option("FILE.mdb", importFile, "The Access database")->required();
    CLI::App* importSubmit =
        app.add_subcommand("import-submit", "Append the pages in table \"promote\" to submit.xml");
    importSubmit->add_option("FILE.mdb", importFile, "The Access database")->required();

    std::optional<std::string> demoPort;
    CLI::App* demo = app.add_subcommand("demo", "Start the demo search engine on this machine and say what to do");
    demo->add_option("--port", demoPort, "Listen on 127.0.0.1:N (0: a free port; default 18480)")->type_name("N");

    // These get only the common exit status text; the other commands handled by this parser have
    // set a footer of their own.
    for (CLI::App* c : {engines, sites, where, runs, exp, importHistory, importSubmit, demo})
        c->footer(kExitStatus);
    app.footer(std::string("The workspace is --workspace DIR, else MORVANE_WORKSPACE, else the program's\n"
                           "directory when it holds se.xml and can be written, else the per-user data\n"
                           "directory ($XDG_DATA_HOME/morvane); \"morvane-cli workspace\" says which.\n"
                           "HTTPS servers are verified against --ca-file FILE, else MORVANE_CA_FILE, else\n"
                           "the system's CA certificates.\n\n") +
               kExitStatus);

    // Every word after "schedule" is ScheduleCommand's, --help included.
    CLI::App* schedule =
        app.add_subcommand("schedule", "Add, list or remove the scheduled collections of this workspace");
    // The three settings belong together: the words are left over instead of being parsed, options
    // such as --workspace are not passed up to the program, and without a help flag --help is one
    // of those words. So --workspace has to stand before the command.
    schedule->prefix_command();
    schedule->fallthrough(false);
    schedule->set_help_flag();
    // So are those after "proxies".
    CLI::App* proxies = app.add_subcommand("proxies", "Add, list, remove or check the proxies of the pool (proxies.ini)");
    proxies->prefix_command();
    proxies->fallthrough(false);
    proxies->set_help_flag();
    // And those after the commands that change the site list and the tags.
    auto wordsCommand = [&](const char* name, const char* description) {
        CLI::App* c = app.add_subcommand(name, description);
        c->prefix_command();
        c->fallthrough(false);
        c->set_help_flag();
        return c;
    };
    CLI::App* site = wordsCommand("site", "Add sites to the site list (site.xml) or remove one");
    CLI::App* keyword = wordsCommand("keyword", "Add keywords to a site or remove one");
    CLI::App* importKeywords =
        wordsCommand("import-keywords", "Add the sites and keywords of a file (site,keyword[,tags]) to the list");
    CLI::App* tags = wordsCommand("tags", "Add, remove or list the keywords' tags (tags.dat)");

    // So are those after "serp", "competitors" and "overview".
    CLI::App* serp = app.add_subcommand("serp", "A run's stored result list of a keyword, with its competitors");
    CLI::App* competitors = app.add_subcommand("competitors", "Add, list or remove the competitors of a site");
    CLI::App* overview = app.add_subcommand("overview", "Every keyword's rank now, its changes and each site's counts");
    for (CLI::App* c : {serp, competitors, overview}) {
        c->prefix_command();
        c->fallthrough(false);
        c->set_help_flag();
    }

    // The help and version exceptions are kinds of ParseError, so they must be caught before it.
    // They print to standard output and pass through Finished, so help that cannot be written
    // gives status 1.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return Finished(app.exit(e));
    } catch (const CLI::CallForAllHelp& e) {
        return Finished(app.exit(e));
    } catch (const CLI::CallForVersion& e) {
        return Finished(app.exit(e));
    } catch (const CLI::ParseError& e) {
        return ReportParseError(app, e);
    }

    std::string error;
    if (workspace && workspace->empty())
        return ReportUsageError("", "--workspace needs a directory");
    if (caFile) {
        // Every fetch would fail with it, after the run had started.
        if (!CheckCaFile(*caFile, error))
            return ReportUsageError("", "--ca-file: " + error);
        // Set before any command runs, so that it is in place for the first fetch.
        SetCaFile(*caFile);
    }
    // An empty string stands for no --workspace and leaves the choice to the other sources.
    // Everything below depends on this call, as AppDir() is used from the next step on.
    if (!InitAppDir(workspace.value_or(std::string()), error)) {
        std::cerr << "morvane-cli: " << error << '\n';
        return kExitError;
    }
    RemoveStaleTemporaries(AppDir());

    // Declared outside the try block because the XML handler below asks it for the details of the
    // parse error.
    XmlDocument doc;
    // One command was parsed, so at most one of these tests succeeds. Each result goes through
    // Finished, which checks that the output really got out.
    try {
        if (engines->parsed())
            return Finished(Engines(doc));
        if (sites->parsed())
            return Finished(Sites(doc));
        if (schedule->parsed())
            return Finished(ScheduleCommand(schedule->remaining(), AppDir(), std::cout, std::cerr));
        if (proxies->parsed())
            return Finished(ProxiesCommand(proxies->remaining(), AppDir(), std::cin, std::cout, std::cerr));
        if (site->parsed())
            return Finished(SiteCommand(site->remaining(), AppDir(), std::cout, std::cerr));
        if (keyword->parsed())
            return Finished(KeywordCommand(keyword->remaining(), AppDir(), std::cout, std::cerr));
        if (importKeywords->parsed())
            return Finished(ImportKeywordsCommand(importKeywords->remaining(), AppDir(), std::cout, std::cerr));
        if (tags->parsed())
            return Finished(TagsCommand(tags->remaining(), AppDir(), std::cout, std::cerr));
        if (serp->parsed())
            return Finished(SerpCommand(serp->remaining(), AppDir(), std::cout));
        if (competitors->parsed())
            return Finished(CompetitorsCommand(competitors->remaining(), AppDir(), std::cout, std::cerr));
        if (overview->parsed())
            return Finished(OverviewCommand(overview->remaining(), AppDir(), std::cout, std::cerr));
        if (where->parsed()) {
            std::cout << Out(WorkspaceDescription()) << '\n';
            return Finished(0);
        }
        if (collect->parsed())
            return Finished(Collect(doc, co));
        // The subcommand "clear" decides between ending cool-downs and listing them; clearEngines
        // is empty when no engine was named, which means all.
        if (cooldown->parsed())
            return Finished(CoolDownCommand(doc, cooldownClear->parsed(), clearEngines));
        if (checkEngines->parsed())
            return Finished(CheckEnginesCommand(doc, ho));
        if (runs->parsed())
            return Finished(Runs(last));
        if (mergeHistory->parsed())
            return Finished(MergeHistoryCommand(mergeDirs));
        if (exp->parsed())
            return Finished(Export(doc, eo));
        if (importHistory->parsed())
            return Finished(ImportHistoryCommand(doc, importFile));
        if (importSubmit->parsed())
            return Finished(ImportSubmitCommand(importFile));
        if (demo->parsed())
            return Finished(DemoCommand(demoPort));
    } catch (const UsageError& e) {
        // front() exists here because parsing demands a command, and its name selects the matching
        // usage text.
        return ReportUsageError(app.get_subcommands().front()->get_name(), e.message);
    } catch (const EXMLError& e) {
        std::cout.flush();
        const std::string text = Out(FormatXmlError(doc.ParseError(), e.what()));
        std::cerr << text << '\n';
        // A run that fails before its first query never reaches the notification in Collect, so it
        // is sent from here and from the two handlers below.
        if (collect->parsed() && co.Notify)
            NotifyCollectCouldNotRun(text);
        return kExitError;
    } catch (const EMorvane& e) {
        std::cout.flush();
        // Messages of this type are GBK, so ErrorLine converts them and adds the closing stop.
        const std::string text = ErrorLine(e.what());
        std::cerr << text << '\n';
        if (collect->parsed() && co.Notify)
            NotifyCollectCouldNotRun(text);
        return kExitError;
    } catch (const std::exception& e) {
        // Not the core's own (memory running out, the standard library's): its text is not GBK.
        std::cout.flush();
        const std::string text = "morvane-cli: " + SystemErrorText(e);
        std::cerr << text << '\n';
        if (collect->parsed() && co.Notify)
            NotifyCollectCouldNotRun(text);
        return kExitError;
    }
    // Reached only if a parsed command has no branch above; a new command needs one there as well.
    return ReportUsageError("", "no command given");
}

} // namespace morvane::cli
