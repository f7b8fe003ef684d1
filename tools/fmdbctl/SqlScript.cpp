// Cutting an SQL text into statements.
#include "SqlScript.h"

#include <cctype>

namespace fmdbctl {
namespace {

// The dollar-quote tag that starts at text[i] ("$$" or "$tag$"), or empty when none does.
std::string dollarTag(const std::string& text, std::size_t i) {
    // The caller guarantees that i is inside the text.
    if (text[i] != '$')
        return std::string();
    std::size_t j = i + 1;
    while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_'))
        ++j;
    // "$$" ends with j at i + 1 and has no name to test. A name may not begin with a digit, so the
    // "$1" of a numbered parameter does not open a quote.
    if (j < text.size() && text[j] == '$' &&
        (j == i + 1 || !std::isdigit(static_cast<unsigned char>(text[i + 1]))))
        return text.substr(i, j - i + 1);
    return std::string();
}

}  // namespace

// Walks the text token by token: each turn finds the end of the token at i, appends it to the
// current statement and jumps past it. Quoted texts and comments are swallowed whole, so a
// semicolon within them does not reach the test that ends a statement.
std::vector<ScriptStatement> splitStatements(const std::string& text) {
    std::vector<ScriptStatement> statements;
    ScriptStatement current;
    bool hasCode = false;  // the current statement holds more than blanks and comments
    long line = 1;
    auto finish = [&]() {
        if (hasCode)
            statements.push_back(current);
        // The reset also happens when nothing was stored, so a comment followed by a lone
        // semicolon does not leak into the next statement.
        current = ScriptStatement();
        hasCode = false;
    };
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        std::size_t end = i + 1;  // one past the token starting at i
        bool code = !std::isspace(static_cast<unsigned char>(c));
        if (c == ';') {
            finish();
            ++i;
            continue;
        }
        if (c == '\'' || c == '"') {
            // A doubled quote stays inside the text.
            while (end < text.size()) {
                // In 'it''s' the doubled quote is skipped as a pair and the last one closes. A
                // quote that is not closed runs to the end of the text.
                if (text[end] == c && (end + 1 >= text.size() || text[end + 1] != c)) {
                    ++end;
                    break;
                }
                end += text[end] == c ? 2 : 1;
            }
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            const std::size_t newline = text.find('\n', i);
            // The line break is left for the next turn, where it is kept as a blank and counted.
            end = newline == std::string::npos ? text.size() : newline;
            code = false;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const std::size_t close = text.find("*/", i + 2);
            end = close == std::string::npos ? text.size() : close + 2;
            code = false;
        } else if (const std::string tag = dollarTag(text, i); !tag.empty()) {
            const std::size_t close = text.find(tag, i + tag.size());
            // Only the same tag closes the text: "$a$ ... $$ ... $a$" is one token.
            end = close == std::string::npos ? text.size() : close + tag.size();
        }
        if (code && !hasCode) {
            // The statement's line is that of its first real token; comments ahead of it stay in
            // the text but do not set the line.
            hasCode = true;
            current.m_lLine = line;
        }
        // Counted after m_lLine was taken, and over the whole token, so line breaks inside quotes
        // and comments keep later line numbers right.
        for (std::size_t k = i; k < end; ++k)
            line += text[k] == '\n' ? 1 : 0;
        current.m_strText.append(text, i, end - i);
        i = end;
    }
    // The last statement may lack a semicolon.
    finish();
    for (ScriptStatement& statement : statements) {
        std::string& s = statement.m_strText;
        const std::size_t first = s.find_first_not_of(" \t\r\n");
        s.erase(0, first);
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
            s.pop_back();
    }
    return statements;
}

}  // namespace fmdbctl
