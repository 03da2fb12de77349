#include "data/catalogue.h"

#include "data/workspace.h"
#include "errors.h"
#include "text/codepage.h"
#include "text/convert.h"
#include "xml/xmldocument.h"

namespace morvane {
namespace {

std::string ChildText(const XmlNode& parent, const char* name) {
    XmlNode n = parent.FirstChild(name);
    return n ? n.Text() : std::string();
}

std::string GrandChildText(const XmlNode& parent, const char* name, const char* inner) {
    XmlNode n = parent.FirstChild(name);
    return n ? ChildText(n, inner) : std::string();
}

XmlNode AddChild(XmlDocument& doc, XmlNode parent, const char* name) {
    XmlNode e = doc.CreateElement(name);
    parent.AppendChild(e);
    return e;
}

void AddTextChild(XmlDocument& doc, XmlNode parent, const char* name, const std::string& text) {
    AddChild(doc, parent, name).SetText(text);
}

} // namespace

std::string XmlReloadHint() { return Gbk("请重新下载该文档或手工修改！"); }

void ReadCatalogue(XmlDocument& doc, const std::filesystem::path& file, std::vector<TSEO>& list) {
    if (!doc.Load(file))
        throw EXMLLoadError(XmlReloadHint());
    XmlNode root = doc.DocumentElement();
    if (root.Name() != "SearchEngines")
        throw EMorvane(Gbk("文档\"") + PathText(file) + Gbk("\"的根元素不是\"SearchEngines\"，") +
                       XmlReloadHint());
    // Comments, processing instructions and stray text among the engines are not engines.
    for (const XmlNode& e : root.ChildElements()) {
        TSEO seo;
        seo.Name = ChildText(e, "name");
        e.FirstAttribute(seo.Target);
        seo.Charset = ChildText(e, "charset");
        seo.SiteURL = GrandChildText(e, "site", "url");
        seo.SiteExpr = GrandChildText(e, "site", "regexpr");
        seo.LinkURL = GrandChildText(e, "link", "url");
        seo.LinkExpr = GrandChildText(e, "link", "regexpr");
        seo.KeyURL = GrandChildText(e, "keyword", "url");
        seo.KeyExpr = GrandChildText(e, "keyword", "regexpr");
        seo.Pages = StrToInt(GrandChildText(e, "keyword", "page"));
        list.push_back(std::move(seo));
    }
}

bool SaveEngine(const std::filesystem::path& file, const TSEO& engine) {
    XmlDocument doc;
    if (!doc.Load(file)) {
        const XmlParseError& e = doc.ParseError();
        throw EMorvane(Gbk("无法载入文档\"") + e.Url + "\": " + e.Reason);
    }
    XmlNode root = doc.DocumentElement();
    XmlNode place;
    for (const XmlNode& child : root.Children()) {
        std::string target;
        if (child.Attribute("Target", target) && target == engine.Target) {
            // The new element takes the removed engine's place among the root's children.
            place = child.NextSibling();
            root.RemoveChild(child);
            break;
        }
    }
    XmlNode se = doc.CreateElement("Serach");
    root.InsertBefore(se, place);
    se.SetAttribute("Target", engine.Target);
    AddTextChild(doc, se, "name", engine.Name);
    AddTextChild(doc, se, "charset", engine.Charset);
    XmlNode site = AddChild(doc, se, "site");
    AddTextChild(doc, site, "url", engine.SiteURL);
    AddTextChild(doc, site, "regexpr", engine.SiteExpr);
    XmlNode link = AddChild(doc, se, "link");
    AddTextChild(doc, link, "url", engine.LinkURL);
    AddTextChild(doc, link, "regexpr", engine.LinkExpr);
    XmlNode key = AddChild(doc, se, "keyword");
    AddTextChild(doc, key, "url", engine.KeyURL);
    AddTextChild(doc, key, "regexpr", engine.KeyExpr);
    AddTextChild(doc, key, "page", IntToStr(engine.Pages));
    doc.Save(file, true);
    doc.Close();
    return true;
}

} // namespace morvane
