#include "app/schedulecmd.h"

#include "data/catalogue.h"
#include "data/collect.h"
#include "data/sitelist.h"
#include "errors.h"
#include "platform/schedule.h"
#include "text/codepage.h"
#include "xml/xmldocument.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <utility>

namespace morvane::cli {
namespace {

constexpr int kExitError = 2;

const char* const kUsage =
    "usage: morvane-cli schedule add (--daily HH:MM | --every Nh) [--name NAME] [collect options]\n"
    "       morvane-cli schedule list\n"
    "       morvane-cli schedule remove NAME\n"
    "run \"morvane-cli schedule --help\" for more\n";

const char* const kFooter =
    "A schedule is a systemd user timer (morvane-NAME.timer and .service in\n"
    "$XDG_CONFIG_HOME/systemd/user) that runs \"morvane-cli --workspace DIR collect --notify\"\n"
    "with the collect options given to add; a run missed while the machine was off happens\n"
    "at the next start. Without a systemd user session (\"systemctl --user show-environment\"\n"
    "fails) add writes nothing and prints the crontab line to add instead.\n"
    "Exit status: 0 done; 2 usage error or failure.";

// A usage error of ours, reported like the parser's own.
struct UsageError {
    std::string message;
};

// Names on the command line are UTF-8; the data files' names are GBK.
std::string Gbk8(const std::string& utf8) { return Utf8ToGbk(utf8); }

// The names given must be in this workspace, as collect requires when it starts: a
// schedule naming a site that is not there would fail every run.
void CheckNames(const std::filesystem::path& workspace, const std::vector<std::string>& engines,
                const std::vector<std::string>& sites, const std::vector<std::pair<std::string, std::string>>& keywords) {
    XmlDocument doc;
    try {
        if (!engines.empty()) {
            std::vector<TSEO> list;
            ReadCatalogue(doc, workspace / "se.xml", list);
            for (const std::string& n : engines)
                if (std::none_of(list.begin(), list.end(), [&](const TSEO& e) { return e.Name == Gbk8(n); }))
                    throw EMorvane(Gbk("没有这个搜索引擎: ") + Gbk8(n));
        }
        if (sites.empty() && keywords.empty())
            return;
        SiteList siteList(doc, workspace);
        const std::vector<SiteEntry> entries = siteList.Read();
        auto site = [&](const std::string& name) {
            return std::find_if(entries.begin(), entries.end(), [&](const SiteEntry& s) { return s.Name == Gbk8(name); });
        };
        for (const std::string& s : sites)
            if (site(s) == entries.end())
                throw EMorvane(Gbk("没有这个站点: ") + Gbk8(s));
        for (const auto& [s, k] : keywords) {
            auto it = site(s);
            if (it == entries.end() || std::find(it->Keywords.begin(), it->Keywords.end(), Gbk8(k)) == it->Keywords.end())
                throw EMorvane(Gbk("没有这个关键字: ") + Gbk8(s) + " " + Gbk8(k));
        }
    } catch (const EXMLError& e) {
        throw EMorvane(FormatXmlError(doc.ParseError(), e.what()));
    }
}

std::string Shown(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args)
        s += (s.empty() ? "" : " ") + ShellQuote(a);
    return s;
}

} // namespace

