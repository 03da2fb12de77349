#pragma once
// Taking over another tool's Access database: its history of indexed-page counts
// (table "data") becomes sites and "S_" history files, its list of submission pages
// (table "promote") becomes entries of "submit.xml".
#include "import/accessdb.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace morvane {

class XmlDocument;

// Receives one progress line (GBK) per imported site or submission page.
using ImportMemo = std::function<void(const std::string& line)>;

// The rows of table "data" (site, riqi, google, baidu, yahoo), read once for a whole import.
class HistoryData {
public:
    // EDatabaseError when the table or one of its columns is missing.
    explicit HistoryData(TableSource& db);

    // The distinct site names in the order the rows come; rows without a site name are
    // left out, as no site can be called that.
    const std::vector<std::string>& Sites() const { return m_sites; }

    // The history lines of a site, oldest record first: per record "Google", "百度" and
    // "雅虎" in that order, each only for a value above 0. Records without a date give none.
    std::vector<std::string> SiteLines(const std::string& site) const;

private:
    struct Record {
        std::string Site;
        bool Dated = false;
        DbDateTime When;
        DbValue Counts[3];
    };
    std::vector<Record> m_records;
    std::vector<std::string> m_sites;
};

// Adds the site's imported lines after the lines its "S_" file already holds, in one
// replacement under the history lock, creating the file (and the data directory) when
// missing. EInOutError when the file cannot be written or the name cannot be a file
// name (a "/" in it); nothing is written then.
void ImportSiteHistory(const HistoryData& data, const std::filesystem::path& appDir, const std::string& site);

// For each site in turn: its history file, then addNode(site) (the caller's tree), then a
// "Site" element in "site.xml" through doc, then the memo line. A site whose name holds a
// control character gets none of these, only a memo line saying why. A failure stops at
// that site; the sites before it are complete.
void ImportHistory(TableSource& db, const std::filesystem::path& appDir, XmlDocument& doc,
                   const std::function<void(const std::string& site)>& addNode, const ImportMemo& memo);

// Appends an entry to appDir/"submit.xml" for each row of table "promote" (its address
// "entry", its name and its type), in row order, and saves the file once; then one memo
// line per entry. A missing table or column, or a catalogue that cannot be loaded or has
// another root, raises before anything is saved (EMorvane, never an XML load error: that
// would be shown with the main document's parse record).
void ImportSubmitSites(TableSource& db, const std::filesystem::path& appDir, const ImportMemo& memo);

} // namespace morvane
