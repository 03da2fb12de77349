/*
 * Parses the words after "schedule" and passes the work to the functions of platform/schedule.h,
 * turning their outcome into text and an exit status. For add, the typed time and name are checked
 * first, then the chosen names against the workspace, and only then is a ScheduleRequest filled
 * and handed to AddSchedule. Bad words travel as UsageError and bring the usage text with them;
 * other failures travel as EMorvane and print only their reason. CheckNames turns XML failures
 * into EMorvane itself, since the command has no handler of its own for EXMLError.
 */
#include "app/schedulecmd.h"

#include "app/collectoptions.h"

#include "data/catalogue.h"
#include "data/collect.h"
#include "data/sitelist.h"
#include "errors.h"
#include "platform/schedule.h"
#include "regex/namerules.h"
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
    "fails) add writes nothing and prints the crontab line to add instead; a program path,\n"
    "workspace or name holding a line break or another control character has no crontab\n"
    "line, and add says so.\n"
    "Exit status: 0 done; 2 usage error or failure.";

// The names given must be in this workspace, as collect requires when it starts: a
// schedule naming a site that is not there would fail every run. Only the files the
// names need are read.
void CheckNames(const std::filesystem::path& workspace, const CollectOptions& o) {
    const ChosenNames names = GbkNames(o);
    // Declared outside the try because the handler still asks it for ParseError().
    XmlDocument doc;
    try {
        std::vector<TSEO> engines;
        if (!names.Engines.empty())
            ReadCatalogue(doc, workspace / "se.xml", engines);
        std::vector<RunNode> nodes;
        if (!names.Sites.empty() || !names.Keywords.empty())
            nodes = WorkspaceNodes(doc, workspace);
        // ticked, engines and nodes are dropped on return: TickChosen is called here only for what
        // it throws.
        std::vector<bool> ticked;
        TickChosen(o, names, engines, ticked, nodes);
    } catch (const EXMLError& e) {
        throw EMorvane(FormatXmlError(doc.ParseError(), e.what()));
    }
}

// Quotes each word before joining, so an argument holding a blank can still be told from two
// arguments. An empty list gives an empty string.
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
    // Exactly one subcommand must be given, so once add and remove are ruled out below, what
    // remains is list.
    app.require_subcommand(1, 1);
    app.footer(kFooter);

    CLI::App* add = app.add_subcommand("add", "add a schedule that collects what the options choose");
    std::string daily, every, name;
    CLI::Option* oDaily = add->add_option("--daily", daily, "every day at HH:MM (00:00 to 23:59)")
                               ->type_name("HH:MM");
    CLI::Option* oEvery =
        add->add_option("--every", every, "every N hours from midnight (1h to 24h; 6h: 0:00, 6:00, 12:00, 18:00)")
              ->type_name("Nh");
    // The parser refuses both options together but not the lack of both, so add tests for that
    // itself.
    oDaily->excludes(oEvery);
    add->add_option("--name", name, "the schedule's name (letters, digits, _ and -, not starting with -); default e.g. daily-0800")->type_name("NAME");
    CollectOptions co;
    AddCollectOptions(*add, co, false);
    add->footer("The collect options are those of \"morvane-cli collect\"; an engine and a site or keyword\n"
                "must be chosen, and the names must be in the workspace.");

    app.add_subcommand("list", "the schedules of this workspace: name, time, next run, collect options");
    CLI::App* remove = app.add_subcommand("remove", "stop and delete a schedule of this workspace");
    std::string removeName;
    remove->add_option("NAME", removeName, "the schedule's name, as list shows it")->required();

    try {
        if (!ParseCommandWords(app, args, out))
            return 0;

        if (add->parsed()) {
            if (daily.empty() && every.empty())
                throw UsageError{"add: choose when with --daily HH:MM or --every Nh"};
            CheckChoice(co);
            ScheduleRequest r;
            // A badly written time or name is the user's typing error, so it is rethrown as
            // UsageError to be shown with the usage. Without --name the name stays empty and goes
            // into the request unchecked.
            try {
                r.When = daily.empty() ? ParseEvery(every) : ParseDaily(daily);
                if (!name.empty())
                    CheckScheduleName(name);
            } catch (const EScheduleUsage& e) {
                throw UsageError{e.what()};
            }
            // Must come before AddSchedule, so that a name missing from the workspace ends the
            // command with no schedule made.
            CheckNames(workspace, co);
            r.Name = name;
            r.Cli = ScheduledCliPath();
            r.Workspace = workspace;
            r.CollectArgs = CollectArgs(co);
            // The schedule is made here, inside the loop's range expression, which is evaluated
            // once; the body only prints the notes.
            for (const std::string& line : ScheduleNotes(AddSchedule(r)))
                out << line << '\n';
            return 0;
        }
        if (remove->parsed()) {
            RemoveSchedule(workspace, removeName);
            out << "removed " << removeName << '\n';
            return 0;
        }
        // One row per schedule, whatever a hand-edited unit holds: a control character in a
        // field is written out, so no field runs into the next column or row.
        for (const ScheduleInfo& s : ListSchedules(workspace))
            out << ShowControlChars(s.Name) << '\t' << ShowControlChars(s.When ? ScheduleTimeText(*s.When) : s.Calendar)
                << '\t' << ShowControlChars(s.NextRun.empty() ? std::string("-") : "next " + s.NextRun) << '\t'
                << ShowControlChars(Shown(s.CollectArgs)) << '\n';
        return 0;
    } catch (const UsageError& e) {
        err << "morvane-cli schedule: " << e.message << '\n' << kUsage;
        return kExitError;
    } catch (const EMorvane& e) {
        // Flushed first so that lines already written come before the reason when both streams go
        // to one terminal.
        out.flush();
        err << GbkToUtf8(WithFullStop(e.what())) << '\n';
        return kExitError;
    }
}

} // namespace morvane::cli
