// The SQLite driver's DDL texts: quoted identifiers, CREATE/DROP TABLE from an SATableSchema and
// CREATE/DROP INDEX. The texts are built, not run; names are always quoted, so no name changes
// what a statement does. Failures throw SAException (SA_Library_Error) with a clear text.
#pragma once

#include <string>
#include <vector>

#include "fmdb/platform/sqlapi/SAExport.h"
#include "fmdb/platform/sqlapi/SATableSchema.h"

namespace sqlapi::sqlite {

// name in double quotes, every inner double quote doubled: ab"c -> "ab""c".
SQLAPI_EXPORT std::string quoteIdentifier(const std::string& name);

// CREATE TABLE with the schema's columns in order and its keys as the PRIMARY KEY; a column is
// NOT NULL when its flag is set or it belongs to the key. Throws for an
// empty table name, a schema without columns, an unknown column type code, an empty column name
// or a key naming no column of the schema.
SQLAPI_EXPORT std::string createTableSql(const SATableSchema& schema);
// DROP TABLE of the quoted name; throws for an empty name.
SQLAPI_EXPORT std::string dropTableSql(const std::string& table);
// CREATE [UNIQUE] INDEX index ON table (columns...). unique: SQLite refuses rows that repeat the
// indexed values; clustered: accepted and ignored, SQLite keeps a table in rowid (or primary key)
// order whatever its indexes. Throws for an empty index or table name or no columns.
SQLAPI_EXPORT std::string createIndexSql(const std::string& index, const std::string& table,
                                         const std::vector<std::string>& columns, bool unique,
                                         bool clustered);
// DROP INDEX of the quoted index name; SQLite's index names are per database, so table only
// has to be non-empty. Throws for an empty name.
SQLAPI_EXPORT std::string dropIndexSql(const std::string& index, const std::string& table);

}  // namespace sqlapi::sqlite
