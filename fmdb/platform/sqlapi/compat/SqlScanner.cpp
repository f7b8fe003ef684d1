// SqlScanner: recognising the pieces of the server-dialect statements in a text.
#include "fmdb/platform/sqlapi/compat/SqlScanner.h"

#include <cctype>

namespace sqlapi::compat {

namespace {

// Reads a statement text from left to right through m_nPos, which each successful read moves past
// what it took. A failed read leaves the cursor where it was, apart from blanks some readers skip
// first, so a caller can try another form at the same place. Quoted parts are passed over by one
// shared helper, so parentheses, semicolons and comment marks inside them do not count. The
// scanner holds only a view, so the text must outlive it and the views it hands out.
bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Bytes above 127 belong to names in UTF-8, as the engines take them.
bool isNameChar(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    // '.' and '@' are left out on purpose: plainName() treats the dot as a separator, and
    // keyword() tests for '@' itself.
    return std::isalnum(u) != 0 || c == '_' || c == '$' || c == '#' || u >= 0x80;
}

// The closing character of a quote opened by c, or 0 when c opens none.
char closingQuote(char c) {
    switch (c) {
        case '\'':
        case '"':
        case '`':
            return c;
        case '[':
            return ']';
        default:
            return 0;
    }
}

// From the opening quote at pos: the position after its closing quote, or npos when it is not
// closed. A doubled closing quote stands for itself (not for brackets).
std::size_t skipQuoted(std::string_view text, std::size_t pos) {
    // pos must stand on an opening quote. In 'it''s' from position 0, the quotes at 3 and 4 are
    // passed as a pair, the one at 6 closes, and the result is 7.
    const char close = closingQuote(text[pos]);
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
        if (text[i] != close)
            continue;
        if (close != ']' && i + 1 < text.size() && text[i + 1] == close) {
            ++i;
            continue;
        }
        return i + 1;
    }
    return std::string_view::npos;
}

}  // namespace

void SqlScanner::skipBlanks() {
    while (m_nPos < m_text.size() && isBlank(m_text[m_nPos]))
        ++m_nPos;
}

bool SqlScanner::keyword(std::string_view word) {
    // Works on a copy of the position, so a mismatch leaves even the blanks unread.
    std::size_t pos = m_nPos;
    while (pos < m_text.size() && isBlank(m_text[pos]))
        ++pos;
    // pos never exceeds the size, so the subtraction cannot wrap around.
    if (m_text.size() - pos < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(m_text[pos + i])) !=
            std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    }
    pos += word.size();
    // The word must end here: "exists(" matches exists, but "exists_a" and "exists@a" do not.
    if (pos < m_text.size() && (isNameChar(m_text[pos]) || m_text[pos] == '@'))
        return false;
    m_nPos = pos;
    return true;
}

bool SqlScanner::consume(char c) {
    // The blanks stay skipped even when c is not found; the other readers pass over leading blanks
    // anyway.
    skipBlanks();
    if (m_nPos >= m_text.size() || m_text[m_nPos] != c)
        return false;
    ++m_nPos;
    return true;
}

bool SqlScanner::plainName(std::string& owner, std::string& name, bool allowQualifier) {
    skipBlanks();
    // Advances only the position it is given; m_nPos moves once the whole name has been accepted.
    auto word = [this](std::size_t& pos) {
        const std::size_t start = pos;
        while (pos < m_text.size() && isNameChar(m_text[pos]))
            ++pos;
        return m_text.substr(start, pos - start);
    };
    std::size_t pos = m_nPos;
    std::string_view first = word(pos);
    if (first.empty())
        return false;
    owner.clear();
    // For "a..X" after steps over both dots, second becomes X and a goes to owner. Only one
    // qualifier is taken: "a.b.c" yields owner a and name b and leaves ".c" unread, which
    // atStatementEnd() then reports as more text. Blanks around the dot are not accepted as part
    // of the name.
    if (allowQualifier && pos < m_text.size() && m_text[pos] == '.') {
        std::size_t after = pos + 1;
        if (after < m_text.size() && m_text[after] == '.')
            ++after;
        std::string_view second = word(after);
        if (second.empty())
            return false;
        owner = std::string(first);
        first = second;
        pos = after;
    }
    name = std::string(first);
    m_nPos = pos;
    return true;
}

bool SqlScanner::quotedText(std::string& value) {
    skipBlanks();
    if (m_nPos >= m_text.size() || m_text[m_nPos] != '\'')
        return false;
    const std::size_t end = skipQuoted(m_text, m_nPos);
    if (end == std::string_view::npos)
        return false;
    value.clear();
    // end is one past the closing quote, so i + 1 < end stops before that quote. Any quote met
    // inside is therefore the first of a pair: 'it''s' gives it's.
    for (std::size_t i = m_nPos + 1; i + 1 < end; ++i) {
        value += m_text[i];
        if (m_text[i] == '\'')
            ++i;  // the second quote of a doubled pair
    }
    m_nPos = end;
    return true;
}

bool SqlScanner::parenthesised(std::string_view& inner) {
    skipBlanks();
    if (m_nPos >= m_text.size() || m_text[m_nPos] != '(')
        return false;
    // The opening parenthesis at m_nPos brings depth to 1, and the one that returns it to 0 is its
    // match. For "((a) b)" depth runs 1, 2, 1, 0 and inner is "(a) b". m_nPos moves only then, so
    // an unclosed parenthesis or quote leaves it in place.
    int depth = 0;
    for (std::size_t i = m_nPos; i < m_text.size();) {
        const char c = m_text[i];
        if (closingQuote(c) != 0) {
            i = skipQuoted(m_text, i);
            if (i == std::string_view::npos)
                return false;
            continue;
        }
        if (c == '(')
            ++depth;
        if (c == ')' && --depth == 0) {
            inner = m_text.substr(m_nPos + 1, i - m_nPos - 1);
            m_nPos = i + 1;
            return true;
        }
        ++i;
    }
    return false;
}

bool SqlScanner::atStatementEnd() const {
    std::string_view tail = trimBlanks(rest());
    return tail.empty() || tail == ";";
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool isSingleStatement(std::string_view text, bool allowFinalSemicolon) {
    // Trimming first makes a final ';' the last character, which the test below relies on: "drop
    // view v; " passes when allowFinalSemicolon is set, "a; b" never does.
    text = trimBlanks(text);
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (closingQuote(c) != 0) {
            i = skipQuoted(text, i);
            if (i == std::string_view::npos)
                return false;
            continue;
        }
        // The '\0' stands in at the end of the text, so a last '-' or '/' is not taken for a
        // comment.
        const char following = i + 1 < text.size() ? text[i + 1] : '\0';
        if ((c == '-' && following == '-') || (c == '/' && following == '*'))
            return false;
        if (c == ';' && !(allowFinalSemicolon && i + 1 == text.size()))
            return false;
        ++i;
    }
    // An empty or blank text passes too, as it holds nothing to refuse.
    return true;
}

}  // namespace sqlapi::compat
