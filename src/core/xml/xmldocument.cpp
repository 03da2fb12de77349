#include "xml/xmldocument.h"

#include "data/workspace.h"
#include "errors.h"
#include "text/codepage.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlversion.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace morvane {
namespace {

void InitLibxml() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // Files declared gb2312 routinely hold GBK-only characters.
        xmlAddEncodingAlias("GBK", "GB2312");
    });
}

const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// Files in the program's own code page are parsed as Latin-1: every byte becomes one
// character and comes back unchanged, so GBK text passes through the tree byte for byte
// and no code-page conversion is paid per node. Markup is ASCII, and no GBK trail byte
// (0x40 and above) can be taken for "<", "&" or a quote.
char kBytePage; // marks such documents through xmlDoc::_private

bool IsBytePage(const xmlDoc* doc) { return doc && doc->_private == &kBytePage; }

std::string BytesFromLatin1Utf8(std::string_view u) {
    std::string out;
    out.reserve(u.size());
    for (size_t i = 0; i < u.size(); ++i) {
        auto c = static_cast<unsigned char>(u[i]);
        if ((c == 0xC2 || c == 0xC3) && i + 1 < u.size()) {
            out.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(u[++i]) & 0x3F)));
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string Latin1Utf8FromBytes(std::string_view b) {
    std::string out;
    out.reserve(b.size() * 2);
    for (char ch : b) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string FromXml(const xmlNode* n, const xmlChar* s) {
    if (!s)
        return std::string();
    std::string_view v(reinterpret_cast<const char*>(s));
    return IsBytePage(n->doc) ? BytesFromLatin1Utf8(v) : Utf8ToGbk(v);
}

std::string ToXml(const xmlNode* n, std::string_view gbk) {
    return IsBytePage(n->doc) ? Latin1Utf8FromBytes(gbk) : GbkToUtf8(gbk);
}

bool IsGbkFamily(std::string enc) {
    for (char& c : enc)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return enc == "GB2312" || enc == "GBK" || enc == "CP936" || enc == "GB_2312-80" || enc == "X-GBK" ||
           enc == "EUC-CN";
}

// The encoding name of the XML declaration at the start of the bytes, or "".
std::string DeclaredEncoding(std::string_view bytes) {
    if (bytes.rfind("<?xml", 0) != 0)
        return std::string();
    size_t end = bytes.find("?>");
    std::string_view decl = bytes.substr(0, end);
    size_t p = decl.find("encoding");
    if (p == std::string_view::npos)
        return std::string();
    p = decl.find_first_of("\"'", p);
    if (p == std::string_view::npos)
        return std::string();
    size_t q = decl.find(decl[p], p + 1);
    if (q == std::string_view::npos)
        return std::string();
    return std::string(decl.substr(p + 1, q - p - 1));
}

struct ErrorCapture {
    bool seen = false;
    XmlParseError rec;
};

void OnStructuredError(void* user, xmlErrorPtr err) {
    auto* cap = static_cast<ErrorCapture*>(user);
    if (cap->seen || !err || err->level < XML_ERR_ERROR)
        return;
    cap->seen = true;
    std::string msg = err->message ? err->message : "";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r'))
        msg.pop_back();
    cap->rec.Reason = IsValidUtf8(msg) ? Utf8ToGbk(msg) : msg;
    cap->rec.ErrorCode = err->code;
    cap->rec.Line = err->line;
    cap->rec.LinePos = err->int2;
    if (err->ctxt && err->domain == XML_FROM_PARSER) {
        auto* ctxt = static_cast<xmlParserCtxtPtr>(err->ctxt);
        cap->rec.FilePos = xmlByteConsumed(ctxt);
        if (cap->rec.FilePos < 0)
            cap->rec.FilePos = 0;
    }
}

std::string LineOf(const std::string& bytes, int line) {
    if (line <= 0)
        return std::string();
    size_t pos = 0;
    for (int i = 1; i < line && pos != std::string::npos; ++i) {
        pos = bytes.find('\n', pos);
        if (pos != std::string::npos)
            ++pos;
    }
    if (pos == std::string::npos || pos > bytes.size())
        return std::string();
    size_t end = bytes.find('\n', pos);
    std::string text = bytes.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    return IsValidUtf8(text) ? Utf8ToGbk(text) : text;
}

} // namespace

