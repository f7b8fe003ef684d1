// Translation of SQLite's errors into SAException: the extended result code as native code,
// the engine's message, and the statement offset where SQLite located the error.
#pragma once

#include <sqlite3.h>

namespace sqlapi::sqlite {

// Throws SAException (SA_DBMS_API_Error) for the failed call that returned rc on db.
[[noreturn]] void throwEngineError(sqlite3* db, int rc);

// Throws when rc is not SQLITE_OK (nor SQLITE_ROW or SQLITE_DONE).
inline void check(sqlite3* db, int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        throwEngineError(db, rc);
}

}  // namespace sqlapi::sqlite
