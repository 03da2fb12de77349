#include "data/catalogue.h"

#include "errors.h"
#include "io/ioerror.h"
#include "text/codepage.h"
#include "text/convert.h"
#include "xml/xmldocument.h"

#include <cerrno>
#include <sys/stat.h>

namespace morvane {
namespace {

// The attribute an engine is known by, to the reader and to SaveEngine alike.
constexpr const char* kEngineKey = "Target";

// The single-line fields are trimmed: hand-formatted files put their text on lines of its
// own. The expressions are taken as they stand, where a blank may be meant.
std::string ChildText(const XmlNode& parent, const char* name, bool trim) {
    XmlNode n = parent.FirstChild(name);
    if (!n)
        return std::string();
    return trim ? n.TrimmedText() : n.Text();
}

std::string GrandChildText(const XmlNode& parent, const char* name, const char* inner, bool trim) {
    XmlNode n = parent.FirstChild(name);
    return n ? ChildText(n, inner, trim) : std::string();
}

// Names the engine in a message: the file, its place in it, its name and address.
std::string EngineInFile(const std::filesystem::path& file, size_t index, const TSEO& seo) {
    return Gbk("文档\"") + PathText(file) + Gbk("\"中第") + IntToStr(static_cast<long long>(index + 1)) +
           Gbk("个搜索引擎\"") + seo.Name + "\"(" + seo.Target + ")";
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

std::string EmptyCatalogueText() {
    return Gbk("se.xml中还没有搜索引擎：用“引擎配置”向导新建一个，或载入演示引擎。");
}

void ThrowIfMissing(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 || errno != ENOENT)
        return;
    std::filesystem::path dir = file.parent_path();
    if (dir.empty())
        dir = ".";
    throw EInOutError(Gbk("找不到文件“") + PathText(file) + Gbk("”：工作目录“") + PathText(dir) +
                          Gbk("”中没有这个文件"),
                      ENOENT);
}

void ReadCatalogue(XmlDocument& doc, const std::filesystem::path& file, std::vector<TSEO>& list,
                   std::vector<std::string>* warnings) {
    if (!doc.Load(file)) {
        ThrowIfMissing(file);
        throw EXMLLoadError(XmlReloadHint());
    }
    XmlNode root = doc.DocumentElement();
    if (root.Name() != "SearchEngines")
        throw EMorvane(Gbk("文档\"") + PathText(file) + Gbk("\"的根元素不是\"SearchEngines\"，") +
                       XmlReloadHint());
    if (warnings && !doc.EncodingWarning().empty())
        warnings->push_back(doc.EncodingWarning());
    // Comments, processing instructions and stray text among the engines are not engines.
    size_t index = 0;
    size_t element = 0;
    for (const XmlNode& e : root.ChildElements()) {
        ++element;
        TSEO seo;
        seo.Name = ChildText(e, "name", true);
        // An engine the wizard could not find again by its address would be saved beside
        // itself: it is left in the file but not listed.
        if (!e.KeyAttribute(kEngineKey, seo.Target)) {
            if (warnings)
                warnings->push_back(Gbk("文档\"") + PathText(file) + Gbk("\"中第") +
                                    IntToStr(static_cast<long long>(element)) + Gbk("个元素\"") + e.Name() + "\"" +
                                    (seo.Name.empty() ? std::string() : "(" + seo.Name + ")") + Gbk("没有\"") +
                                    kEngineKey + Gbk("\"属性，没有作为搜索引擎列出"));
            continue;
        }
        seo.Charset = ChildText(e, "charset", true);
        seo.SiteURL = GrandChildText(e, "site", "url", true);
        seo.SiteExpr = GrandChildText(e, "site", "regexpr", false);
        seo.LinkURL = GrandChildText(e, "link", "url", true);
        seo.LinkExpr = GrandChildText(e, "link", "regexpr", false);
        seo.KeyURL = GrandChildText(e, "keyword", "url", true);
        seo.KeyExpr = GrandChildText(e, "keyword", "regexpr", false);
        // The name is a field of every history line and ends it: a line break or "|" in it
        // would tear the lines apart.
        if (seo.Name.find_first_of("\r\n|") != std::string::npos)
            throw EMorvane(EngineInFile(file, index, seo) + Gbk("的名称含有换行符或\"|\"，") + XmlReloadHint());
        try {
            seo.Pages = StrToInt(GrandChildText(e, "keyword", "page", true));
        } catch (const EConvertError& err) {
            throw EConvertError(EngineInFile(file, index, seo) + Gbk("的元素\"keyword/page\"不是整数: ") +
                                err.what());
        }
        list.push_back(std::move(seo));
        ++index;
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
        if (child.KeyAttribute(kEngineKey, target) && target == engine.Target) {
            // The new element takes the removed engine's place among the root's children.
            place = child.NextSibling();
            root.RemoveChild(child);
            break;
        }
    }
    XmlNode se = doc.CreateElement("Serach");
    root.InsertBefore(se, place);
    se.SetAttribute(kEngineKey, engine.Target);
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