int ScheduleCommand(const std::vector<std::string>& args, const std::filesystem::path& workspace, std::ostream& out,
                    std::ostream& err) {
    CLI::App app{"Collect on a schedule: add, list or remove the schedules of this workspace.",
                 "morvane-cli schedule"};
    app.require_subcommand(1, 1);
    app.footer(kFooter);

    CLI::App* add = app.add_subcommand("add", "add a schedule that collects what the options choose");
    std::string daily, every, name;
    CLI::Option* oDaily = add->add_option("--daily", daily, "every day at HH:MM (00:00 to 23:59)")
                               ->type_name("HH:MM");
    CLI::Option* oEvery =
        add->add_option("--every", every, "every N hours from midnight (1h to 24h; 6h: 0:00, 6:00, 12:00, 18:00)")
              ->type_name("Nh");
    oDaily->excludes(oEvery);
    add->add_option("--name", name, "the schedule's name (letters, digits, _ and -); default e.g. daily-0800")->type_name("NAME");
    std::vector<std::string> engines, sites;
    std::vector<std::pair<std::string, std::string>> keywords;
    bool allEngines = false, allSites = false, allKeywords = false;
    int perEngine = -1, interval = -1, jitter = -1, retries = -1;
    add->add_option("--engine", engines, "collect from this engine (repeatable)")->type_name("NAME")->allow_extra_args(false);
    add->add_flag("--all-engines", allEngines, "collect from every engine of se.xml");
    add->add_option("--site", sites, "collect this site (repeatable)")->type_name("SITE")->allow_extra_args(false);
    add->add_flag("--all-sites", allSites, "collect every site of site.xml");
    add->add_option("--keyword", keywords, "collect this keyword of a site (repeatable)")
        ->type_name("SITE KEYWORD")->allow_extra_args(false);
    add->add_flag("--all-keywords", allKeywords, "collect every keyword of site.xml");
    add->add_option("--per-engine", perEngine, "transfers in flight to one engine at most")
        ->type_name("N")
        ->check(CLI::Range(0, kMaxPerEngine));
    add->add_option("--interval", interval, "milliseconds at least between two requests to one engine")
        ->type_name("MS")
        ->check(CLI::Range(0, kMaxIntervalMs));
    add->add_option("--jitter", jitter, "random extra milliseconds on top of the interval")
        ->type_name("MS")
        ->check(CLI::Range(0, kMaxIntervalMs));
    add->add_option("--retries", retries, "retries of a request answered 429/503 or failing to connect")
        ->type_name("N")
        ->check(CLI::Range(0, kMaxRetries));
    add->footer("The collect options are those of \"morvane-cli collect\"; an engine and a site or keyword\n"
                "must be chosen, and the names must be in the workspace.");

    app.add_subcommand("list", "the schedules of this workspace: name, time, next run, collect options");
    CLI::App* remove = app.add_subcommand("remove", "stop and delete a schedule of this workspace");
    std::string removeName;
    remove->add_option("NAME", removeName, "the schedule's name, as list shows it")->required();

    try {
        try {
            std::vector<std::string> reversed(args.rbegin(), args.rend());
            app.parse(reversed);
        } catch (const CLI::CallForHelp&) {
            out << app.help();
            return 0;
        } catch (const CLI::ParseError& e) {
            throw UsageError{e.what()};
        }

        if (add->parsed()) {
            if (daily.empty() && every.empty())
                throw UsageError{"add: choose when with --daily HH:MM or --every Nh"};
            if (engines.empty() && !allEngines)
                throw UsageError{"nothing to collect: choose engines with --engine or --all-engines"};
            if (sites.empty() && keywords.empty() && !allSites && !allKeywords)
                throw UsageError{"nothing to collect: choose sites with --site, --keyword, --all-sites or --all-keywords"};
            ScheduleRequest r;
            try {
                r.When = daily.empty() ? ParseEvery(every) : ParseDaily(daily);
                if (!name.empty())
                    CheckScheduleName(name);
            } catch (const EScheduleUsage& e) {
                throw UsageError{e.what()};
            }
            CheckNames(workspace, engines, sites, keywords);
            r.Name = name;
            r.Cli = ScheduledCliPath();
            r.Workspace = workspace;
            if (allEngines)
                r.CollectArgs.push_back("--all-engines");
            for (const std::string& e : engines)
                r.CollectArgs.insert(r.CollectArgs.end(), {"--engine", e});
            if (allSites)
                r.CollectArgs.push_back("--all-sites");
            for (const std::string& s : sites)
                r.CollectArgs.insert(r.CollectArgs.end(), {"--site", s});
            if (allKeywords)
                r.CollectArgs.push_back("--all-keywords");
            for (const auto& [s, k] : keywords)
                r.CollectArgs.insert(r.CollectArgs.end(), {"--keyword", s, k});
            for (auto [option, value] : {std::pair{"--per-engine", perEngine}, std::pair{"--interval", interval},
                                         std::pair{"--jitter", jitter}, std::pair{"--retries", retries}})
                if (value >= 0)
                    r.CollectArgs.insert(r.CollectArgs.end(), {option, std::to_string(value)});
            for (const std::string& line : ScheduleNotes(AddSchedule(r)))
                out << line << '\n';
            return 0;
        }
        if (remove->parsed()) {
            RemoveSchedule(workspace, removeName);
            out << "removed " << removeName << '\n';
            return 0;
        }
        for (const ScheduleInfo& s : ListSchedules(workspace))
            out << s.Name << '\t' << (s.When ? ScheduleTimeText(*s.When) : s.Calendar) << '\t'
                << (s.NextRun.empty() ? std::string("-") : "next " + s.NextRun) << '\t' << Shown(s.CollectArgs)
                << '\n';
        return 0;
    } catch (const UsageError& e) {
        err << "morvane-cli schedule: " << e.message << '\n' << kUsage;
        return kExitError;
    } catch (const EMorvane& e) {
        out.flush();
        err << GbkToUtf8(WithFullStop(e.what())) << '\n';
        return kExitError;
    }
}

} // namespace morvane::cli
