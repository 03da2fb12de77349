#include "import/import.h"

#include "data/history.h"
#include "data/sitelist.h"
#include "data/workspace.h"
#include "errors.h"
#include "regex/namerules.h"
#include "submit/submit.h"
#include "text/codepage.h"

#include <algorithm>
#include <cerrno>
#include <unordered_set>

namespace morvane {
namespace {

std::string DoneLine(const std::string& name) { return "[" + name + "]" + Gbk("数据导入完毕！"); }

} // namespace

HistoryData::HistoryData(TableSource& db) {
    std::vector<DbRow> rows = db.ReadTable("data", {{"site", DbType::Text},
                                                    {"riqi", DbType::DateTime},
                                                    {"google", DbType::Integer},
                                                    {"baidu", DbType::Integer},
                                                    {"yahoo", DbType::Integer}});
    std::unordered_set<std::string> seen;
    m_records.reserve(rows.size());
    for (DbRow& r : rows) {
        Record rec;
        rec.Site = std::move(r[0].Text);
        rec.Dated = !r[1].Null;
        rec.When = r[1].Date;
        for (int i = 0; i < 3; ++i)
            rec.Counts[i] = r[2 + i];
        if (!rec.Site.empty() && seen.insert(rec.Site).second)
            m_sites.push_back(rec.Site);
        m_records.push_back(std::move(rec));
    }
}

std::vector<std::string> HistoryData::SiteLines(const std::string& site) const {
    std::vector<const Record*> of;
    for (const Record& r : m_records)
        if (r.Dated && r.Site == site)
            of.push_back(&r);
    // Records of the same moment keep the order they are stored in.
    std::stable_sort(of.begin(), of.end(), [](const Record* a, const Record* b) { return a->When < b->When; });

    static const std::string engines[3] = {"Google", Gbk("百度"), Gbk("雅虎")};
    std::vector<std::string> lines;
    for (const Record* r : of) {
        const std::string stamp = HistoryStamp(r->When);
        for (int i = 0; i < 3; ++i)
            if (!r->Counts[i].Null && r->Counts[i].Integer > 0)
                lines.push_back(stamp + "|" + engines[i] + "|" + std::to_string(r->Counts[i].Integer));
    }
    return lines;
}

void ImportSiteHistory(const HistoryData& data, const fs::path& appDir, const std::string& site) {
    const fs::path dir = DataDir(appDir);
    const std::string bare = SiteHistoryName(site);
    const fs::path file = DataFilePath(dir, bare); // refuses a name that would leave the directory
    std::vector<std::string> lines = data.SiteLines(site);
    std::error_code ec;
    fs::create_directories(dir, ec); // a failure shows up when the file is written
    if (lines.empty()) {
        EnsureDataFile(dir, bare);
        return;
    }
    RewriteHistory(file, [&](std::vector<std::string> old) {
        old.insert(old.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
        return old;
    });
}

void ImportHistory(TableSource& db, const fs::path& appDir, XmlDocument& doc,
                   const std::function<void(const std::string& site)>& addNode, const ImportMemo& memo) {
    HistoryData data(db);
    // A name holding a control character (a line break typed into the database) cannot be
    // a site: it is left out in its turn, with the reason, and the others are imported.
    // A site whose history file could never be made is refused before anything is written.
    for (const std::string& site : data.Sites())
        if (!HasControlChar(site) && !HistoryNamesFit(site))
            throw EInOutError(NameTooLongText(site), ENAMETOOLONG);
    SiteList sites(doc, appDir);
    for (const std::string& site : data.Sites()) {
        if (HasControlChar(site)) {
            if (memo)
                memo(ControlCharProblem(site) + Gbk("，没有导入这个站点"));
            continue;
        }
        ImportSiteHistory(data, appDir, site);
        if (addNode)
            addNode(site);
        sites.AddSite(site);
        if (memo)
            memo(DoneLine(site));
    }
}

void ImportSubmitSites(TableSource& db, const fs::path& appDir, const ImportMemo& memo) {
    std::vector<DbRow> rows =
        db.ReadTable("promote", {{"entry", DbType::Text}, {"name", DbType::Text}, {"type", DbType::Text}});
    std::vector<SubmitEntry> entries;
    entries.reserve(rows.size());
    for (DbRow& r : rows)
        entries.push_back({std::move(r[1].Text), std::move(r[2].Text), std::move(r[0].Text)});
    AddSubmitEntries(SubmitFile(appDir), entries);
    // Reported once they are in the saved catalogue.
    if (memo)
        for (const SubmitEntry& e : entries)
            memo(DoneLine(e.Name));
}

} // namespace morvane
