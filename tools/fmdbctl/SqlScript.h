// SqlScript: an SQL text cut into its statements at the semicolons that end them, for
// fmdbctl sql -f.
#pragma once

#include <string>
#include <vector>

namespace fmdbctl {

struct ScriptStatement {
    std::string m_strText;  // without its closing semicolon
    long m_lLine = 0;       // the line it begins on, from 1
};

// The statements of text in order. A semicolon ends a statement unless it is inside a quoted
// text ('...', "..."), a comment (-- to the end of the line, /* ... */) or a dollar-quoted text
// ($$...$$, $tag$...$tag$). Statements holding only blanks and comments are left out. A body
// that holds semicolons of its own outside such quotes (a SQLite trigger's BEGIN ... END) is cut
// at them: send such a statement alone, as fmdbctl sql "STATEMENT".
std::vector<ScriptStatement> splitStatements(const std::string& text);

}  // namespace fmdbctl
