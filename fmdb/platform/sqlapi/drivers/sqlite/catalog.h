// The SQLite driver's catalog: the server-dialect catalog view sysobjects, table descriptions,
// table existence and the engine's version text.
//
// Names (driver.h): SQLite resolves a name in a statement without regard to ASCII case, quoted or
// not, and refuses two tables whose names differ only so; the look-ups here and the name column
// of sysobjects compare names the same way, so that at most one table answers to a name.
//
// Every function reads the main database of the given handle, which the caller owns and uses from
// one thread at a time. Failures throw SAException (engine errors as translated by error.h).
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "fmdb/platform/sqlapi/SAExport.h"
#include "fmdb/platform/sqlapi/drivers/driver.h"

namespace sqlapi::sqlite {

// Creates the TEMP view sysobjects(name, type) of this connection unless it has one: every table of
// the main database as 'U' and every view as 'V', SQLite's own sqlite_ objects left out, the name
// as stored and compared with = without regard to ASCII case (LIKE stays as the connection's
// case_sensitive_like has it). Being a view over sqlite_master, it follows tables created and
// dropped later. The session installs it before the first statement that names it.
SQLAPI_EXPORT void installCatalogViews(sqlite3* db);

// The columns of table (or view) in table order: name, declared type, length parsed from the
// first "(n)" of the type (-1 when none), nullable (false where the column is declared NOT NULL),
// primary key. The name is matched as tableExists matches it. Throws SAException
// (SA_DBMS_API_Error) when there is no such table or view, and SA_Library_Error for a name
// holding a NUL byte (driver::checkStatementText).
SQLAPI_EXPORT std::vector<driver::ColumnInfo> describeTable(sqlite3* db, const std::string& table);

// Whether the main database holds a table or view of this name, ASCII letters compared without
// regard to case (the name bound as a parameter).
SQLAPI_EXPORT bool tableExists(sqlite3* db, const std::string& table);

// The name under which the main database keeps the table or view that table means, or table
// itself when there is none.
SQLAPI_EXPORT std::string storedTableName(sqlite3* db, const std::string& table);

// "SQLite " followed by sqlite3_libversion(), such as "SQLite 3.40.1".
SQLAPI_EXPORT std::string serverVersion();

}  // namespace sqlapi::sqlite
