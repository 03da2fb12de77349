/*
 * Turns the words of a collect command into a checked choice of engines, sites and keywords, and
 * back into words. AddCollectOptions ties the parser to a CollectOptions, which ParseCommandWords
 * then fills; numbers and the shard stay as typed text until OptionNumber and ShardOption read
 * them. CheckChoice rejects an incomplete or out-of-range choice without looking any name up. From
 * there GbkNames converts the names for TickChosen to apply to the engine list and site tree,
 * while CollectArgs writes the same options out again from the UTF-8 text. Bad usage is thrown as
 * UsageError, a name that GBK cannot hold as EMorvane.
 */
#include "app/collectoptions.h"

#include "data/collect.h"
#include "errors.h"
#include "text/codepage.h"
#include "text/convert.h"

#include <CLI/CLI.hpp>

#include <ostream>

namespace morvane::cli {
namespace {

// The numbers with their option names and limits.
struct NumberOption {
    const char* Name;
    // Points into the CollectOptions given to Numbers, so an entry must not outlive that object.
    const std::optional<std::string>* Text;
    int Max;
};

// CheckChoice and CollectArgs both walk this table, so an option listed here is range-checked and
// passed on alike. Its name must match the one registered in AddCollectOptions.
std::vector<NumberOption> Numbers(const CollectOptions& o) {
    return {{"--per-engine", &o.PerEngine, kMaxPerEngine},
            {"--interval", &o.Interval, kMaxIntervalMs},
            {"--jitter", &o.Jitter, kMaxIntervalMs},
            {"--retries", &o.Retries, kMaxRetries},
            {"--cooldown", &o.CoolDown, kMaxCoolDown}};
}

} // namespace

bool ParseCommandWords(CLI::App& app, const std::vector<std::string>& args, std::ostream& out) {
    try {
        // CLI11 takes a vector of arguments last word first: "--site a" has to arrive as "a",
        // "--site".
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp derives from ParseError, so its handler has to come first or --help would
        // end as a usage error.
        out << app.help();
        return false;
    } catch (const CLI::ParseError& e) {
        // UsageError does not derive from std::exception, so a caller has to catch it by its own
        // type.
        throw UsageError{e.what()};
    }
    return true;
}

// The parser keeps references to the fields of o, so o must stay in place until parsing is over.
void AddCollectOptions(CLI::App& app, CollectOptions& o, bool withNotify) {
    // Without allow_extra_args(false) a list option would swallow the words after its first value;
    // this way each --engine takes exactly one.
    app.add_option("--engine", o.Engines, "Query this engine (repeatable)")->type_name("NAME")->allow_extra_args(false);
    app.add_flag("--all-engines", o.AllEngines, "Query every engine of se.xml");
    app.add_option("--site", o.Sites, "Collect the indexed pages and links of this site (repeatable)")
        ->type_name("SITE")
        ->allow_extra_args(false);
    app.add_flag("--all-sites", o.AllSites, "Collect the indexed pages and links of every site");
    app.add_option("--keyword", o.Keywords, "Collect the site's rank for this keyword (repeatable)")
        ->type_name("SITE KEYWORD")
        ->allow_extra_args(false);
    app.add_flag("--all-keywords", o.AllKeywords, "Collect the rank of every site for each of its keywords");
    app.add_option("--shard", o.Shard,
                   "Only the chosen sites (with their keywords) that fall in shard I of N, I from 0 to N-1")
        ->type_name("I/N");
    // The number options are bound as optional text, which keeps an option left out apart from a
    // typed 0 and leaves the range message to OptionNumber.
    app.add_option("--per-engine", o.PerEngine, "At most N requests in flight to one engine (0: no limit)")
        ->type_name("N");
    app.add_option("--interval", o.Interval, "At least MS milliseconds between two requests to one engine")
        ->type_name("MS");
    app.add_option("--jitter", o.Jitter, "Up to MS random milliseconds more on each interval")->type_name("MS");
    app.add_option("--retries", o.Retries, "Retry a refused or failed request up to N times")->type_name("N");
    app.add_option("--cooldown", o.CoolDown,
                   "Leave an engine that blocked the run alone for MIN minutes, doubled for each blocked run in a "
                   "row (0: never)")
        ->type_name("MIN");
    app.add_flag("--ignore-cooldown", o.IgnoreCoolDown, "Query engines that cool down all the same");
    if (withNotify)
        app.add_flag("--notify", o.Notify, "Say how the run went in a desktop notification when it ends");
}

std::string GbkName(const std::string& utf8) {
    std::string gbk = Utf8ToGbk(utf8);
    // A character lost on the way to GBK does not come back the same, so comparing the round trip
    // with the input finds it.
    if (GbkToUtf8(gbk) != utf8)
        throw EMorvane(Gbk("名称中有无法用GBK表示的字符: ") + Utf8ToGbk(utf8));
    return gbk;
}

int OptionNumber(const std::string& option, const std::string& text, int max) {
    int32_t v = 0;
    // Both ends are allowed: with max 5, "0" and "5" pass while "-1" and "6" throw.
    if (!TryStrToInt(text, v) || v < 0 || v > max)
        throw UsageError{option + ": " + text + " is not a whole number from 0 to " + std::to_string(max)};
    return v;
}

void CheckChoice(const CollectOptions& o) {
    if (!o.AllEngines && o.Engines.empty())
        throw UsageError{"nothing to collect: choose engines with --engine or --all-engines"};
    // A shard alone does not count as a choice, since it only narrows the sites chosen by the
    // other options.
    if (!o.AllSites && !o.AllKeywords && o.Sites.empty() && o.Keywords.empty())
        throw UsageError{"nothing to collect: choose sites with --site, --keyword, --all-sites or --all-keywords"};
    // The values are dropped here; the calls are made for the UsageError they throw.
    for (const NumberOption& n : Numbers(o))
        if (*n.Text)
            OptionNumber(n.Name, **n.Text, n.Max);
    if (o.Shard)
        ShardOption(*o.Shard);
}

Shard ShardOption(const std::string& text) {
    const std::optional<Shard> shard = ParseShard(text);
    if (!shard)
        throw UsageError{"--shard: " + text + " is not I/N with N from 1 to " + std::to_string(kMaxShards) +
                         " and I from 0 to N-1"};
    return *shard;
}

ChosenNames GbkNames(const CollectOptions& o) {
    ChosenNames names;
    for (const std::string& n : o.Engines)
        names.Engines.push_back(GbkName(n));
    for (const std::string& n : o.Sites)
        names.Sites.push_back(GbkName(n));
    for (const auto& [site, keyword] : o.Keywords)
        names.Keywords.emplace_back(GbkName(site), GbkName(keyword));
    return names;
}

std::vector<RunNode> WorkspaceNodes(XmlDocument& doc, const std::filesystem::path& workspace,
                                    std::vector<std::string>* warnings) {
    return SiteListNodes(doc, workspace, warnings);
}

// Names come from the converted lists, only the "all" flags and the shard from o, so both
// arguments must describe the same command line.
NamedChoice NamedChoiceOf(const CollectOptions& o, const ChosenNames& names) {
    NamedChoice c;
    c.Engines = names.Engines;
    c.Sites = names.Sites;
    c.Keywords = names.Keywords;
    c.AllEngines = o.AllEngines;
    c.AllSites = o.AllSites;
    c.AllKeywords = o.AllKeywords;
    if (o.Shard)
        c.OnlyShard = ShardOption(*o.Shard);
    return c;
}

void TickChosen(const CollectOptions& o, const ChosenNames& names, const std::vector<TSEO>& engines,
                std::vector<bool>& engineTicked, std::vector<RunNode>& nodes) {
    TickByName(NamedChoiceOf(o, names), engines, engineTicked, nodes);
}

// The order of the words is fixed here, whatever order they were typed in. Each value is a word of
// its own, so a name with spaces stays whole without quotes.
std::vector<std::string> CollectArgs(const CollectOptions& o) {
    std::vector<std::string> args;
    if (o.AllEngines)
        args.push_back("--all-engines");
    for (const std::string& e : o.Engines)
        args.insert(args.end(), {"--engine", e});
    if (o.AllSites)
        args.push_back("--all-sites");
    for (const std::string& s : o.Sites)
        args.insert(args.end(), {"--site", s});
    if (o.AllKeywords)
        args.push_back("--all-keywords");
    for (const auto& [s, k] : o.Keywords)
        args.insert(args.end(), {"--keyword", s, k});
    if (o.Shard) {
        const Shard shard = ShardOption(*o.Shard);
        args.insert(args.end(), {"--shard", std::to_string(shard.Index) + "/" + std::to_string(shard.Count)});
    }
    // Presence decides, not value: a typed 0 is written out, while an option left out stays out
    // and so still falls to the settings when the words are run.
    for (const NumberOption& n : Numbers(o))
        if (*n.Text)
            args.insert(args.end(), {n.Name, std::to_string(OptionNumber(n.Name, **n.Text, n.Max))});
    if (o.IgnoreCoolDown)
        args.push_back("--ignore-cooldown");
    return args;
}

} // namespace morvane::cli