std::string FormatXmlError(const XmlParseError& e, std::string_view message) {
    char nums[160];
    std::snprintf(nums, sizeof nums, "0x%X", static_cast<uint32_t>(e.ErrorCode));
    std::string code = nums;
    std::snprintf(nums, sizeof nums, "%d", e.Line);
    std::string line = nums;
    std::snprintf(nums, sizeof nums, "%d", e.LinePos);
    std::string linePos = nums;
    std::snprintf(nums, sizeof nums, "%ld", e.FilePos + 1);
    std::string filePos = nums;
    return Gbk("处理文档\"") + e.Url + Gbk("\"时因\"") + e.Reason + Gbk("\"发生") + code +
           Gbk("号错误，在第") + line + Gbk("行") + linePos + Gbk("个字符(全文第") + filePos +
           Gbk("个字符)") + "\r\n" + Gbk("错误文本: ") + e.SrcText + "\r\n\r\n" + Gbk("提示信息: ") +
           std::string(message);
}

// ---- XmlNode ----

bool XmlNode::IsElement() const { return m_node && m_node->type == XML_ELEMENT_NODE; }

std::string XmlNode::Name() const {
    return m_node && m_node->name ? reinterpret_cast<const char*>(m_node->name) : "";
}

XmlNode XmlNode::NextSibling() const { return XmlNode(m_node ? m_node->next : nullptr); }

std::string XmlNode::Text() const {
    if (!m_node)
        return std::string();
    xmlChar* c = xmlNodeGetContent(m_node);
    std::string s = FromXml(m_node, c);
    xmlFree(c);
    return s;
}

void XmlNode::SetText(std::string_view gbk) {
    std::string utf8 = ToXml(m_node, gbk);
    xmlChar* enc = xmlEncodeSpecialChars(m_node->doc, X(utf8));
    xmlNodeSetContent(m_node, enc);
    xmlFree(enc);
}

std::vector<XmlNode> XmlNode::Children() const {
    std::vector<XmlNode> out;
    if (m_node)
        for (xmlNodePtr c = m_node->children; c; c = c->next)
            out.emplace_back(c);
    return out;
}

std::vector<XmlNode> XmlNode::ChildElements() const {
    std::vector<XmlNode> out;
    if (m_node)
        for (xmlNodePtr c = m_node->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE)
                out.emplace_back(c);
    return out;
}

XmlNode XmlNode::FirstChild(std::string_view name) const {
    if (m_node)
        for (xmlNodePtr c = m_node->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE && c->name && name == reinterpret_cast<const char*>(c->name))
                return XmlNode(c);
    return XmlNode();
}

bool XmlNode::FirstAttribute(std::string& value) const {
    if (!IsElement() || !m_node->properties)
        return false;
    xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(m_node->properties));
    value = FromXml(m_node, v);
    xmlFree(v);
    return true;
}

bool XmlNode::Attribute(std::string_view name, std::string& value) const {
    if (!IsElement())
        return false;
    std::string n(name);
    if (!xmlHasProp(m_node, X(n)))
        return false;
    xmlChar* v = xmlGetProp(m_node, X(n));
    value = FromXml(m_node, v);
    xmlFree(v);
    return true;
}

void XmlNode::SetAttribute(std::string_view name, std::string_view gbkValue) {
    std::string n(name);
    xmlSetProp(m_node, X(n), X(ToXml(m_node, gbkValue)));
}

void XmlNode::AppendChild(XmlNode child) { xmlAddChild(m_node, child.m_node); }

void XmlNode::InsertBefore(XmlNode child, XmlNode ref) {
    if (ref)
        xmlAddPrevSibling(ref.m_node, child.m_node);
    else
        AppendChild(child);
}

void XmlNode::RemoveChild(XmlNode child) {
    if (!child || child.m_node->parent != m_node)
        return;
    xmlUnlinkNode(child.m_node);
    xmlFreeNode(child.m_node);
}

