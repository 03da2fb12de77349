#pragma once
// The expression dialect of every engine expression and name rule, over RE2.
// Each byte of the subject is one character (Chinese text is GBK), so a quantifier
// after a double-byte character repeats only its second byte. Letter case counts,
// "." matches line breaks, "^" and "$" match only at the ends of the whole text,
// quantifiers are greedy and the leftmost match wins.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace morvane {

class RegExpr {
public:
    static constexpr size_t npos = std::string::npos;

    RegExpr();
    // Compiles at once: an empty or malformed expression raises ERegExprError.
    explicit RegExpr(std::string_view expr);
    ~RegExpr();
    RegExpr(RegExpr&&) noexcept;
    RegExpr& operator=(RegExpr&&) noexcept;

    // Compiles the expression and forgets the current match. An empty or malformed
    // expression raises ERegExprError with the engine's message, and so does every
    // Exec until a valid expression is set.
    void SetExpression(std::string_view expr);
    const std::string& Expression() const { return m_expr; }

    // Searches the subject (kept as a copy) from its start for the leftmost match.
    bool Exec(std::string_view subject);
    // The next match after the current one: from its end, or one character further
    // when it was empty. False at the end of the subject or without a current match.
    bool ExecNext();

    // The whole text of the current match; only group 0 is kept, other groups give "".
    std::string Match(int i = 0) const;
    // Offset of the current match in the subject, counted from 0; npos without a match.
    size_t MatchPos() const { return m_pos; }
    size_t MatchLen() const { return m_len; }

private:
    bool Search(size_t from);
    void RequireCompiled() const;

    std::string m_expr;
    std::string m_error;
    std::unique_ptr<re2::RE2> m_re;
    std::string m_subject;
    size_t m_pos = npos;
    size_t m_len = 0;
};

} // namespace morvane
