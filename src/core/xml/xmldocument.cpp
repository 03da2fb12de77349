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

std::string FromXml(const xmlChar* s) {
    if (!s)
        return std::string();
    return Utf8ToGbk(reinterpret_cast<const char*>(s));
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

std::string LineOfFile(const std::filesystem::path& file, int line) {
    if (line <= 0)
        return std::string();
    std::string bytes;
    try {
        bytes = ReadFileBytes(file);
    } catch (const EMorvane&) {
        return std::string();
    }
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
    std::string s = FromXml(c);
    xmlFree(c);
    return s;
}

void XmlNode::SetText(std::string_view gbk) {
    std::string utf8 = GbkToUtf8(gbk);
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
    value = FromXml(v);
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
    value = FromXml(v);
    xmlFree(v);
    return true;
}

void XmlNode::SetAttribute(std::string_view name, std::string_view gbkValue) {
    std::string n(name);
    xmlSetProp(m_node, X(n), X(GbkToUtf8(gbkValue)));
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
    // The parser reports an unreadable file only vaguely; say what the system said.
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
        std::fclose(f);
    } else {
        int err = errno;
        m_error.Url = PathText(file);
        m_error.Reason = Gbk("无法打开文件: ") + Gbk(std::strerror(err));
        m_error.ErrorCode = err;
        return false;
    }
    ErrorCapture cap;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        m_error.Url = PathText(file);
        m_error.Reason = "out of memory";
        return false;
    }
    xmlSetStructuredErrorFunc(&cap, OnStructuredError);
    xmlDocPtr doc = xmlCtxtReadFile(ctxt, file.c_str(), nullptr,
                                    XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR |
                                        XML_PARSE_NOWARNING);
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
        m_error.SrcText = LineOfFile(file, m_error.Line);
        return false;
    }
    if (!xmlDocGetRootElement(doc)) {
        xmlFreeDoc(doc);
        m_error.Url = PathText(file);
        m_error.Reason = Gbk("文档没有根元素");
        m_error.ErrorCode = -1;
        return false;
    }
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
    const char* enc = m_doc->encoding ? reinterpret_cast<const char*>(m_doc->encoding) : "UTF-8";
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
    // A document read without a declaration is written without an encoding name, as UTF-8.
    if (!m_doc->encoding) {
        const std::string withEnc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
        if (out.rfind(withEnc, 0) == 0)
            out.replace(0, withEnc.size(), "<?xml version=\"1.0\"?>");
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
