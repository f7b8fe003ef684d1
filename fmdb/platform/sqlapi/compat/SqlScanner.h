// SqlScanner: a cursor over a statement text for recognising the server-dialect statements:
// keywords without regard to case, plain names, quoted texts, parenthesised parts. Internal to
// compat/.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sqlapi::compat {

class SqlScanner {
public:
    explicit SqlScanner(std::string_view text) : m_text(text) {}

    void skipBlanks();
    // Consumes word (ASCII, without regard to case) after any blanks when it is not followed by a
    // character of a name; else consumes nothing and returns false.
    bool keyword(std::string_view word);
    // Consumes c after any blanks.
    bool consume(char c);
    // A plain name after any blanks: letters, digits, _ $ #, bytes above 127 (UTF-8) and, when
    // allowQualifier, one owner or
    // database qualifier ("a.X" or "a..X", qualifier into owner). Consumes nothing on failure.
    bool plainName(std::string& owner, std::string& name, bool allowQualifier);
    // A text in single quotes after any blanks, '' standing for one quote; value receives the
    // text between the quotes. Consumes nothing on failure.
    bool quotedText(std::string& value);
    // At '(' (after any blanks): consumes up to and including the matching ')', counting nested
    // parentheses outside quotes; inner receives the text between them. Consumes nothing when
    // the parenthesis is not closed.
    bool parenthesised(std::string_view& inner);
    // Whether only blanks and at most one ';' remain.
    bool atStatementEnd() const;
    // The text not yet consumed.
    std::string_view rest() const { return m_text.substr(m_nPos); }

private:
    std::string_view m_text;
    std::size_t m_nPos = 0;
};

// text without leading and trailing blanks.
std::string_view trimBlanks(std::string_view text);

// Whether text is one statement the compat layer may hand on: quotes ('', "", ``, []) closed, no
// comment ("--" or "/*") outside quotes, and no ';' outside quotes except, when
// allowFinalSemicolon, as the last character that is not a blank.
bool isSingleStatement(std::string_view text, bool allowFinalSemicolon);

}  // namespace sqlapi::compat
