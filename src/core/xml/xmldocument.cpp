#include "xml/xmldocument.h"

#include "errors.h"
#include "io/atomicsave.h"
#include "io/file.h"
#include "io/ioerror.h"
#include "text/codepage.h"
#include "text/textutil.h"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlversion.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <mutex>

namespace morvane {
namespace {

const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// Files in the program's own code page are read byte for byte: each byte of 0x80 and above
// is held in the tree as a private-use character of its own (U+F780 to U+F7FF), so GBK text
// passes through unchanged whether or not it is valid GBK, and no code-page conversion is
// paid per node. A character reference stays the character it names, told apart from the
// raw bytes around it: it is read as its GBK bytes and written back as a reference. Markup is
// ASCII, and no GBK trail byte (0x40 and above) can be taken for "<", "&" or a quote.
constexpr const char* kByteEncoding = "X-MORVANE-GBK-BYTES";
constexpr unsigned kByteBase = 0xF700; // + the byte

char kBytePage; // marks such documents through xmlDoc::_private

bool IsBytePage(const xmlDoc* doc) { return doc && doc->_private == &kBytePage; }

// The byte a private-use character at u[i] stands for; false for any other character.
bool HeldByte(std::string_view u, size_t i, unsigned char& b) {
    if (i + 2 >= u.size() || static_cast<unsigned char>(u[i]) != 0xEF)
        return false;
    auto c1 = static_cast<unsigned char>(u[i + 1]);
    auto c2 = static_cast<unsigned char>(u[i + 2]);
    if ((c1 != 0x9E && c1 != 0x9F) || (c2 & 0xC0) != 0x80)
        return false;
    unsigned cp = 0xF000u | ((c1 & 0x3Fu) << 6) | (c2 & 0x3Fu);
    b = static_cast<unsigned char>(cp - kByteBase);
    return true;
}

void AppendHeldByte(std::string& out, unsigned char b) {
    unsigned cp = kByteBase + b;
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

size_t Utf8Length(unsigned char lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1; }

std::string BytesFromTree(std::string_view u) {
    std::string out;
    out.reserve(u.size());
    size_t i = 0;
    while (i < u.size()) {
        unsigned char b = 0;
        if (static_cast<unsigned char>(u[i]) < 0x80) {
            out.push_back(u[i++]);
        } else if (HeldByte(u, i, b)) {
            out.push_back(static_cast<char>(b));
            i += 3;
        } else {
            // Characters given by reference: converted as one run.
            size_t j = i;
            while (j < u.size() && static_cast<unsigned char>(u[j]) >= 0x80 && !HeldByte(u, j, b))
                j += Utf8Length(static_cast<unsigned char>(u[j]));
            j = std::min(j, u.size());
            out += Utf8ToGbk(u.substr(i, j - i));
            i = j;
        }
    }
    return out;
}

std::string TreeFromBytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80)
            out.push_back(ch);
        else
            AppendHeldByte(out, c);
    }
    return out;
}

// libxml2 encoding handler of byte pages: bytes to the tree's UTF-8.
int ByteInput(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
    int o = 0, i = 0;
    for (; i < *inlen; ++i) {
        unsigned char c = in[i];
        if (c < 0x80) {
            if (o + 1 > *outlen)
                break;
            out[o++] = c;
        } else {
            if (o + 3 > *outlen)
                break;
            std::string held;
            AppendHeldByte(held, c);
            std::memcpy(out + o, held.data(), 3);
            o += 3;
        }
    }
    *inlen = i;
    *outlen = o;
    return o;
}

// And back. Any other character came from a reference: -2 has the serializer write it as
// a character reference again.
int ByteOutput(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
    if (!in) {
        *outlen = 0;
        *inlen = 0;
        return 0;
    }
    const std::string_view u(reinterpret_cast<const char*>(in), static_cast<size_t>(*inlen));
    int o = 0;
    size_t i = 0;
    int ret = 0;
    while (i < u.size()) {
        if (o >= *outlen) {
            ret = -1;
            break;
        }
        auto c = static_cast<unsigned char>(u[i]);
        unsigned char b = 0;
        if (c < 0x80) {
            out[o++] = c;
            ++i;
        } else if (HeldByte(u, i, b)) {
            out[o++] = b;
            i += 3;
        } else if (i + Utf8Length(c) > u.size()) {
            break; // the rest of this character comes with the next call
        } else {
            ret = -2;
            break;
        }
    }
    *inlen = static_cast<int>(i);
    *outlen = o;
    return ret < 0 ? ret : o;
}

