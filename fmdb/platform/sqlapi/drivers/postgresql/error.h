// Translation of PostgreSQL's errors into SAException: the SQLSTATE packed into the native code,
// the server's primary message, and the statement offset where the server located the error.
//
// Native code: the five SQLSTATE characters packed six bits each, as the server packs them
// internally (sqlstateCode("42P01")); sqlstateText turns a code back into the five characters.
// Errors of the connection itself (no server answer) have native code 0 and libpq's message.
// Error texts never hold parameter values: the server's DETAIL and context are left out, a data
// error (class 22) has the value its message shows replaced wherever it stands (the quoted part
// by "...", bytes in hexadecimal by 0x..), and an integrity error (class 23) loses the quoted
// value its message may end with.
#pragma once

#include <libpq-fe.h>

#include <string>
#include <vector>

namespace sqlapi::postgresql {

// Where the statement text sent to the server differs in length from the caller's text (the
// placeholders), sent offset -> caller's offset; empty when the texts are the same.
struct PositionMap {
    std::vector<std::pair<int, int>> m_vecMarks;  // (sent offset, caller's offset), ascending
    int toCaller(int sent) const;
};

int sqlstateCode(const char* sqlstate);
std::string sqlstateText(int code);

// Throws SAException (SA_DBMS_API_Error) for a failed result; conn is used when the result is
// null (the link failed). positions maps the server's statement position, may be null.
[[noreturn]] void throwResultError(PGconn* conn, const PGresult* result,
                                   const PositionMap* positions = nullptr);
// Throws SAException (SA_DBMS_API_Error, SQLSTATE 25P02) for a call in a transaction that an
// error has aborted: the server has rolled its work back and refuses all but the rollback.
[[noreturn]] void throwAbortedTransaction();
// Throws SAException (SA_DBMS_API_Error, native 0) with libpq's message for conn, and detail
// after it when not empty.
[[noreturn]] void throwConnectionError(PGconn* conn, const char* what,
                                       const std::string& detail = std::string());

}  // namespace sqlapi::postgresql
