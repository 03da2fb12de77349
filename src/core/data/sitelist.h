#pragma once
// The site list "site.xml": sites with their keywords. Every operation loads the file,
// changes it and saves it at once; nothing is held between operations.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

class XmlDocument;

// A site name as a user types or pastes it, made into the name the list keeps: the blanks
// around it, a scheme ("http://"), what follows the host from its first "/" (a path with
// its query, or only a trailing "/") and a port are taken away, and the ASCII letters lowered (the bytes
// of a Chinese character are left as they are).
struct TypedSite {
    std::string Name;
    // What was taken away, in the order of the text, as told to the user (GBK):
    // "协议“http://”", "端口“:8080”", "路径“/a/b”", "末尾的“/”".
    std::vector<std::string> Stripped;
    bool Lowered = false;
};
TypedSite NormaliseSiteName(std::string_view typed);

// What the name as kept differs in from the typed one, for the user (GBK): "已去掉协议
// “http://”、末尾的“/”，字母改为小写，站点名为“www.example.com”"; "" when nothing changed.
std::string TypedSiteText(const TypedSite& site);

// "" when the site's name can be part of its history files' names ("S_" + name + ".dat"),
// else why not (GBK): empty, "." or "..", or a character no file name holds (\ / : ? * "
// < > |, the second byte of a Chinese character not counted): "站点名“a*b.com”含有“*”，
// 不能作为文件名".
std::string SiteFileNameProblem(std::string_view name);

struct SiteEntry {
    std::string Name;
    std::vector<std::string> Keywords;
};

class SiteList {
public:
    // doc is the shared document every load goes through; it keeps the parse record of
    // the last failed load. appDir holds "site.xml" and the history directory.
    SiteList(XmlDocument& doc, std::filesystem::path appDir);

    std::filesystem::path File() const;

    // The sites in file order, names and keywords without the blanks and line breaks
    // around them. The operations find a name by that text or by the text as it stands.
    // A site's name is its attribute "Target", whatever the letter case of that name, for
    // the reader and every operation; a site element without one is not listed and is
    // named in warnings, and so is a declared encoding that cannot hold Chinese.
    // A missing file: ThrowIfMissing's EInOutError; EXMLLoadError when it cannot be loaded.
    std::vector<SiteEntry> Read(std::vector<std::string>* warnings = nullptr);

    void AddSite(const std::string& site);
    // Appends in one change of the file: each site missing from the list as a new site,
    // and the keywords to their site (names as the list keeps them, checked before).
    void AddAll(const std::vector<SiteEntry>& additions);
    void AddKeyword(const std::string& site, const std::string& keyword);
    void DeleteSite(const std::string& site);
    void DeleteKeyword(const std::string& site, const std::string& keyword);
    // A keyword's tags (tags.dat) go with it: deleted with it, renamed with it or its site.
    // Also makes sure each keyword of the site has a history file under the new name; its
    // competitors (competitors.ini) follow it.
    void RenameSite(const std::string& oldName, const std::string& newName);
    void RenameKeyword(const std::string& site, const std::string& oldKeyword, const std::string& newKeyword);

private:
    template <class Change>
    void Update(Change change);

    XmlDocument& m_doc;
    std::filesystem::path m_appDir;
};

} // namespace morvane
