#include "regex/regexpr.h"

#include "errors.h"

#include <re2/re2.h>

namespace morvane {
namespace {

RE2::Options DialectOptions() {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_dot_nl(true);
    o.set_case_sensitive(true);
    o.set_longest_match(false);
    o.set_log_errors(false);
    return o;
}

// RE2 quotes the offending part of the expression either as written or, for some
// errors, in the UTF-8 form of its Latin-1 reading; the second is turned back into the
// bytes the user wrote, so the message is GBK text like every other one.
std::string Latin1FromUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if ((c == 0xC2 || c == 0xC3) && i + 1 < s.size() &&
            (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
            out.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F)));
            ++i;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string CompileMessage(const RE2& re, std::string_view expr) {
    const std::string& text = re.error();
    const std::string& arg = re.error_arg();
    if (arg.empty() || !std::string_view(text).ends_with(arg) || expr.find(arg) != std::string_view::npos)
        return text;
    std::string bytes = Latin1FromUtf8(arg);
    if (expr.find(bytes) == std::string_view::npos)
        return text;
    return text.substr(0, text.size() - arg.size()) + bytes;
}

} // namespace

RegExpr::RegExpr() : m_error("empty regular expression") {}

RegExpr::RegExpr(std::string_view expr) { SetExpression(expr); }

RegExpr::~RegExpr() = default;
RegExpr::RegExpr(RegExpr&&) noexcept = default;
RegExpr& RegExpr::operator=(RegExpr&&) noexcept = default;

void RegExpr::SetExpression(std::string_view expr) {
    m_expr.assign(expr);
    m_re.reset();
    m_subject.clear();
    m_pos = npos;
    m_len = 0;
    // RE2 accepts the empty expression, but an engine without one is misconfigured.
    if (m_expr.empty()) {
        m_error = "empty regular expression";
        throw ERegExprError(m_error);
    }
    auto re = std::make_unique<RE2>(re2::StringPiece(m_expr.data(), m_expr.size()), DialectOptions());
    if (!re->ok()) {
        m_error = CompileMessage(*re, m_expr);
        throw ERegExprError(m_error);
    }
    m_error.clear();
    m_re = std::move(re);
}

void RegExpr::RequireCompiled() const {
    if (!m_re)
        throw ERegExprError(m_error);
}

bool RegExpr::Exec(std::string_view subject) {
    RequireCompiled();
    m_subject.assign(subject);
    return Search(0);
}

bool RegExpr::ExecNext() {
    if (m_pos == npos)
        return false;
    size_t from = m_pos + (m_len == 0 ? 1 : m_len);
    if (from > m_subject.size()) {
        m_pos = npos;
        m_len = 0;
        return false;
    }
    return Search(from);
}

bool RegExpr::Search(size_t from) {
    // The whole subject with a start offset, never a substring: "^" must not match at
    // the offset, and the character before it still counts for "\b".
    re2::StringPiece text(m_subject.data(), m_subject.size());
    re2::StringPiece hit;
    if (!m_re->Match(text, from, text.size(), RE2::UNANCHORED, &hit, 1)) {
        m_pos = npos;
        m_len = 0;
        return false;
    }
    m_pos = static_cast<size_t>(hit.data() - m_subject.data());
    m_len = hit.size();
    return true;
}

std::string RegExpr::Match(int i) const {
    if (i != 0 || m_pos == npos)
        return std::string();
    return m_subject.substr(m_pos, m_len);
}

} // namespace morvane
