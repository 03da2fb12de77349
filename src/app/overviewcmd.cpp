/*
 * Runs the overview command: it reads the options, loads the workspace's stored input, builds the
 * overview, narrows it with the filter and hands the result to one of three writers. Text is GBK
 * inside the program, so arguments are converted on the way in and each writer converts to UTF-8
 * on the way out. Option and name errors are thrown before anything is written to the output, and
 * they pass through to the caller. The writers only format; the ranks, changes and totals they
 * print come ready in the Overview.
 */
#include "app/overviewcmd.h"

#include "app/collectoptions.h"
#include "app/outputformat.h"

#include "data/historyview.h"
#include "errors.h"
#include "query/overview.h"
#include "text/codepage.h"
#include "text/textutil.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace morvane::cli {
namespace {

// The user's description of what WriteTsv and WriteJson emit. A field added, renamed or moved
// there has to be changed here too, since scripts are written against these names and the TSV
// column order.
const char* const kOverviewFooter =
    "One row per site, keyword and engine, read from the history files and the run journal;\n"
    "nothing is fetched. The change is against the previous successful run of that engine (a\n"
    "failed run is shown as failed, never as a drop), change7 and change30 against the last\n"
    "run at or before 7 and 30 days ago.\n"
    "Buckets: top3, top10, 11-30, out (not found or below 30; outN: below N), failed.\n"
    "Fields (TSV header and JSON keys of \"keywords\"): site, keyword, engine, tags, state,\n"
    "run, rank, page, reason, last, change, change7, change30, best, bestRun, trend, landing.\n"
    "  state   found, notfound, failed (the journal's reason in reason), none (never measured)\n"
    "  rank    the rank now (0 unless found); last the rank of the newest successful run\n"
    "  change  up3, down2, same, new (found again), out (no longer found), failed; \"\" when\n"
    "          there is nothing to compare with (the table shows ↑3, ↓2, 不变, 新进, 跌出, 失败)\n"
    "  trend   the last 30 successful runs' ranks, oldest first, 0 not found (TSV: a comma list)\n"
    "  tags    TSV: a comma list; landing the link the site ranked with, when the run's\n"
    "          result list is stored\n"
    "JSON is one UTF-8 document: {\"sites\": [{\"site\", \"top3\", \"top10\", \"top30\", \"notFound\",\n"
    "\"failed\", \"before\": {\"top3\", \"top10\", \"top30\", \"notFound\"}}], \"keywords\": [...],\n"
    "\"counts\": [{\"site\", \"engine\", \"count\" (pages or links), \"state\", \"run\", \"value\",\n"
    "\"reason\", \"change\", \"change7\", \"change30\", \"trend\"}], \"warnings\": [...]}.\n"
    "Exit status: 0 done; 2 usage error or failure (no such site or engine).";

// The stable words of the TSV and JSON output, kept apart from the Chinese text the table shows.
// The default covers a row without any measurement.
std::string StateWord(OverviewState s) {
    switch (s) {
    case OverviewState::Found:
        return "found";
    case OverviewState::NotFound:
        return "notfound";
    case OverviewState::Failed:
        return "failed";
    default:
        return "none";
    }
}

// Every GBK string bound for the output or for JsonString goes through this. Words that are plain
// ASCII already, such as those of StateWord and OverviewChangeWord, are written without it.
std::string U(std::string_view gbk) { return GbkToUtf8(gbk); }

// A template because the trends of ranks and of counts both pass through it. The values 3, 0, 5
// give "3,0,5", and an empty trend gives an empty string, which in JSON leaves a valid empty array
// between the caller's brackets.
template <class T>
std::string JoinNumbers(const std::vector<T>& values) {
    std::string s;
    for (size_t i = 0; i < values.size(); ++i)
        s += (i ? "," : "") + std::to_string(values[i]);
    return s;
}

// The rank as the table shows it.
std::string RankText(const OverviewRankRow& r) {
    // The rank number is shown only for a found row; the other states have words of their own, so
    // that a 0 is not read as a position. A failed row adds its reason after a full-width colon
    // when it has one.
    switch (r.State) {
    case OverviewState::Found:
        return std::to_string(r.Rank);
    case OverviewState::NotFound:
        return U(Gbk("未找到"));
    case OverviewState::Failed:
        return U(Gbk("失败")) + (r.Reason.empty() ? "" : U(Gbk("：") + r.Reason));
    default:
        return "-";
    }
}

// A total with its difference from the earlier one in full-width brackets. Now 5 and before 3
// gives 5（+2）; now 3 and before 5 gives 3（-2）, the minus sign coming from the number itself, which
// is why only a rise gets a sign added. Equal totals show the number alone.
std::string Moved(int64_t now, int64_t before) {
    if (now == before)
        return std::to_string(now);
    return std::to_string(now) + U(Gbk("（")) + (now > before ? "+" : "") + std::to_string(now - before) + U(Gbk("）"));
}

// Writes the document by hand, piece by piece. A comma goes before each element except the first,
// so empty lists stay valid JSON. Every text value goes through JsonString, which adds the quotes;
// numbers go out bare. The key names are fixed, and a row without a measurement still carries all
// of its keys.
void WriteJson(const Overview& ov, std::ostream& out) {
    out << "{\"sites\":[";
    for (size_t i = 0; i < ov.Sites.size(); ++i) {
        const OverviewSiteSummary& s = ov.Sites[i];
        out << (i ? "," : "") << "{\"site\":" << JsonString(U(s.Site)) << ",\"top3\":" << s.Now.Top3
            << ",\"top10\":" << s.Now.Top10 << ",\"top30\":" << s.Now.Top30 << ",\"notFound\":" << s.Now.NotFound
            << ",\"failed\":" << s.Now.Failed << ",\"before\":{\"top3\":" << s.Before.Top3
            << ",\"top10\":" << s.Before.Top10 << ",\"top30\":" << s.Before.Top30
            << ",\"notFound\":" << s.Before.NotFound << "}}";
    }
    out << "],\"keywords\":[";
    for (size_t i = 0; i < ov.Ranks.size(); ++i) {
        const OverviewRankRow& r = ov.Ranks[i];
        out << (i ? "," : "") << "{\"site\":" << JsonString(U(r.Site)) << ",\"keyword\":" << JsonString(U(r.Keyword))
            << ",\"engine\":" << JsonString(U(r.Engine)) << ",\"tags\":[";
        for (size_t t = 0; t < r.Tags.size(); ++t)
            out << (t ? "," : "") << JsonString(U(r.Tags[t]));
        // The rank is written whatever the state is, so a reader of the JSON has to look at the
        // state before using it. The last successful rank is a separate key.
        out << "],\"state\":" << JsonString(StateWord(r.State)) << ",\"run\":" << JsonString(U(r.Stamp))
            << ",\"rank\":" << r.Rank << ",\"page\":" << r.Page << ",\"reason\":" << JsonString(U(r.Reason))
            << ",\"last\":" << r.LastRank << ",\"change\":" << JsonString(OverviewChangeWord(r.Change))
            << ",\"change7\":" << JsonString(OverviewChangeWord(r.Change7))
            << ",\"change30\":" << JsonString(OverviewChangeWord(r.Change30)) << ",\"best\":" << r.BestRank
            << ",\"bestRun\":" << JsonString(U(r.BestStamp)) << ",\"trend\":[" << JoinNumbers(r.Trend)
            << "],\"landing\":" << JsonString(U(r.Landing)) << "}";
    }
    out << "],\"counts\":[";
    for (size_t i = 0; i < ov.Counts.size(); ++i) {
        const OverviewCountRow& c = ov.Counts[i];
        // Page counts and link counts share one list; the "count" key tells them apart, along with
        // site and engine.
        out << (i ? "," : "") << "{\"site\":" << JsonString(U(c.Site)) << ",\"engine\":" << JsonString(U(c.Engine))
            << ",\"count\":" << JsonString(c.Links ? "links" : "pages") << ",\"state\":" << JsonString(StateWord(c.State))
            << ",\"run\":" << JsonString(U(c.Stamp)) << ",\"value\":" << c.Value
            << ",\"reason\":" << JsonString(U(c.Reason)) << ",\"change\":" << JsonString(OverviewChangeWord(c.Change))
            << ",\"change7\":" << JsonString(OverviewChangeWord(c.Change7))
            << ",\"change30\":" << JsonString(OverviewChangeWord(c.Change30)) << ",\"trend\":["
            << JoinNumbers(c.Trend) << "]}";
    }
    out << "],\"warnings\":[";
    for (size_t i = 0; i < ov.Warnings.size(); ++i)
        out << (i ? "," : "") << JsonString(U(ov.Warnings[i]));
    out << "]}\n";
}

// Only the keyword rows are written here. Site summaries and counts have other columns, and mixing
// them in would break the rule of one header and one kind of record; they are found in the JSON
// and table forms. The order of the fields below must match the header.
void WriteTsv(const Overview& ov, std::ostream& out) {
    out << "site\tkeyword\tengine\ttags\tstate\trun\trank\tpage\treason\tlast\tchange\tchange7\tchange30\tbest\tbestRun"
           "\ttrend\tlanding\n";
    for (const OverviewRankRow& r : ov.Ranks) {
        // The tags are joined while still GBK and converted once, then cleaned by TsvField as a
        // single field. Two tags a and b become "a,b".
        std::string tags;
        for (size_t t = 0; t < r.Tags.size(); ++t)
            tags += (t ? "," : "") + r.Tags[t];
        out << TsvField(U(r.Site)) << '\t' << TsvField(U(r.Keyword)) << '\t' << TsvField(U(r.Engine)) << '\t'
            << TsvField(U(tags)) << '\t' << StateWord(r.State) << '\t' << TsvField(U(r.Stamp)) << '\t' << r.Rank
            << '\t' << r.Page << '\t' << TsvField(U(r.Reason)) << '\t' << r.LastRank << '\t'
            << OverviewChangeWord(r.Change) << '\t' << OverviewChangeWord(r.Change7) << '\t'
            << OverviewChangeWord(r.Change30) << '\t' << r.BestRank << '\t' << TsvField(U(r.BestStamp)) << '\t'
            << JoinNumbers(r.Trend) << '\t' << TsvField(U(r.Landing)) << '\n';
    }
}

// Prints up to three blocks: a summary line for each site, then the keyword rows, then the counts.
// The last two bring a blank line and a heading with them and are left out when they have no rows,
// so a narrow filter does not leave bare headings behind.
void WriteTable(const Overview& ov, std::ostream& out) {
    for (const OverviewSiteSummary& s : ov.Sites)
        out << U(s.Site) << "  " << U(Gbk("前3 ")) << Moved(s.Now.Top3, s.Before.Top3) << "  " << U(Gbk("前10 "))
            << Moved(s.Now.Top10, s.Before.Top10) << "  " << U(Gbk("前30 ")) << Moved(s.Now.Top30, s.Before.Top30)
            << "  " << U(Gbk("未找到 ")) << Moved(s.Now.NotFound, s.Before.NotFound) << "  " << U(Gbk("失败 "))
            << s.Now.Failed << '\n';
    if (!ov.Ranks.empty()) {
        out << '\n' << U(Gbk("站点\t关键字\t引擎\t排名\t页\t变化\t7天\t30天\t最佳\t最佳日期\t落地页")) << '\n';
        // Page and best rank are left blank where there is nothing to show, unlike the TSV form,
        // which prints the numbers as they are. TsvField keeps a tab or line break inside a name
        // from shifting the columns.
        for (const OverviewRankRow& r : ov.Ranks)
            out << TsvField(U(r.Site)) << '\t' << TsvField(U(r.Keyword)) << '\t' << TsvField(U(r.Engine)) << '\t'
                << TsvField(RankText(r)) << '\t' << (r.State == OverviewState::Found ? std::to_string(r.Page) : "")
                << '\t' << U(OverviewChangeText(r.Change)) << '\t' << U(OverviewChangeText(r.Change7)) << '\t'
                << U(OverviewChangeText(r.Change30)) << '\t' << (r.BestRank > 0 ? std::to_string(r.BestRank) : "")
                << '\t' << U(ReplaceAll(r.BestStamp, "_", " ")) << '\t' << TsvField(U(r.Landing)) << '\n';
    }
    if (!ov.Counts.empty()) {
        out << '\n' << U(Gbk("站点\t引擎\t项目\t数量\t变化\t7天\t30天")) << '\n';
        for (const OverviewCountRow& c : ov.Counts) {
            // Only a found count is a number, with its thousands grouped for reading. A failed one
            // shows the failure word and its reason, anything else a dash, in step with RankText.
            std::string value = c.State == OverviewState::Found    ? GroupThousands(std::to_string(c.Value))
                                : c.State == OverviewState::Failed ? U(Gbk("失败")) + (c.Reason.empty() ? "" : U(Gbk("：") + c.Reason))
                                                                   : "-";
            out << TsvField(U(c.Site)) << '\t' << TsvField(U(c.Engine)) << '\t'
                << U(c.Links ? Gbk("反向链接") : Gbk("收录")) << '\t' << TsvField(value) << '\t'
                << U(OverviewChangeText(c.Change)) << '\t' << U(OverviewChangeText(c.Change7)) << '\t'
                << U(OverviewChangeText(c.Change30)) << '\n';
        }
    }
}

} // namespace

