#include "data/sitelist.h"

#include "data/catalogue.h"
#include "data/competitors.h"
#include "data/tags.h"
#include "data/workspace.h"
#include "errors.h"
#include "io/ioerror.h"
#include "text/codepage.h"
#include "text/convert.h"
#include "text/textutil.h"
#include "xml/xmldocument.h"

namespace morvane {
namespace {

// Names are read without the blanks and line breaks around them (hand-formatted files),
// so they are found by the text the list shows as well as by the text as it stands.
bool SameName(std::string_view inFile, const std::string& name) {
    return inFile == name || TrimXmlBlanks(inFile) == name;
}

// The attribute a site is named by, to the reader and to every operation alike.
constexpr const char* kSiteKey = "Target";

bool TargetIs(const XmlNode& n, const std::string& value) {
    std::string v;
    return n.KeyAttribute(kSiteKey, v) && SameName(v, value);
}

bool IsSchemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigitChar(c) || c == '+' || c == '-' || c == '.';
}

// Quoted for the user: “text”.
std::string Quoted(std::string_view text) { return Gbk("“") + std::string(text) + Gbk("”"); }

} // namespace

TypedSite NormaliseSiteName(std::string_view typed) {
    TypedSite out;
    std::string_view rest = TrimBlanks(typed);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n'))
        rest = TrimBlanks(rest.substr(0, rest.size() - 1));
    // A scheme: a letter, then letters, digits, "+", "-" or ".", then "://".
    if (const size_t sep = rest.find("://"); sep != std::string_view::npos && sep > 0 &&
                                             ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'))) {
        bool scheme = true;
        for (size_t i = 1; i < sep; ++i)
            scheme = scheme && IsSchemeChar(rest[i]);
        if (scheme) {
            out.Stripped.push_back(Gbk("协议") + Quoted(rest.substr(0, sep + 3)));
            rest.remove_prefix(sep + 3);
        }
    }
    // "/" is never the second byte of a Chinese character. A "?" or "#" without a path
    // before it is left to the name rules, which refuse it with the reason.
    std::string_view after;
    if (const size_t end = rest.find('/'); end != std::string_view::npos) {
        after = rest.substr(end);
        rest = rest.substr(0, end);
    }
    // One colon with only digits after it is a port; more colons are left to the name rules.
    if (const size_t colon = rest.find(':'); colon != std::string_view::npos && rest.find(':', colon + 1) == std::string_view::npos) {
        std::string_view port = rest.substr(colon + 1);
        if (!port.empty() && IsNumber(port)) {
            out.Stripped.push_back(Gbk("端口") + Quoted(rest.substr(colon)));
            rest = rest.substr(0, colon);
        }
    }
    if (after == "/")
        out.Stripped.push_back(Gbk("末尾的") + Quoted("/"));
    else if (!after.empty())
        out.Stripped.push_back(Gbk("路径") + Quoted(after));
    out.Name = LowerAscii(rest);
    out.Lowered = out.Name != rest;
    return out;
}

std::string TypedSiteText(const TypedSite& site) {
    if (site.Stripped.empty() && !site.Lowered)
        return std::string();
    std::string text;
    for (const std::string& s : site.Stripped)
        text += (text.empty() ? Gbk("已去掉") : Gbk("、")) + s;
    if (site.Lowered)
        text += (text.empty() ? std::string() : Gbk("，")) + Gbk("字母改为小写");
    return text + Gbk("，站点名为") + Quoted(site.Name);
}

std::string SiteFileNameProblem(std::string_view name) {
    if (name.empty())
        return Gbk("站点名为空，不能作为文件名");
    if (name == "." || name == "..")
        return Gbk("站点名") + Quoted(name) + Gbk("不能作为文件名");
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x81 && c <= 0xFE) {
            ++i; // the second byte of a Chinese character may be "\\" or "|" without being one
            continue;
        }
        if (std::string_view("\\/:?*\"<>|").find(name[i]) != std::string_view::npos)
            return Gbk("站点名") + Quoted(name) + Gbk("含有") + Quoted(name.substr(i, 1)) + Gbk("，不能作为文件名");
    }
    return std::string();
}

SiteList::SiteList(XmlDocument& doc, std::filesystem::path appDir) : m_doc(doc), m_appDir(std::move(appDir)) {}

std::filesystem::path SiteList::File() const { return m_appDir / "site.xml"; }

template <class Change>
void SiteList::Update(Change change) {
    if (!m_doc.Load(File())) {
        ThrowIfMissing(File());
        throw EXMLLoadError(XmlReloadHint());
    }
    XmlNode root = m_doc.DocumentElement();
    if (root.Name() != "WebSites")
        throw EMorvane(Gbk("文档\"") + PathText(File()) + Gbk("\"的根元素不是\"WebSites\"，") + XmlReloadHint());
    change(root);
    m_doc.Save(File(), false);
}

