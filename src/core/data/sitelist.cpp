#include "data/sitelist.h"

#include "data/catalogue.h"
#include "data/workspace.h"
#include "errors.h"
#include "io/ioerror.h"
#include "text/codepage.h"
#include "text/convert.h"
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

} // namespace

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
                s.SetKeyAttribute(kSiteKey, newName);
                for (const XmlNode& k : s.ChildElements())
                    EnsureDataFile(DataDir(m_appDir), "K_" + newName + "_" + k.TrimmedText() + ".dat");
                break;
            }
        }
    });
}

void SiteList::RenameKeyword(const std::string& site, const std::string& oldKeyword, const std::string& newKeyword) {
    Update([&](XmlNode root) {
        for (XmlNode& s : root.ChildElements()) {
            if (!TargetIs(s, site))
                continue;
            for (XmlNode& k : s.ChildElements()) {
                if (SameName(k.Text(), oldKeyword)) {
                    k.SetText(newKeyword);
                    break;
                }
            }
        }
    });
}

} // namespace morvane
