/*
 * Reads and extends an XML list of submission pages. Reading and adding both start in LoadRoot,
 * which turns an unusable file into an exception before any entry is handled. The category listing
 * filters a full read, so its warnings cover the whole file. No document is kept between calls:
 * each parses the file again.
 */
#include "submit/submit.h"

#include "data/catalogue.h"
#include "errors.h"
#include "io/ioerror.h"
#include "text/codepage.h"
#include "text/convert.h"
#include "xml/xmldocument.h"

namespace morvane {
namespace {

constexpr const char* kRoot = "SubmitSites";

XmlNode LoadRoot(XmlDocument& doc, const std::filesystem::path& file) {
    // The parse record goes into the message: the error display would otherwise show the
    // record of the main document.
    if (!doc.Load(file)) {
        // Comes first so that a missing file is not reported as a parse error.
        ThrowIfMissing(file);
        throw EMorvane(FormatXmlError(doc.ParseError(), XmlReloadHint()));
    }
    XmlNode root = doc.DocumentElement();
    if (root.Name() != kRoot)
        throw EMorvane(Gbk("文档\"") + PathText(file) + Gbk("\"的根元素不是\"") + kRoot + Gbk("\"，") + XmlReloadHint());
    return root;
}

// The attributes an entry is read by and written with.
constexpr const char* kNameKey = "Name";
constexpr const char* kTypeKey = "Type";

} // namespace

// Built at the first call and kept to the program's end, so the reference stays valid.
const std::vector<std::string>& SubmitCategories() {
    static const std::vector<std::string> categories = {Gbk("搜索引擎"), Gbk("中文目录"), Gbk("英文目录")};
    return categories;
}

std::vector<SubmitEntry> ReadSubmitEntries(const std::filesystem::path& file, std::vector<std::string>* warnings) {
    XmlDocument doc;
    XmlNode root = LoadRoot(doc, file);
    if (warnings && !doc.EncodingWarning().empty())
        warnings->push_back(doc.EncodingWarning());
    std::vector<SubmitEntry> entries;
    size_t element = 0;
    for (const XmlNode& child : root.ChildElements()) {
        // Counted before the attribute check, so a warning gives the position among all child
        // elements, from 1: if the second of three lacks "Type", the warning says 2 and the first
        // and third are listed.
        ++element;
        SubmitEntry e;
        if (!child.KeyAttribute(kNameKey, e.Name) || !child.KeyAttribute(kTypeKey, e.Type)) {
            if (warnings)
                warnings->push_back(Gbk("文档\"") + PathText(file) + Gbk("\"中第") +
                                    IntToStr(static_cast<long long>(element)) + Gbk("个元素\"") + child.Name() +
                                    Gbk("\"没有\"") + kNameKey + Gbk("\"或\"") + kTypeKey +
                                    Gbk("\"属性，没有作为提交网址列出"));
            continue;
        }
        e.Url = child.Text();
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<SubmitEntry> ListSubmitCategory(const std::filesystem::path& file, std::string_view category,
                                            std::vector<std::string>* warnings) {
    std::vector<SubmitEntry> out;
    // The returned vector lives until the loop ends and has no other user, so its entries can be
    // moved out.
    for (SubmitEntry& e : ReadSubmitEntries(file, warnings))
        if (e.Type == category)
            out.push_back(std::move(e));
    return out;
}

void AddSubmitEntries(const std::filesystem::path& file, const std::vector<SubmitEntry>& entries) {
    XmlDocument doc;
    XmlNode root = LoadRoot(doc, file);
    for (const SubmitEntry& e : entries) {
        XmlNode url = doc.CreateElement("URL");
        url.SetText(e.Url);
        url.SetAttribute(kNameKey, e.Name);
        url.SetAttribute(kTypeKey, e.Type);
        root.AppendChild(url);
    }
    // Saved only after the loop, so an exception while entries are added leaves the file as it
    // was.
    doc.Save(file, false);
}

} // namespace morvane