int OverviewCommand(const std::vector<std::string>& args, const std::filesystem::path& workspace, std::ostream& out,
                    std::ostream& err) {
    CLI::App app{"Every keyword's current rank on every engine, its changes and each site's counts.",
                 "morvane-cli overview"};
    app.footer(kOverviewFooter);
    std::string siteArg, engineArg, tagArg, bucketArg, format = "table";
    app.add_option("--site", siteArg, "only this site")->type_name("SITE");
    app.add_option("--engine", engineArg, "only this engine")->type_name("NAME");
    app.add_option("--tag", tagArg, "only the keywords with this tag")->type_name("TAG");
    app.add_option("--bucket", bucketArg, "only the rows of top3, top10, 11-30, out[N] or failed")->type_name("B");
    AddFormatOption(app, format);
    // False means that help was asked for and has been written to out, so the command ends well
    // without reading the workspace.
    if (!ParseCommandWords(app, args, out))
        return 0;
    const OutputFormat form = ParseOutputFormat(format);

    OverviewFilter filter;
    // Without --bucket the parser is not called and the filter keeps its default bucket. With it,
    // the call fills both the bucket and TopN, the N of a word such as out20.
    if (!bucketArg.empty() && !ParseOverviewBucket(bucketArg, filter.Bucket, filter.TopN))
        throw UsageError{"--bucket: " + bucketArg + " is none of top3, top10, 11-30, out, outN, failed"};
    filter.Site = GbkName(siteArg);
    filter.Engine = GbkName(engineArg);
    filter.Tag = GbkName(tagArg);

    std::vector<std::string> warnings;
    const OverviewInput input = ReadOverviewInput(workspace, &warnings);
    // A name the workspace does not have is an error, not an empty overview, which could be
    // mistaken for a site without data. The check runs against the input as read, before any
    // filtering, and is skipped when the option was not given.
    if (!filter.Site.empty() && std::none_of(input.Sites.begin(), input.Sites.end(), [&](const SiteEntry& s) {
            return SameTextAscii(s.Name, filter.Site);
        }))
        throw EMorvane(Gbk("没有这个站点: ") + filter.Site);
    if (!filter.Engine.empty() && std::none_of(input.Engines.begin(), input.Engines.end(), [&](const std::string& e) {
            return SameTextAscii(e, filter.Engine);
        }))
        throw EMorvane(Gbk("没有这个搜索引擎: ") + filter.Engine);

    // The cache lives for this one command, so it starts empty and everything is built from the
    // input. The filter is applied to the complete overview afterwards.
    OverviewCache cache;
    Overview ov = FilterOverview(cache.Build(input), filter);
    // Warnings from reading go ahead of those from building, in the order they arose. Merging them
    // before output puts the same list on standard error and in the JSON document.
    ov.Warnings.insert(ov.Warnings.begin(), warnings.begin(), warnings.end());
    for (const std::string& w : ov.Warnings)
        err << "morvane-cli: warning: " << U(w) << '\n';

    if (form == OutputFormat::Json)
        WriteJson(ov, out);
    else if (form == OutputFormat::Tsv)
        WriteTsv(ov, out);
    else
        WriteTable(ov, out);
    return 0;
}

} // namespace morvane::cli
