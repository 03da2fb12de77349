#pragma once
// XML documents on libxml2: load with the details of the first parse error, the node
// operations the data files need, and save in the encoding the file declared.
// Texts cross this interface in the program's code page (GBK); the tree holds UTF-8.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct _xmlNode;
struct _xmlDoc;

namespace morvane {

struct XmlParseError {
    std::string Url;        // the document's path
    std::string Reason;     // the parser's description
    int32_t ErrorCode = 0;
    int Line = 0;           // 1-based
    int LinePos = 0;        // character in the line
    long FilePos = 0;       // byte position in the file, 0-based
    std::string SrcText;    // the offending line as read from the file
};

// The text shown for an XML load failure: the parse record and the exception's message.
std::string FormatXmlError(const XmlParseError& e, std::string_view message);

// The text without the XML white space (blank, tab, CR, LF) around it.
std::string TrimXmlBlanks(std::string_view text);

class XmlNode {
public:
    XmlNode() = default;
    explicit XmlNode(_xmlNode* n) : m_node(n) {}

    explicit operator bool() const { return m_node != nullptr; }
    bool IsElement() const;
    _xmlNode* Raw() const { return m_node; }
    bool operator==(const XmlNode& o) const { return m_node == o.m_node; }

    std::string Name() const;
    XmlNode NextSibling() const;
    // Text content of the node and everything below it.
    std::string Text() const;
    // Text() without the blanks and line breaks around it: for fields of one line that
    // hand-formatted files spread over several.
    std::string TrimmedText() const { return TrimXmlBlanks(Text()); }
    void SetText(std::string_view gbk);

    // All child nodes in document order (elements, comments, processing instructions, text).
    std::vector<XmlNode> Children() const;
    std::vector<XmlNode> ChildElements() const;
    // First child element of that name, or a null node.
    XmlNode FirstChild(std::string_view name) const;

    // The value of the first attribute in document order; false when there is none.
    bool FirstAttribute(std::string& value) const;
    // The value of the named attribute; false when it is absent.
    bool Attribute(std::string_view name, std::string& value) const;
    void SetAttribute(std::string_view name, std::string_view gbkValue);
    // The same for the attributes by which the data files find their elements: the name
    // is matched with the ASCII letters' case ignored, an exact match before the others.
    bool KeyAttribute(std::string_view name, std::string& value) const;
    // Sets the attribute KeyAttribute finds, under the name it has, or adds one named so.
    void SetKeyAttribute(std::string_view name, std::string_view gbkValue);

    void AppendChild(XmlNode child);
    // Inserts child before ref; a null ref appends.
    void InsertBefore(XmlNode child, XmlNode ref);
    // Unlinks and frees child.
    void RemoveChild(XmlNode child);

private:
    _xmlNode* m_node = nullptr;
};

class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Loads the file, dropping blanks between elements. Raises nothing: false on failure,
    // with ParseError() describing it. A failed load leaves no document.
    bool Load(const std::filesystem::path& file);
    const XmlParseError& ParseError() const { return m_error; }
    // After a load: "" when the declared encoding can hold the program's text (as
    // characters or as references), else the message saying that the file's encoding
    // cannot hold Chinese and so no change to it can be saved. The file loads either way.
    const std::string& EncodingWarning() const { return m_encodingWarning; }
    bool IsLoaded() const { return m_doc != nullptr; }

    XmlNode DocumentElement() const;
    XmlNode CreateElement(std::string_view name);

    // Writes the document with the declaration it was read with (its encoding kept),
    // through an atomic save. indent lays elements out on lines, one tab per level.
    // The text is read back first as Load would read it: when it does not give the same
    // document (the declared encoding cannot carry a text), nothing is written and
    // EInOutError names the file and the encoding. EInOutError too when the file cannot
    // be written; either way the old file is left as it was.
    void Save(const std::filesystem::path& file, bool indent) const;
    // The text Save would write, unchecked.
    std::string Serialize(bool indent) const;

    void Close();

private:
    _xmlDoc* m_doc = nullptr;
    std::string m_encoding; // as the declaration named it, "" without one
    std::string m_encodingWarning;
    XmlParseError m_error;
};

// The run-time XML library is compatible with the one the program was built against.
bool XmlComponentAvailable();

} // namespace morvane
