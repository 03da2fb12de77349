#include "data/tags.h"

#include "data/lines.h"
#include "errors.h"
#include "io/atomicsave.h"
#include "io/file.h"
#include "io/ioerror.h"
#include "regex/namerules.h"
#include "text/codepage.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace morvane {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::vector<KeywordTags>::iterator Find(std::vector<KeywordTags>& entries, std::string_view site,
                                        std::string_view keyword) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const KeywordTags& e) { return e.Site == site && e.Keyword == keyword; });
}

// The tags that can be kept, each once.
std::vector<std::string> Kept(const std::vector<std::string>& tags) {
    std::vector<std::string> out;
    for (const std::string& t : tags)
        if (TagProblem(t).empty() && std::find(out.begin(), out.end(), t) == out.end())
            out.push_back(t);
    return out;
}

} // namespace

fs::path TagsFile(const fs::path& appDir) { return appDir / kTagsFileName; }

std::string EscapeTagField(std::string_view text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '%' || c == '|' || c == ',' || b < 0x20 || b == 0x7F) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string UnescapeTagField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string TagProblem(std::string_view tag) {
    if (tag.empty())
        return Gbk("标签为空");
    if (HasControlChar(tag))
        return Gbk("标签“") + ShowControlChars(tag) + Gbk("”含有控制字符");
    if (IsBlank(tag.front()) || IsBlank(tag.back()))
        return Gbk("标签“") + std::string(tag) + Gbk("”前后有空白");
    return std::string();
}

std::vector<KeywordTags> ParseTags(std::string_view text, std::vector<std::string>* warnings) {
    std::vector<KeywordTags> out;
    size_t number = 0;
    auto bad = [&](std::string_view why) {
        if (warnings)
            warnings->push_back(Gbk("标签文件“") + kTagsFileName + Gbk("”第") + std::to_string(number) + Gbk("行") +
                                std::string(why) + Gbk("，已忽略"));
    };
    ForEachLine(
        text,
        [&](std::string_view line) {
            ++number;
            if (line.empty())
                return;
            const size_t first = line.find('|');
            const size_t second = first == std::string_view::npos ? first : line.find('|', first + 1);
            if (second == std::string_view::npos || line.find('|', second + 1) != std::string_view::npos) {
                bad(Gbk("格式不对"));
                return;
            }
            KeywordTags e{UnescapeTagField(line.substr(0, first)),
                          UnescapeTagField(line.substr(first + 1, second - first - 1)),
                          {}};
            if (e.Site.empty() || e.Keyword.empty()) {
                bad(Gbk("没有站点或关键字"));
                return;
            }
            std::vector<std::string> tags;
            std::string_view rest = line.substr(second + 1);
            while (true) {
                const size_t comma = rest.find(',');
                tags.push_back(UnescapeTagField(rest.substr(0, comma)));
                if (comma == std::string_view::npos)
                    break;
                rest.remove_prefix(comma + 1);
            }
            e.Tags = Kept(tags);
            if (auto it = Find(out, e.Site, e.Keyword); it != out.end())
                out.erase(it);
            if (!e.Tags.empty())
                out.push_back(std::move(e));
        },
        [&](std::string_view) {
            ++number;
            bad(Gbk("过长"));
        });
    return out;
}

std::string FormatTags(const std::vector<KeywordTags>& entries) {
    std::string text;
    for (const KeywordTags& e : entries) {
        const std::vector<std::string> tags = Kept(e.Tags);
        if (e.Site.empty() || e.Keyword.empty() || tags.empty())
            continue;
        std::string line = EscapeTagField(e.Site) + "|" + EscapeTagField(e.Keyword) + "|";
        for (size_t i = 0; i < tags.size(); ++i)
            line += (i ? "," : "") + EscapeTagField(tags[i]);
        // A line the reader would skip for its length is not written.
        if (line.size() <= kMaxLineBytes)
            text += line + "\r\n";
    }
    return text;
}

std::vector<KeywordTags> LoadTags(const fs::path& appDir, std::vector<std::string>* warnings) {
    std::string text;
    try {
        text = ReadFileBytes(TagsFile(appDir), FileLinks::Refuse);
    } catch (const EInOutError& e) {
        if (e.Code() == ENOENT)
            return {};
        throw;
    }
    return ParseTags(text, warnings);
}

void ChangeTags(const fs::path& appDir, const std::function<bool(std::vector<KeywordTags>&)>& change,
                std::vector<std::string>* warnings) {
    std::vector<KeywordTags> entries = LoadTags(appDir, warnings);
    if (!change(entries))
        return;
    const std::string text = FormatTags(entries);
    const fs::path file = TagsFile(appDir);
    if (text.empty()) {
        if (::unlink(file.c_str()) != 0 && errno != ENOENT)
            ThrowIo("无法删除文件", file, errno);
        return;
    }
    AtomicSave(file, text, FileLinks::Refuse);
}

std::vector<std::string> TagsOf(const std::vector<KeywordTags>& entries, std::string_view site,
                                std::string_view keyword) {
    for (const KeywordTags& e : entries)
        if (e.Site == site && e.Keyword == keyword)
            return e.Tags;
    return {};
}

void SetTags(std::vector<KeywordTags>& entries, const std::string& site, const std::string& keyword,
             const std::vector<std::string>& tags) {
    std::vector<std::string> kept = Kept(tags);
    auto it = Find(entries, site, keyword);
    if (kept.empty()) {
        if (it != entries.end())
            entries.erase(it);
    } else if (it != entries.end()) {
        it->Tags = std::move(kept);
    } else {
        entries.push_back(KeywordTags{site, keyword, std::move(kept)});
    }
}

void RenameSiteTags(const fs::path& appDir, const std::string& oldSite, const std::string& newSite) {
    if (oldSite == newSite)
        return;
    ChangeTags(appDir, [&](std::vector<KeywordTags>& entries) {
        bool changed = false;
        // Tags left under the new name by a site deleted before are not its keywords'.
        changed = std::erase_if(entries, [&](const KeywordTags& e) { return e.Site == newSite; }) > 0;
        for (KeywordTags& e : entries)
            if (e.Site == oldSite) {
                e.Site = newSite;
                changed = true;
            }
        return changed;
    });
}

void RenameKeywordTags(const fs::path& appDir, const std::string& site, const std::string& oldKeyword,
                       const std::string& newKeyword) {
    if (oldKeyword == newKeyword)
        return;
    ChangeTags(appDir, [&](std::vector<KeywordTags>& entries) {
        bool changed = std::erase_if(entries, [&](const KeywordTags& e) {
                           return e.Site == site && e.Keyword == newKeyword;
                       }) > 0;
        if (auto it = Find(entries, site, oldKeyword); it != entries.end()) {
            it->Keyword = newKeyword;
            changed = true;
        }
        return changed;
    });
}

void DropTags(const fs::path& appDir, const std::string& site, const std::string& keyword) {
    ChangeTags(appDir, [&](std::vector<KeywordTags>& entries) {
        return std::erase_if(entries, [&](const KeywordTags& e) {
                   return e.Site == site && (keyword.empty() || e.Keyword == keyword);
               }) > 0;
    });
}

} // namespace morvane
