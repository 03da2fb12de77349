#pragma once
// What "collect" is asked to collect, as its options say it: the one definition used by
// "morvane-cli collect" and by "morvane-cli schedule add", which runs collect later.
#include "data/catalogue.h"
#include "query/plan.h"
#include "query/run.h"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
}

namespace morvane {
class XmlDocument;
}

namespace morvane::cli {

// A usage error found after the parser: said like the parser's own.
struct UsageError {
    std::string message;
};

// Names are as typed (UTF-8).
struct CollectOptions {
    std::vector<std::string> Engines;
    bool AllEngines = false;
    std::vector<std::string> Sites;
    bool AllSites = false;
    std::vector<std::pair<std::string, std::string>> Keywords;
    bool AllKeywords = false;
    // "I/N": only the sites of shard I of N (with their keywords) of what is chosen.
    std::optional<std::string> Shard;
    // The politeness options as typed; absent: Fennix.ini's value.
    std::optional<std::string> PerEngine, Interval, Jitter, Retries, CoolDown;
    // Ask engines that cool down all the same.
    bool IgnoreCoolDown = false;
    // Tell the desktop how the run went when it ends.
    bool Notify = false;
};

// The options on a command; --notify only where asked for (a schedule always notifies).
void AddCollectOptions(CLI::App& app, CollectOptions& o, bool withNotify);

// The parse of a command's own words (those after its name, as CLI11 leaves them): false
// after showing --help on out, true to go on; a UsageError for words that do not parse.
bool ParseCommandWords(CLI::App& app, const std::vector<std::string>& args, std::ostream& out);

// A whole number from the command line, within 0..max, read as the settings file's
// numbers are; UsageError otherwise.
int OptionNumber(const std::string& option, const std::string& text, int max);

// UsageError when no engine, or no site or keyword, is chosen, or a number is out of range,
// or the shard is not I/N with I from 0 to N-1.
void CheckChoice(const CollectOptions& o);

// A name from the command line in the program's code page. Names must match GBK names
// exactly, so a character GBK lacks is an error, not a "?".
std::string GbkName(const std::string& utf8);

// The chosen names in the program's code page.
struct ChosenNames {
    std::vector<std::string> Engines, Sites;
    std::vector<std::pair<std::string, std::string>> Keywords;
};
ChosenNames GbkNames(const CollectOptions& o);

// The workspace's site list as a run's nodes (site.xml read with doc), nothing ticked;
// what the reader reports goes to warnings.
std::vector<RunNode> WorkspaceNodes(XmlDocument& doc, const std::filesystem::path& workspace,
                                    std::vector<std::string>* warnings = nullptr);

// The shard of --shard, checked; UsageError when it is not I/N with I from 0 to N-1.
morvane::Shard ShardOption(const std::string& text);

// The chosen names with the options' "all" of each list and the shard, as the run's plan
// takes them.
NamedChoice NamedChoiceOf(const CollectOptions& o, const ChosenNames& names);

// Ticks what the options choose among the engines and the site tree; a name that is not
// there is an error ("没有这个站点: ..." and the like), and so is a chosen site or keyword
// whose name holds a control character. A list the options name nothing from may be empty.
void TickChosen(const CollectOptions& o, const ChosenNames& names, const std::vector<TSEO>& engines,
                std::vector<bool>& engineTicked, std::vector<RunNode>& nodes);

// The options as words of a collect command line (without --notify), numbers checked.
std::vector<std::string> CollectArgs(const CollectOptions& o);

} // namespace morvane::cli
