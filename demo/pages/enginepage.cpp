/*
 * Builds an HTML page as one growing byte string in the page's own charset. Wording starts as
 * UTF-8 and passes through Encode, while Raw appends bytes that must already be in that charset.
 * Text, Count and Link all end in Raw, which returns the builder so that calls can be chained.
 */
#include "pages/enginepage.h"

#include "text/codepage.h"

namespace morvane::pages {

std::string WithThousands(std::string_view digits) {
    std::string out;
    size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        // The digits still to come decide the comma: "1234567" gets one at i = 1 (6 left) and i =
        // 4 (3 left), giving 1,234,567. Without i > 0, "123" would begin with a comma.
        if (i > 0 && (n - i) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string PageBuilder::ContentType() const { return "text/html; charset=" + std::string(m_charset.label); }

std::string PageBuilder::ContentTypeMeta() const {
    return "<meta http-equiv=\"Content-Type\" content=\"" + ContentType() + "\">";
}

std::string PageBuilder::CharsetMeta() const { return "<meta charset=\"" + std::string(m_charset.label) + "\">"; }

std::string PageBuilder::Encode(std::string_view utf8Text) const {
    // The utf8 flag decides the conversion, not the label, so every charset without it gets GBK
    // bytes.
    return m_charset.utf8 ? std::string(utf8Text) : morvane::Utf8ToGbk(utf8Text);
}

std::string PageBuilder::CountPhrase(std::string_view number) const {
    if (m_charset.utf8)
        return "约" + std::string(number) + "个结果";
    // The number is inserted unconverted: ASCII digits and commas are the same bytes in GBK.
    return Encode("找到相关网页约") + std::string(number) + Encode("篇");
}

std::string PageBuilder::ResultLink(std::string_view href, std::string_view utf8Text) const {
    // Neither argument is HTML-escaped, and href is not converted either.
    return "<a href=\"" + std::string(href) + "\" target=\"_blank\">" + Encode(utf8Text) + "</a>";
}

PageBuilder& PageBuilder::Raw(std::string_view bytes) {
    m_html += bytes;
    return *this;
}

PageBuilder& PageBuilder::Text(std::string_view utf8Text) { return Raw(Encode(utf8Text)); }

PageBuilder& PageBuilder::Count(std::string_view number) { return Raw(CountPhrase(number)); }

PageBuilder& PageBuilder::Link(std::string_view href, std::string_view utf8Text) {
    return Raw(ResultLink(href, utf8Text));
}

PageBuilder& PageBuilder::Padding(size_t bytes, uint32_t seed) {
    static const char* kBlocks[] = {
        "<div class=\"nav\"><a href=\"/news\">新闻</a> <a href=\"/web\">网页</a> <a href=\"/forum\">论坛</a> "
        "<a href=\"/answer\">问答</a> <a href=\"/music\">音乐</a> <a href=\"/image\">图片</a> "
        "<a href=\"/video\">视频</a> <a href=\"/map\">地图</a></div>\n",
        "<script type=\"text/javascript\">var srp={se:{},su:{urdata:[],urSendClick:function(){}},util:{},"
        "use:{},comm:{domain:\"http://www.example.cn\",ubsurl:\"/w.gif\",tn:\"pages\",queryEnc:\"\",qid:\"\","
        "inter:\"\",templateName:\"pages\",sugHost:\"http://suggestion.example.cn/su\"}};</script>\n",
        "<style>.result{width:33.7em;table-layout:fixed}.result h3{font-size:medium;font-weight:normal}"
        ".c-abstract{font-size:13px;line-height:1.54}.c-showurl{color:#008000}.f13{font-size:13px}</style>\n",
        "<div class=\"rs\"><table cellpadding=\"0\"><tr><th><a href=\"/s?wd=related1\">相关搜索一</a></th>"
        "<th><a href=\"/s?wd=related2\">相关搜索二</a></th><th><a href=\"/s?wd=related3\">相关搜索三</a>"
        "</th></tr></table></div>\n",
        "<div id=\"ftCon\"><p id=\"lh\"><a href=\"/about\">关于我们</a> | <a href=\"/ads\">推广服务</a> | "
        "<a href=\"/help\">使用帮助</a></p><p id=\"cp\">&copy;2026 本站 使用前必读 京ICP证000000号</p></div>\n",
    };
    // Only bytes added from here on count, measured after encoding.
    const size_t start = m_html.size();
    size_t i = seed;
    // Whole blocks are added, so the padding may overshoot; bytes = 0 adds none.
    while (m_html.size() - start < bytes) {
        // The seed picks the first block: seed 7 starts at block 2, then 3, 4, 0.
        Text(kBlocks[i % 5]);
        ++i;
    }
    return *this;
}

} // namespace morvane::pages