std::string FromXml(const xmlNode* n, const xmlChar* s) {
    if (!s)
        return std::string();
    std::string_view v(reinterpret_cast<const char*>(s));
    return IsBytePage(n->doc) ? BytesFromTree(v) : Utf8ToGbk(v);
}

std::string ToXml(const xmlNode* n, std::string_view gbk) {
    return IsBytePage(n->doc) ? TreeFromBytes(gbk) : GbkToUtf8(gbk);
}

void InitLibxml() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // Files declared gb2312 routinely hold GBK-only characters.
        xmlAddEncodingAlias("GBK", "GB2312");
        xmlNewCharEncodingHandler(kByteEncoding, ByteInput, ByteOutput);
    });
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
    // "<?xml-stylesheet" and the like are processing instructions, not the declaration:
    // taking a name from them would write a declaration the file never had.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    if (bytes.rfind("<?xml", 0) != 0 || bytes.size() < 6 || !blank(bytes[5]))
        return std::string();
    size_t end = bytes.find("?>");
    std::string_view decl = bytes.substr(0, end);
    size_t p = decl.find("encoding");
    if (p == std::string_view::npos)
        return std::string();
    p += 8;
    while (p < decl.size() && blank(decl[p]))
        ++p;
    if (p >= decl.size() || decl[p] != '=')
        return std::string();
    ++p;
    while (p < decl.size() && blank(decl[p]))
        ++p;
    if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\''))
        return std::string();
    size_t q = decl.find(decl[p], p + 1);
    if (q == std::string_view::npos)
        return std::string();
    return std::string(decl.substr(p + 1, q - p - 1));
}

bool IsIconvEncoding(const std::string& enc) {
    if (enc.empty())
        return true;
    iconv_t cd = iconv_open(enc.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(cd);
    return true;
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

// The document of the bytes as Load reads a file, or null with the failure in error (its
// Url already set).
xmlDocPtr ParseText(const std::string& bytes, const std::filesystem::path& file, XmlParseError& error) {
    error.Url = PathText(file);
    const std::string encoding = DeclaredEncoding(bytes);
    const bool bytePage = IsGbkFamily(encoding);
    // A name iconv does not know, libxml2 hands to ICU, whose loose matching finds a
    // converter for misspellings ("gb231-2") and HZ, and whose output drops text on save.
    if (!bytePage && !IsIconvEncoding(encoding)) {
        error.Reason = "Unsupported encoding " + encoding;
        error.ErrorCode = XML_ERR_UNSUPPORTED_ENCODING;
        error.Line = 1;
        error.FilePos = static_cast<long>(bytes.find(encoding));
        error.LinePos = static_cast<int>(error.FilePos) + 1;
        error.SrcText = LineOf(bytes, 1);
        return nullptr;
    }
    ErrorCapture cap;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        error.Reason = "out of memory";
        return nullptr;
    }
    xmlSetStructuredErrorFunc(&cap, OnStructuredError);
    // Without XML_PARSE_IGNORE_ENC the parser would switch to the declared encoding on
    // reading the declaration and decode the rest of the file as GBK after all.
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), file.c_str(),
                                      bytePage ? kByteEncoding : nullptr,
                                      XML_PARSE_NOBLANKS | XML_PARSE_COMPACT | XML_PARSE_NONET |
                                          XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                          (bytePage ? XML_PARSE_IGNORE_ENC : 0));
    bool ok = doc && ctxt->wellFormed;
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    xmlFreeParserCtxt(ctxt);
    if (!ok) {
        if (doc)
            xmlFreeDoc(doc);
        const std::string url = error.Url;
        error = cap.rec;
        error.Url = url;
        if (!cap.seen) {
            error.Reason = Gbk("文档无法载入");
            error.ErrorCode = -1;
        }
        error.SrcText = LineOf(bytes, error.Line);
        return nullptr;
    }
    if (!xmlDocGetRootElement(doc)) {
        xmlFreeDoc(doc);
        error.Reason = Gbk("文档没有根元素");
        error.ErrorCode = -1;
        return nullptr;
    }
    if (bytePage)
        doc->_private = &kBytePage;
    return doc;
}

// Errors of the output conversion, which libxml2 would otherwise print and pass over.
void OnSaveError(void* user, xmlErrorPtr err) {
    if (err && err->level >= XML_ERR_ERROR)
        *static_cast<bool*>(user) = true;
}

