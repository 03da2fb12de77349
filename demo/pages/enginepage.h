#pragma once
// The pages of the search engines that stand in for real ones: the demo engine, the test
// server and the bench engine compose their count and result pages with one builder, so
// that the count phrase, the result links, the charset and the padding of a page are
// written once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::pages {

// How a page is stored: its text, written in UTF-8 in our sources, goes out as GBK unless
// utf8; label names the charset in the Content-Type header and in the page's meta tag.
struct Charset {
    bool utf8;
    std::string_view label;
};
inline constexpr Charset kGb2312{false, "gb2312"};
inline constexpr Charset kGbk{false, "gbk"};
inline constexpr Charset kUtf8{true, "utf-8"};

// Thousands separators for a run of digits: "1230000" -> "1,230,000".
std::string WithThousands(std::string_view digits);

// A page put together piece by piece in its charset's encoding.
class PageBuilder {
public:
    explicit PageBuilder(Charset charset) : m_charset(charset) {}

    Charset PageCharset() const { return m_charset; }
    // "text/html; charset=LABEL", for the Content-Type header.
    std::string ContentType() const;
    // <meta http-equiv="Content-Type" content="text/html; charset=LABEL">
    std::string ContentTypeMeta() const;
    // <meta charset="LABEL">, the short form many engines label their pages with.
    std::string CharsetMeta() const;
    // Text written in UTF-8, in the page's encoding.
    std::string Encode(std::string_view utf8Text) const;
    // The phrase stating how many results there are, the number as given:
    // 找到相关网页约N篇 on a GBK page, 约N个结果 on a UTF-8 one.
    std::string CountPhrase(std::string_view number) const;
    // <a href="HREF" target="_blank">TEXT</a>: the default link expression reads a result
    // link from href up to the ">" after target="_blank".
    std::string ResultLink(std::string_view href, std::string_view utf8Text) const;

    // Appends bytes as they are (markup, links, text already in the page's encoding).
    PageBuilder& Raw(std::string_view bytes);
    // Appends text written in UTF-8, in the page's encoding.
    PageBuilder& Text(std::string_view utf8Text);
    PageBuilder& Count(std::string_view number);
    PageBuilder& Link(std::string_view href, std::string_view utf8Text);
    // Appends what surrounds the results on a real engine's page (styles, scripts,
    // navigation, related searches, a footer), whole blocks until at least bytes more;
    // seed picks the first block, so that pages differ.
    PageBuilder& Padding(size_t bytes, uint32_t seed);

    size_t Size() const { return m_html.size(); }
    const std::string& Html() const { return m_html; }
    std::string Take() { return std::move(m_html); }

private:
    Charset m_charset;
    std::string m_html;
};

} // namespace morvane::pages
