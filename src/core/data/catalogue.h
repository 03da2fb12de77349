#pragma once
// The search-engine catalogue "se.xml".
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane {

class XmlDocument;

// An engine as the catalogue describes it: one <Serach> element of se.xml, its URL
// templates and expressions. TSEObj (query/worker.h) is one query that uses it.
struct TSEO {
    std::string Name;
    std::string Target;
    std::string Charset;
    std::string SiteURL;
    std::string SiteExpr;
    std::string LinkURL;
    std::string LinkExpr;
    std::string KeyURL;
    std::string KeyExpr;
    int32_t Pages = 0;
};

// The message of a failed load of "se.xml" or "site.xml": the file is there but damaged.
std::string XmlReloadHint();

// What is said of a catalogue that loads but holds no engine (GBK): how to get one.
std::string EmptyCatalogueText();

// After a failed load of one of the workspace's data files: a file that is not there at
// all raises EInOutError (ENOENT) naming the file and its directory, where the advice for
// a damaged file would mislead. Returns when the file exists.
void ThrowIfMissing(const std::filesystem::path& file);

// Reads the catalogue into list (appending in file order) through doc, which keeps the
// parse record of a failed load. Blanks and line breaks around the single-line fields
// (name, charset, page, the URL templates) are dropped; the expressions and the address
// are taken as they stand. A missing file: ThrowIfMissing's EInOutError; a file that
// cannot be loaded: EXMLLoadError. A "page" that is
// not a whole number: EConvertError naming the file, the engine and the element before
// the conversion text; a name holding a line break or "|": EMorvane naming the file and
// the engine. Either way the engines before it are already in list. A root other than
// "SearchEngines": EMorvane, nothing read. An engine's Target is its attribute "Target",
// whatever the letter case of that name; an element without one is not listed and is
// named in warnings, and so is a declared encoding that cannot hold Chinese.
void ReadCatalogue(XmlDocument& doc, const std::filesystem::path& file, std::vector<TSEO>& list,
                   std::vector<std::string>* warnings = nullptr);

// Replaces the engine of the same Target (found as the reader finds it) in place, or
// appends it; the other engines keep their order and content, the declaration its
// encoding. Returns true once written. Load failures raise EMorvane (not
// EXMLLoadError), write failures and a text the encoding cannot carry EInOutError.
bool SaveEngine(const std::filesystem::path& file, const TSEO& engine);

} // namespace morvane