// The document in its declared encoding ("" : UTF-8, written without a name), with the
// declaration it was read with. convertFailed tells that libxml2 reported a character
// it could not convert.
std::string SerializeDoc(xmlDocPtr doc, const std::string& encoding, bool indent, bool& convertFailed) {
    const char* enc = IsBytePage(doc) ? kByteEncoding : encoding.empty() ? "UTF-8" : encoding.c_str();
    const char* oldIndent = xmlTreeIndentString;
    xmlTreeIndentString = "\t";
    xmlChar* buf = nullptr;
    int size = 0;
    convertFailed = false;
    xmlSetStructuredErrorFunc(&convertFailed, OnSaveError);
    xmlDocDumpFormatMemoryEnc(doc, &buf, &size, enc, indent ? 1 : 0);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    xmlTreeIndentString = oldIndent;
    if (!buf)
        throw EXMLError(Gbk("无法按文档声明的编码写出: ") + enc);
    std::string out(reinterpret_cast<const char*>(buf), static_cast<size_t>(size));
    xmlFree(buf);
    // The declaration is written as it was read: the same encoding name, or none.
    size_t declEnd = out.find("?>");
    if (out.rfind("<?xml", 0) == 0 && declEnd != std::string::npos) {
        std::string decl = "<?xml version=\"1.0\"";
        if (!encoding.empty())
            decl += " encoding=\"" + encoding + "\"";
        out.replace(0, declEnd, decl);
    }
    return out;
}

std::string_view Str(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

bool IsBlank(std::string_view text) {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    return true;
}

// One step of the walk that compares two trees: a node other than text, or the text of
// consecutive text nodes, which a save writes as one (an element removed from between
// them joins them). Blank text between elements is left out: whether it is kept depends
// on the layout the file was written with.
struct TreeItem {
    const xmlNode* node = nullptr; // null: text
    std::string text;
};

std::vector<TreeItem> TreeItems(const xmlNode* first) {
    std::vector<TreeItem> out;
    std::string run;
    bool inRun = false;
    auto endRun = [&] {
        if (inRun && !IsBlank(run))
            out.push_back({nullptr, run});
        run.clear();
        inRun = false;
    };
    for (const xmlNode* n = first; n; n = n->next) {
        if (n->type == XML_TEXT_NODE) {
            run += Str(n->content);
            inRun = true;
        } else {
            endRun();
            out.push_back({n, std::string()});
        }
    }
    endRun();
    return out;
}

std::string AttributeValue(const xmlAttr* a) {
    xmlChar* v = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(a));
    std::string s(Str(v));
    xmlFree(v);
    return s;
}

bool SameNodes(const xmlNode* a, const xmlNode* b);

bool SameChildren(const xmlNode* a, const xmlNode* b) {
    const std::vector<TreeItem> x = TreeItems(a);
    const std::vector<TreeItem> y = TreeItems(b);
    if (x.size() != y.size())
        return false;
    for (size_t i = 0; i < x.size(); ++i) {
        if ((x[i].node == nullptr) != (y[i].node == nullptr))
            return false;
        if (x[i].node ? !SameNodes(x[i].node, y[i].node) : x[i].text != y[i].text)
            return false;
    }
    return true;
}

bool SameNodes(const xmlNode* a, const xmlNode* b) {
    if (a->type != b->type || Str(a->name) != Str(b->name))
        return false;
    switch (a->type) {
    case XML_ELEMENT_NODE: {
        if ((a->ns == nullptr) != (b->ns == nullptr) || (a->ns && Str(a->ns->prefix) != Str(b->ns->prefix)))
            return false;
        const xmlAttr* x = a->properties;
        const xmlAttr* y = b->properties;
        for (; x && y; x = x->next, y = y->next)
            if (Str(x->name) != Str(y->name) || AttributeValue(x) != AttributeValue(y))
                return false;
        return !x && !y && SameChildren(a->children, b->children);
    }
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        return Str(a->content) == Str(b->content);
    case XML_ENTITY_DECL:
        return Str(reinterpret_cast<const xmlEntity*>(a)->content) ==
               Str(reinterpret_cast<const xmlEntity*>(b)->content);
    case XML_ENTITY_REF_NODE:
        return true; // its name was compared; its text is the declaration's
    default:
        return SameChildren(a->children, b->children);
    }
}

// Whether text, read as Load reads a file, gives the same tree as doc.
bool ReadsBackAs(const std::string& text, const xmlDoc* doc) {
    XmlParseError ignored;
    xmlDocPtr again = ParseText(text, "-", ignored);
    if (!again)
        return false;
    const bool same = SameChildren(doc->children, again->children);
    xmlFreeDoc(again);
    return same;
}

