#include "submit/submit.h"

#include "data/catalogue.h"
#include "data/workspace.h"
#include "errors.h"
#include "text/codepage.h"
#include "xml/xmldocument.h"

#include <libxml/tree.h>

namespace morvane {
namespace {

constexpr const char* kRoot = "SubmitSites";

XmlNode LoadRoot(XmlDocument& doc, const std::filesystem::path& file) {
    // The parse record goes into the message: the error display would otherwise show the
    // record of the main document.
    if (!doc.Load(file)) {
        ThrowIfMissing(file);
        throw EMorvane(FormatXmlError(doc.ParseError(), XmlReloadHint()));
    }
    XmlNode root = doc.DocumentElement();
    if (root.Name() != kRoot)
        throw EMorvane(Gbk("文档\"") + PathText(file) + Gbk("\"的根元素不是\"") + kRoot + Gbk("\"，") + XmlReloadHint());
    return root;
}

// The values of the node's first two attributes in document order; false when it has fewer.
bool FirstTwoAttributes(const XmlNode& n, std::string& first, std::string& second) {
    if (!n.IsElement())
        return false;
    xmlAttr* a = n.Raw()->properties;
    if (!a || !a->next)
        return false;
    // An attribute is read as a node of its own so that its text passes through the
    // document's code-page handling like any other text.
    first = XmlNode(reinterpret_cast<xmlNode*>(a)).Text();
    second = XmlNode(reinterpret_cast<xmlNode*>(a->next)).Text();
    return true;
}

} // namespace

const std::vector<std::string>& SubmitCategories() {
    static const std::vector<std::string> categories = {Gbk("搜索引擎"), Gbk("中文目录"), Gbk("英文目录")};
    return categories;
}

std::vector<SubmitEntry> ReadSubmitEntries(const std::filesystem::path& file) {
    XmlDocument doc;
    XmlNode root = LoadRoot(doc, file);
    std::vector<SubmitEntry> entries;
    for (const XmlNode& child : root.Children()) {
        SubmitEntry e;
        if (!FirstTwoAttributes(child, e.Name, e.Type))
            continue;
        e.Url = child.Text();
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<SubmitEntry> ListSubmitCategory(const std::filesystem::path& file, std::string_view category) {
    std::vector<SubmitEntry> out;
    for (SubmitEntry& e : ReadSubmitEntries(file))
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
        url.SetAttribute("Name", e.Name);
        url.SetAttribute("Type", e.Type);
        root.AppendChild(url);
    }
    doc.Save(file, false);
}

} // namespace morvane