std::vector<SiteEntry> SiteList::Read(std::vector<std::string>* warnings) {
    if (!m_doc.Load(File())) {
        ThrowIfMissing(File());
        throw EXMLLoadError(XmlReloadHint());
    }
    XmlNode root = m_doc.DocumentElement();
    if (root.Name() != "WebSites")
        throw EMorvane(Gbk("文档\"") + PathText(File()) + Gbk("\"的根元素不是\"WebSites\"，") + XmlReloadHint());
    if (warnings && !m_doc.EncodingWarning().empty())
        warnings->push_back(m_doc.EncodingWarning());
    std::vector<SiteEntry> sites;
    size_t element = 0;
    for (const XmlNode& s : root.ChildElements()) {
        ++element;
        SiteEntry entry;
        // A site element without the attribute cannot be found by the operations: it
        // stays in the file but is not listed.
        if (!s.KeyAttribute(kSiteKey, entry.Name)) {
            if (warnings)
                warnings->push_back(Gbk("文档\"") + PathText(File()) + Gbk("\"中第") +
                                    IntToStr(static_cast<long long>(element)) + Gbk("个元素\"") + s.Name() +
                                    Gbk("\"没有\"") + kSiteKey + Gbk("\"属性，没有作为站点列出"));
            continue;
        }
        entry.Name = TrimXmlBlanks(entry.Name);
        for (const XmlNode& k : s.ChildElements())
            entry.Keywords.push_back(k.TrimmedText());
        sites.push_back(std::move(entry));
    }
    return sites;
}

void SiteList::AddSite(const std::string& site) {
    Update([&](XmlNode root) {
        XmlNode e = m_doc.CreateElement("Site");
        e.SetAttribute(kSiteKey, site);
        root.AppendChild(e);
    });
}

void SiteList::AddAll(const std::vector<SiteEntry>& additions) {
    Update([&](XmlNode root) {
        for (const SiteEntry& a : additions) {
            XmlNode site;
            for (XmlNode& s : root.ChildElements())
                if (TargetIs(s, a.Name)) {
                    site = s;
                    break;
                }
            if (!site) {
                site = m_doc.CreateElement("Site");
                site.SetAttribute(kSiteKey, a.Name);
                root.AppendChild(site);
            }
            for (const std::string& keyword : a.Keywords) {
                XmlNode k = m_doc.CreateElement("keyword");
                k.SetText(keyword);
                site.AppendChild(k);
            }
        }
    });
}

void SiteList::AddKeyword(const std::string& site, const std::string& keyword) {
    Update([&](XmlNode root) {
        for (XmlNode& s : root.ChildElements()) {
            if (TargetIs(s, site)) {
                XmlNode k = m_doc.CreateElement("keyword");
                k.SetText(keyword);
                s.AppendChild(k);
                break;
            }
        }
    });
}

void SiteList::DeleteSite(const std::string& site) {
    Update([&](XmlNode root) {
        for (XmlNode& s : root.ChildElements()) {
            if (TargetIs(s, site)) {
                std::string name;
                s.KeyAttribute(kSiteKey, name);
                DropTags(m_appDir, TrimXmlBlanks(name));
                root.RemoveChild(s);
                break;
            }
        }
    });
}

void SiteList::DeleteKeyword(const std::string& site, const std::string& keyword) {
    Update([&](XmlNode root) {
        for (XmlNode& s : root.ChildElements()) {
            if (!TargetIs(s, site))
                continue;
            for (XmlNode& k : s.ChildElements()) {
                if (SameName(k.Text(), keyword)) {
                    std::string name;
                    s.KeyAttribute(kSiteKey, name);
                    DropTags(m_appDir, TrimXmlBlanks(name), k.TrimmedText());
                    s.RemoveChild(k);
                    break;
                }
            }
        }
    });
}

void SiteList::RenameSite(const std::string& oldName, const std::string& newName) {
    Update([&](XmlNode root) {
        for (XmlNode& s : root.ChildElements()) {
            if (TargetIs(s, oldName)) {
                std::string name;
                s.KeyAttribute(kSiteKey, name);
                // Before the list is saved: a rename whose tags could not follow is not made.
                RenameSiteTags(m_appDir, TrimXmlBlanks(name), newName);
                s.SetKeyAttribute(kSiteKey, newName);
                for (const XmlNode& k : s.ChildElements())
                    EnsureDataFile(DataDir(m_appDir), "K_" + newName + "_" + k.TrimmedText() + ".dat");
                break;
            }
        }
    });
    RenameCompetitorsSite(m_appDir, oldName, newName);
}

void SiteList::RenameKeyword(const std::string& site, const std::string& oldKeyword, const std::string& newKeyword) {
    Update([&](XmlNode root) {
        for (XmlNode& s : root.ChildElements()) {
            if (!TargetIs(s, site))
                continue;
            for (XmlNode& k : s.ChildElements()) {
                if (SameName(k.Text(), oldKeyword)) {
                    std::string name;
                    s.KeyAttribute(kSiteKey, name);
                    RenameKeywordTags(m_appDir, TrimXmlBlanks(name), k.TrimmedText(), newKeyword);
                    k.SetText(newKeyword);
                    break;
                }
            }
        }
    });
}

} // namespace morvane