// Whether a document declared in this encoding can hold what the program writes into its
// files: Chinese text and the markup characters of the expressions and templates, written
// as characters or as references. Known per encoding after the first check.
bool CarriesProgramText(const std::string& encoding) {
    if (encoding.empty() || IsGbkFamily(encoding))
        return true;
    static std::mutex mutex;
    static std::vector<std::pair<std::string, bool>> known;
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [name, carries] : known)
        if (name == encoding)
            return carries;
    bool carries = false;
    if (xmlDocPtr doc = xmlNewDoc(X("1.0"))) {
        const std::string sample = "\xE4\xB8\xAD\xE6\x96\x87\xE5\x85\xB3\xE9\x94\xAE\xE5\xAD\x97" // 中文关键字
                                   " {$KEYWORD}&amp;pn=#|~[\\]^`@$";
        xmlNodePtr root = xmlNewDocNode(doc, nullptr, X("r"), nullptr);
        xmlDocSetRootElement(doc, root);
        xmlSetProp(root, X("Target"), X(sample));
        xmlNodeAddContent(root, X(sample));
        try {
            bool convertFailed = false;
            const std::string text = SerializeDoc(doc, encoding, false, convertFailed);
            carries = !convertFailed && ReadsBackAs(text, doc);
        } catch (const EMorvane&) {
            carries = false;
        }
        xmlFreeDoc(doc);
    }
    known.emplace_back(encoding, carries);
    return carries;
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

std::string TrimXmlBlanks(std::string_view text) {
    const char* blanks = " \t\r\n";
    size_t b = text.find_first_not_of(blanks);
    if (b == std::string_view::npos)
        return std::string();
    return std::string(text.substr(b, text.find_last_not_of(blanks) - b + 1));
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

namespace {

const xmlAttr* FindKeyAttribute(const xmlNode* n, std::string_view name) {
    const xmlAttr* loose = nullptr;
    for (const xmlAttr* a = n->properties; a; a = a->next) {
        if (a->ns)
            continue;
        const std::string_view have = Str(a->name);
        if (have == name)
            return a;
        if (!loose && SameTextAscii(have, name))
            loose = a;
    }
    return loose;
}

} // namespace

bool XmlNode::KeyAttribute(std::string_view name, std::string& value) const {
    if (!IsElement())
        return false;
    const xmlAttr* a = FindKeyAttribute(m_node, name);
    if (!a)
        return false;
    value = FromXml(m_node, X(AttributeValue(a)));
    return true;
}

void XmlNode::SetKeyAttribute(std::string_view name, std::string_view gbkValue) {
    if (!IsElement())
        return;
    const xmlAttr* a = FindKeyAttribute(m_node, name);
    SetAttribute(a ? Str(a->name) : name, gbkValue);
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
    m_encodingWarning.clear();
    std::string bytes;
    try {
        bytes = ReadFileBytes(file);
    } catch (const EInOutError& e) {
        m_error.Url = PathText(file);
        // A FIFO or directory in the file's place is named as such; no system text says it.
        m_error.Reason = dynamic_cast<const ENotRegularFile*>(&e) ? std::string(e.what())
                                                                 : Gbk("无法打开文件: ") + Gbk(std::strerror(e.Code()));
        m_error.ErrorCode = e.Code();
        return false;
    }
    m_doc = ParseText(bytes, file, m_error);
    if (!m_doc)
        return false;
    m_encoding = DeclaredEncoding(bytes);
    if (!CarriesProgramText(m_encoding))
        m_encodingWarning = Gbk("文件“") + PathText(file) + Gbk("”声明的编码") + m_encoding +
                            Gbk("不能保存中文，对它的修改将无法保存；请把声明中的编码改为GB2312或UTF-8");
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
    bool convertFailed = false;
    return SerializeDoc(m_doc, m_encoding, indent, convertFailed);
}

void XmlDocument::Save(const std::filesystem::path& file, bool indent) const {
    if (!m_doc)
        throw EInOutError(Gbk("文件“") + PathText(file) + Gbk("”没有保存：没有载入的文档"), EINVAL);
    bool convertFailed = false;
    const std::string text = SerializeDoc(m_doc, m_encoding, indent, convertFailed);
    // The old file is replaced only by one that reads back as this document: an encoding
    // that cannot carry a text would otherwise drop it, and with it whatever follows.
    if (convertFailed || !ReadsBackAs(text, m_doc))
        throw EInOutError(Gbk("文件“") + PathText(file) + Gbk("”没有保存：它声明的编码") +
                              (m_encoding.empty() ? std::string("UTF-8") : m_encoding) +
                              Gbk("不能保存其中的文字，文件保持原样；请把声明中的编码改为GB2312或UTF-8"),
                          EILSEQ);
    AtomicSave(file, text);
}

bool XmlComponentAvailable() {
    // The library must be of the major release the program was built against.
    int runtime = 0;
    std::sscanf(xmlParserVersion, "%d", &runtime);
    return runtime / 10000 == LIBXML_VERSION / 10000 && runtime >= 20900;
}

} // namespace morvane
