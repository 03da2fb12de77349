#pragma once
// Every error core raises derives from EMorvane. Messages are GBK text, like
// all of the program's own strings; the GUI and the CLI convert them for display.
#include <stdexcept>
#include <string>
#include <string_view>

namespace morvane {

class EMorvane : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EXMLError : public EMorvane {
public:
    using EMorvane::EMorvane;
};

// Raised when "se.xml" or "site.xml" cannot be loaded through the main document;
// shown together with that document's parse record.
class EXMLLoadError : public EXMLError {
public:
    using EXMLError::EXMLError;
};

class EConvertError : public EMorvane {
public:
    using EMorvane::EMorvane;
};

class EInOutError : public EMorvane {
public:
    EInOutError(const std::string& msg, int code = 0) : EMorvane(msg), m_code(code) {}
    int Code() const { return m_code; }

private:
    int m_code;
};

class EHttpError : public EMorvane {
public:
    EHttpError(const std::string& msg, int status = 0) : EMorvane(msg), m_status(status) {}
    int Status() const { return m_status; }

private:
    int m_status;
};

class ERegExprError : public EMorvane {
public:
    using EMorvane::EMorvane;
};

class EListIndexError : public EMorvane {
public:
    using EMorvane::EMorvane;
};

} // namespace morvane

namespace morvane {

// The standard display of an error message: a full stop is added when the message is not
// empty and its last character is above "." in character order.
inline std::string WithFullStop(std::string_view msg) {
    std::string s(msg);
    if (!s.empty() && static_cast<unsigned char>(s.back()) > static_cast<unsigned char>('.'))
        s += '.';
    return s;
}

} // namespace morvane
