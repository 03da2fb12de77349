/*
 * Four commands that edit or list the workspace's sites, keywords and tags. Each declares its
 * words, then gives Run a lambda that parses them and does the work, so that every command's
 * errors end in the same messages and exit status. Adding sites or keywords, typed or from a file,
 * goes through a list of BulkLine: AddInBulk works through it, and Report prints each outcome and
 * picks the status. The XmlDocument of a command lives outside its lambda because Run asks it for
 * ParseError() after an exception has left the work.
 */
#include "app/sitescmd.h"

#include "app/collectoptions.h"

#include "data/bulkadd.h"
#include "data/sitelist.h"
#include "data/tags.h"
#include "errors.h"
#include "io/file.h"
#include "regex/namerules.h"
#include "text/codepage.h"
#include "text/textutil.h"
#include "xml/xmldocument.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <functional>

namespace morvane::cli {
namespace {

constexpr int kExitError = 2;
// Tells a partly refused run from a failure: the names that were not refused have been dealt with,
// so a script must not take this status as "nothing written".
constexpr int kExitSomeRefused = 3;

const char* const kSiteUsage = "usage: morvane-cli site add SITE...\n"
                               "       morvane-cli site remove SITE\n"
                               "run \"morvane-cli site --help\" for more\n";
const char* const kKeywordUsage = "usage: morvane-cli keyword add SITE KEYWORD...\n"
                                  "       morvane-cli keyword remove SITE KEYWORD\n"
                                  "run \"morvane-cli keyword --help\" for more\n";
const char* const kImportUsage = "usage: morvane-cli import-keywords FILE\n"
                                 "run \"morvane-cli import-keywords --help\" for more\n";
const char* const kTagsUsage = "usage: morvane-cli tags add SITE KEYWORD TAG...\n"
                               "       morvane-cli tags remove SITE KEYWORD TAG...\n"
                               "       morvane-cli tags list\n"
                               "run \"morvane-cli tags --help\" for more\n";

// Shown by site, keyword and import-keywords alike, so its wording must hold for all three.
const char* const kRulesFooter =
    "Names are taken as the tree takes a typed one: the blanks around them are dropped; a\n"
    "site given as an address (\"http://www.example.com:8080/a\") is kept as its host, in\n"
    "lower case; a site must look like a host name and a keyword must not hold\n"
    "\\ / : ? * \" < > | or a control character; a name whose history files' names would be\n"
    "too long is refused. A name that is there already (a site in any letter case) is\n"
    "skipped. Each name is reported as added, skipped or refused, with the reason.\n"
    "Exit status: 0 done; 2 usage error or failure (nothing written); 3 some names refused.";

// Each line's outcome, then the count; the exit status.
int Report(const std::vector<BulkLine>& lines, bool numbered, std::ostream& out) {
    size_t added = 0, skipped = 0, refused = 0;
    for (const BulkLine& l : lines) {
        // The starting word already suits Refused, so that case only counts; the other two replace
        // the word and count in a single comma expression.
        const char* verdict = "refused";
        switch (l.Outcome) {
        case BulkLine::Verdict::Added: verdict = "added", ++added; break;
        case BulkLine::Verdict::Skipped: verdict = "skipped", ++skipped; break;
        case BulkLine::Verdict::Refused: ++refused; break;
        }
        if (numbered)
            out << "line " << l.Number << ": ";
        // Control characters are written out so that a name holding a line break cannot split its
        // report over two lines.
        out << verdict << ' ' << GbkToUtf8(ShowControlChars(l.Site));
        if (l.HasKeyword)
            out << ' ' << GbkToUtf8(ShowControlChars(l.Keyword));
        if (!l.Reason.empty())
            out << ": " << GbkToUtf8(l.Reason);
        out << '\n';
    }
    out << "added " << added << ", skipped " << skipped << ", refused " << refused << '\n';
    // One refused name is enough for status 3: added 2, skipped 1, refused 1 gives 3. Skipped
    // names do not count against the run, so added 0, skipped 3, refused 0 gives 0.
    return refused ? kExitSomeRefused : 0;
}

// The site of the list the name means: as it stands, else in another letter case.
const SiteEntry* FindSite(const std::vector<SiteEntry>& sites, const std::string& name) {
    // The exact search covers the whole list before letter case is ignored, so an earlier entry
    // that differs only in case cannot hide the one that was typed. The pointer goes into sites
    // and holds only while that vector is alive and unchanged; it is null when nothing matches.
    auto it = std::find_if(sites.begin(), sites.end(), [&](const SiteEntry& s) { return s.Name == name; });
    if (it == sites.end())
        it = std::find_if(sites.begin(), sites.end(), [&](const SiteEntry& s) { return SameTextAscii(s.Name, name); });
    return it == sites.end() ? nullptr : &*it;
}

// Warnings do not stop the command: they go to err and the sites are still returned. The document
// is the caller's, so that Run can describe a parse error if Read throws.
std::vector<SiteEntry> ReadSites(XmlDocument& doc, const std::filesystem::path& workspace, std::ostream& err) {
    std::vector<std::string> warnings;
    std::vector<SiteEntry> sites = SiteList(doc, workspace).Read(&warnings);
    for (const std::string& w : warnings)
        err << "morvane-cli: warning: " << GbkToUtf8(w) << '\n';
    return sites;
}

// The command's work with its errors told: a usage error with the usage, a failure with its reason.
int Run(const char* name, const char* usage, std::ostream& out, std::ostream& err, XmlDocument& doc,
        const std::function<int()>& work) {
    try {
        // The words are parsed inside work as well, so usage errors from the parser reach the same
        // handlers as those of the command itself.
        return work();
    } catch (const UsageError& e) {
        err << "morvane-cli " << name << ": " << e.message << '\n' << usage;
        return kExitError;
    } catch (const EXMLError& e) {
        // Result lines already written must come out before the reason when both streams share a
        // terminal.
        out.flush();
        err << GbkToUtf8(FormatXmlError(doc.ParseError(), e.what())) << '\n';
        return kExitError;
    } catch (const EMorvane& e) {
        out.flush();
        err << GbkToUtf8(WithFullStop(e.what())) << '\n';
        return kExitError;
    }
}

} // namespace

int SiteCommand(const std::vector<std::string>& args, const std::filesystem::path& workspace, std::ostream& out,
                std::ostream& err) {
    CLI::App app{"Add sites to the site list (site.xml) or remove one.", "morvane-cli site"};
    app.require_subcommand(1, 1);
    app.footer(kRulesFooter);
    CLI::App* add = app.add_subcommand("add", "add the sites, each with its history files");
    std::vector<std::string> addNames;
    add->add_option("SITE", addNames, "a site's name, or its address")->required();
    CLI::App* remove = app.add_subcommand("remove", "remove a site with its keywords and their tags (its history stays)");
    std::string removeName;
    remove->add_option("SITE", removeName, "the site's name")->required();
    XmlDocument doc;
    // The lambda captures by reference the variables that the options above are bound to; they are
    // filled only when ParseCommandWords runs inside it.
    return Run("site", kSiteUsage, out, err, doc, [&] {
        if (!ParseCommandWords(app, args, out))
            return 0;
        if (add->parsed()) {
            std::vector<BulkLine> lines;
            // The size is taken before the push, so two names are numbered 1 and 2. These numbers
            // are not printed here, since Report is called with numbered false.
            for (const std::string& n : addNames)
                lines.push_back(BulkLine(lines.size() + 1, GbkName(n)));
            // The list itself is not needed. The call passes on the warnings, and an unreadable
            // site.xml ends the command before AddInBulk starts.
            ReadSites(doc, workspace, err);
            AddInBulk(doc, workspace, lines);
            return Report(lines, false, out);
        }
        const std::vector<SiteEntry> sites = ReadSites(doc, workspace, err);
        const std::string name = GbkName(removeName);
        // Only the surrounding blanks are dropped; an address is not cut down to its host here, as
        // the keyword and tags commands do.
        const SiteEntry* site = FindSite(sites, std::string(TrimBlanks(name)));
        if (!site)
            throw EMorvane(Gbk("没有这个站点: ") + name);
        const std::string kept = site->Name;
        SiteList(doc, workspace).DeleteSite(kept);
        out << "removed " << GbkToUtf8(ShowControlChars(kept)) << '\n';
        return 0;
    });
}

int KeywordCommand(const std::vector<std::string>& args, const std::filesystem::path& workspace, std::ostream& out,
                   std::ostream& err) {
    CLI::App app{"Add keywords to a site of the site list (site.xml) or remove one.", "morvane-cli keyword"};
    app.require_subcommand(1, 1);
    app.footer(kRulesFooter);
    CLI::App* add = app.add_subcommand("add", "add the keywords to the site, each with its history file");
    std::string addSite;
    std::vector<std::string> addKeywords;
    add->add_option("SITE", addSite, "the site, which must be in the list")->required();
    add->add_option("KEYWORD", addKeywords, "a keyword")->required();
    CLI::App* remove = app.add_subcommand("remove", "remove a keyword with its tags (its history stays)");
    std::string removeSite, removeKeyword;
    remove->add_option("SITE", removeSite, "the site")->required();
    remove->add_option("KEYWORD", removeKeyword, "the keyword")->required();
    XmlDocument doc;
    return Run("keyword", kKeywordUsage, out, err, doc, [&] {
        if (!ParseCommandWords(app, args, out))
            return 0;
        const std::vector<SiteEntry> sites = ReadSites(doc, workspace, err);
        const std::string siteName = GbkName(add->parsed() ? addSite : removeSite);
        const SiteEntry* site = FindSite(sites, NormaliseSiteName(siteName).Name);
        if (!site)
            throw EMorvane(Gbk("没有这个站点: ") + siteName);
        if (add->parsed()) {
            std::vector<BulkLine> lines;
            // Each line carries the list's own spelling of the site, so the keywords go to the
            // existing entry however the site was typed.
            for (const std::string& k : addKeywords)
                lines.push_back(BulkLine(lines.size() + 1, site->Name, GbkName(k)));
            AddInBulk(doc, workspace, lines);
            return Report(lines, false, out);
        }
        const std::string keyword(TrimBlanks(GbkName(removeKeyword)));
        // Keywords must match exactly, unlike sites, which are also found in another letter case.
        if (std::find(site->Keywords.begin(), site->Keywords.end(), keyword) == site->Keywords.end())
            throw EMorvane(Gbk("站点“") + site->Name + Gbk("”没有这个关键字: ") + keyword);
        const std::string kept = site->Name;
        SiteList(doc, workspace).DeleteKeyword(kept, keyword);
        out << "removed " << GbkToUtf8(ShowControlChars(kept)) << ' ' << GbkToUtf8(ShowControlChars(keyword)) << '\n';
        return 0;
    });
}

int ImportKeywordsCommand(const std::vector<std::string>& args, const std::filesystem::path& workspace,
                          std::ostream& out, std::ostream& err) {
    CLI::App app{"Add the sites and keywords of a file to the site list (site.xml), with their tags.",
                 "morvane-cli import-keywords"};
    std::string file;
    app.add_option("FILE", file, "the file: CSV or plain lines \"site,keyword[,tags]\"")->required();
    app.footer(std::string("One line a keyword: site,keyword or site,keyword,tags, the tags separated by \";\"\n"
                           "(or by \",\" inside a field in double quotes); blank lines and lines starting with\n"
                           "\"#\" are passed over. The file is UTF-8, with a BOM or without, or GBK: told\n"
                           "apart by its bytes. A site not in the list is added with its first keyword. Each\n"
                           "line is reported with its number. A file that cannot be read changes nothing.\n") +
               kRulesFooter);
    XmlDocument doc;
    return Run("import-keywords", kImportUsage, out, err, doc, [&] {
        if (!ParseCommandWords(app, args, out))
            return 0;
        // Read whole before anything is changed.
        const std::string bytes = ReadFileBytes(file);
        // The text is converted as a whole before it is split, so one encoding is settled for the
        // entire file. Parsing also comes before the site list is touched.
        std::vector<BulkLine> lines = ParseImportLines(ImportTextToGbk(bytes));
        ReadSites(doc, workspace, err);
        AddInBulk(doc, workspace, lines);
        // With numbers, so that a refused name can be found again in the file.
        return Report(lines, true, out);
    });
}

int TagsCommand(const std::vector<std::string>& args, const std::filesystem::path& workspace, std::ostream& out,
                std::ostream& err) {
    CLI::App app{"The keywords' tags (tags.dat beside site.xml): add, remove or list them.", "morvane-cli tags"};
    app.require_subcommand(1, 1);
    app.footer("A keyword's tags are kept with it: renamed with the keyword or its site, removed\n"
               "with it. list prints one line a tagged keyword: site, keyword and its tags\n"
               "separated by \",\", tab-separated.\n"
               "Exit status: 0 done; 2 usage error or failure.");
    // Shared by add and remove: just one subcommand is parsed in a run, so only that one fills
    // them. The tags have a list for each.
    std::string site, keyword;
    std::vector<std::string> addTags, removeTags;
    CLI::App* add = app.add_subcommand("add", "give the keyword these tags besides its own");
    add->add_option("SITE", site, "the site")->required();
    add->add_option("KEYWORD", keyword, "the keyword, which must be in the site list")->required();
    add->add_option("TAG", addTags, "a tag")->required();
    CLI::App* remove = app.add_subcommand("remove", "take these tags from the keyword");
    remove->add_option("SITE", site, "the site")->required();
    remove->add_option("KEYWORD", keyword, "the keyword")->required();
    remove->add_option("TAG", removeTags, "a tag")->required();
    app.add_subcommand("list", "every tagged keyword with its tags");
    XmlDocument doc;
    return Run("tags", kTagsUsage, out, err, doc, [&] {
        if (!ParseCommandWords(app, args, out))
            return 0;
        std::vector<std::string> warnings;
        // Neither add nor remove means list, which reads the tags alone and never opens the site
        // list, so it also works when site.xml cannot be read.
        if (!add->parsed() && !remove->parsed()) {
            for (const KeywordTags& e : LoadTags(workspace, &warnings)) {
                std::string tags;
                for (const std::string& t : e.Tags)
                    tags += (tags.empty() ? "" : ",") + t;
                out << GbkToUtf8(ShowControlChars(e.Site)) << '\t' << GbkToUtf8(ShowControlChars(e.Keyword)) << '\t'
                    << GbkToUtf8(tags) << '\n';
            }
            // Printed after the rows, though LoadTags collected them before the first row was
            // written.
            for (const std::string& w : warnings)
                err << "morvane-cli: warning: " << GbkToUtf8(w) << '\n';
            return 0;
        }
        const std::vector<SiteEntry> sites = ReadSites(doc, workspace, err);
        const std::string siteName = GbkName(site);
        const SiteEntry* entry = FindSite(sites, NormaliseSiteName(siteName).Name);
        if (!entry)
            throw EMorvane(Gbk("没有这个站点: ") + siteName);
        const std::string kw(TrimBlanks(GbkName(keyword)));
        if (std::find(entry->Keywords.begin(), entry->Keywords.end(), kw) == entry->Keywords.end())
            throw EMorvane(Gbk("站点“") + entry->Name + Gbk("”没有这个关键字: ") + kw);
        std::vector<std::string> given;
        for (const std::string& t : add->parsed() ? addTags : removeTags) {
            std::string tag = GbkName(t);
            // Only add tests the tags, so a stored tag that would be refused today can still be
            // removed. The tests are over before ChangeTags is called, so one bad tag means none
            // are added.
            if (add->parsed())
                if (const std::string problem = TagProblem(tag); !problem.empty())
                    throw EMorvane(problem);
            given.push_back(std::move(tag));
        }
        // Filled inside the callback and read after ChangeTags has returned, to show the keyword's
        // tags as they are after the change.
        std::vector<std::string> now;
        ChangeTags(
            workspace,
            [&](std::vector<KeywordTags>& entries) {
                // The change is made on a list of the keyword's own tags, which SetTags then puts
                // back. With tags a and b, adding c hands over a, b, c.
                std::vector<std::string> tags = TagsOf(entries, entry->Name, kw);
                if (add->parsed())
                    tags.insert(tags.end(), given.begin(), given.end());
                else
                    std::erase_if(tags, [&](const std::string& t) {
                        // A tag the keyword does not have is passed over without an error:
                        // removing b and x from a, b, c leaves a, c.
                        return std::find(given.begin(), given.end(), t) != given.end();
                    });
                SetTags(entries, entry->Name, kw, tags);
                // Read back from the entries instead of reusing tags, so the line printed shows
                // what SetTags stored and not merely what was asked for.
                now = TagsOf(entries, entry->Name, kw);
                return true;
            },
            &warnings);
        for (const std::string& w : warnings)
            err << "morvane-cli: warning: " << GbkToUtf8(w) << '\n';
        // Stays empty when the last tag was removed; the line is still printed, with nothing after
        // its second tab.
        std::string shown;
        for (const std::string& t : now)
            shown += (shown.empty() ? "" : ",") + t;
        out << GbkToUtf8(ShowControlChars(entry->Name)) << '\t' << GbkToUtf8(ShowControlChars(kw)) << '\t'
            << GbkToUtf8(shown) << '\n';
        return 0;
    });
}

} // namespace morvane::cli