// ---- XmlDocument ----

XmlDocument::XmlDocument() { InitLibxml(); }
XmlDocument::~XmlDocument() { Close(); }

void XmlDocument::Close() {
    if (m_doc) {
        xmlFreeDoc(m_doc);
        m_doc = nullptr;
    }
}

bool XmlDocument::Load(const std::filesystem::path& file) {
    Close();
    m_error = XmlParseError{};
    m_encoding.clear();
    std::string bytes;
    try {
        bytes = ReadFileBytes(file);
    } catch (const EInOutError& e) {
        m_error.Url = PathText(file);
        m_error.Reason = Gbk("无法打开文件: ") + Gbk(std::strerror(e.Code()));
        m_error.ErrorCode = e.Code();
        return false;
    }
    m_encoding = DeclaredEncoding(bytes);
    const bool bytePage = IsGbkFamily(m_encoding);
    ErrorCapture cap;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        m_error.Url = PathText(file);
        m_error.Reason = "out of memory";
        return false;
    }
    xmlSetStructuredErrorFunc(&cap, OnStructuredError);
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), file.c_str(),
                                      bytePage ? "ISO-8859-1" : nullptr,
                                      XML_PARSE_NOBLANKS | XML_PARSE_COMPACT | XML_PARSE_NONET |
                                          XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    bool ok = doc && ctxt->wellFormed;
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    xmlFreeParserCtxt(ctxt);
    if (!ok) {
        if (doc)
            xmlFreeDoc(doc);
        m_error = cap.rec;
        m_error.Url = PathText(file);
        if (!cap.seen) {
            m_error.Reason = Gbk("文档无法载入");
            m_error.ErrorCode = -1;
        }
        m_error.SrcText = LineOf(bytes, m_error.Line);
        return false;
    }
    if (!xmlDocGetRootElement(doc)) {
        xmlFreeDoc(doc);
        m_error.Url = PathText(file);
        m_error.Reason = Gbk("文档没有根元素");
        m_error.ErrorCode = -1;
        return false;
    }
    if (bytePage)
        doc->_private = &kBytePage;
    m_doc = doc;
    return true;
}

XmlNode XmlDocument::DocumentElement() const { return XmlNode(m_doc ? xmlDocGetRootElement(m_doc) : nullptr); }

XmlNode XmlDocument::CreateElement(std::string_view name) {
    std::string n(name);
    return XmlNode(xmlNewDocNode(m_doc, nullptr, X(n), nullptr));
}

std::string XmlDocument::Serialize(bool indent) const {
    if (!m_doc)
        return std::string();
    const bool bytePage = IsBytePage(m_doc);
    const char* enc = bytePage ? "ISO-8859-1" : m_encoding.empty() ? "UTF-8" : m_encoding.c_str();
    const char* oldIndent = xmlTreeIndentString;
    xmlTreeIndentString = "\t";
    xmlChar* buf = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(m_doc, &buf, &size, enc, indent ? 1 : 0);
    xmlTreeIndentString = oldIndent;
    if (!buf)
        throw EXMLError(Gbk("无法按文档声明的编码写出: ") + enc);
    std::string out(reinterpret_cast<const char*>(buf), static_cast<size_t>(size));
    xmlFree(buf);
    // The declaration is written as it was read: the same encoding name, or none.
    size_t declEnd = out.find("?>");
    if (out.rfind("<?xml", 0) == 0 && declEnd != std::string::npos) {
        std::string decl = "<?xml version=\"1.0\"";
        if (!m_encoding.empty())
            decl += " encoding=\"" + m_encoding + "\"";
        out.replace(0, declEnd, decl);
    }
    return out;
}

void XmlDocument::Save(const std::filesystem::path& file, bool indent) const {
    AtomicSave(file, Serialize(indent));
}

bool XmlComponentAvailable() {
    // The library must be of the major release the program was built against.
    int runtime = 0;
    std::sscanf(xmlParserVersion, "%d", &runtime);
    return runtime / 10000 == LIBXML_VERSION / 10000 && runtime >= 20900;
}

} // namespace morvane
