// The PostgreSQL driver's catalog: the server-dialect catalog sysobjects, the lookup of a
// table by the name a caller gives, table descriptions, table existence and the server's version.
//
// Names (driver.h): a table made from an unquoted name is stored by the server in lower case, so
// a name is looked up in lower case first, as the server resolves the same name written
// unquoted, and then exactly as given (a table made by quoted SQL). Only tables, partitioned
// tables, views, materialized views and foreign tables visible on the session's search path count.
// Failures throw SAException.
#pragma once

#include <string>
#include <vector>

#include "fmdb/platform/sqlapi/drivers/driver.h"
#include "fmdb/platform/sqlapi/drivers/postgresql/session.h"

namespace sqlapi::postgresql {

// text with the ASCII letters in lower case, as the server stores an identifier written unquoted
// (other characters stay, so it applies to LIKE patterns over names as well).
std::string unquotedIdentifierCase(std::string text);

// Puts the query of the server-dialect catalog sysobjects(name, type) before a text that names
// it (text.m_bNamesCatalog), as a WITH item: every table of the search path's schemas as 'U' and
// every view as 'V', read from pg_class when the statement runs, the server's own schemas left
// out. A text that begins with WITH gets it as its first item, any other a WITH of its own (so a
// statement that cannot begin with WITH, such as CREATE VIEW, cannot name sysobjects). Error
// positions still point into the caller's text.
void insertCatalogQueries(TranslatedText& text);

// A table found in the catalog: its oid and its name as stored.
struct TableRef {
    unsigned int m_nOid = 0;  // 0: not found
    std::string m_strName;
};
TableRef findTable(Session& session, const std::string& table);

// The index that index means by the same rule (its stored name), else index in lower case.
std::string storedIndexName(Session& session, const std::string& index);

// Columns in table order: name, type in the usual SQL spelling upper case (INTEGER, VARCHAR(64),
// NUMERIC(10,2), CHAR(8), TEXT, ...), length from the type's first "(n)" (-1 when none), nullable,
// primary key; m_nTypeOid of each column goes to types, the table's stored name to storedName and
// its oid to oid when not null. Throws SAException (SA_DBMS_API_Error, SQLSTATE 42P01) when there
// is no such table.
std::vector<driver::ColumnInfo> describeTable(Session& session, const std::string& table,
                                              std::vector<unsigned int>* types = nullptr,
                                              std::string* storedName = nullptr,
                                              unsigned int* oid = nullptr);

// The text of a query of the table's columns, name and type oid in table order, by the table's
// oid: cheap enough to run before every batch to see whether a description still holds.
std::string columnCheckSql(unsigned int oid);

bool tableExists(Session& session, const std::string& table);

// "PostgreSQL " followed by the server's version, such as "PostgreSQL 15.18 (Debian ...)".
std::string serverVersion(Session& session);

}  // namespace sqlapi::postgresql
