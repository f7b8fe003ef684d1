// The PostgreSQL driver's DDL texts: quoted identifiers, CREATE/DROP TABLE from an
// SATableSchema and CREATE/DROP INDEX. The texts are built, not run. Failures throw SAException
// (SA_Library_Error) with a clear text.
//
// Names are always quoted as the server quotes them (in double quotes, inner ones doubled), so no
// name changes what a statement does and every name keeps its case, as on the embedded engine.
// The server folds unquoted names to lower case: a table or column made with upper-case letters
// must be named in quotes by later statements (catalog.h finds tables either way).
#pragma once

#include <string>
#include <vector>

#include "fmdb/platform/sqlapi/SATableSchema.h"

namespace sqlapi::postgresql {

// name in double quotes, every inner double quote doubled: ab"c -> "ab""c".
std::string quoteIdentifier(const std::string& name);

// CREATE TABLE with the schema's columns in order and its keys as the PRIMARY KEY; a column is
// NOT NULL when its flag is set or it belongs to the key. Throws for an empty table name, a
// schema without columns, an unknown column type code, an empty column name or a key naming no
// column of the schema.
std::string createTableSql(const SATableSchema& schema);
// DROP TABLE of the name; throws for an empty name.
std::string dropTableSql(const std::string& table);
// CREATE [UNIQUE] INDEX index ON table (columns...). unique: the server refuses rows that repeat
// the indexed values; clustered: accepted and ignored, the server keeps no table in index order
// (its CLUSTER command reorders once and is not kept up). Throws for an empty index or table
// name or no columns.
std::string createIndexSql(const std::string& index, const std::string& table,
                           const std::vector<std::string>& columns, bool unique, bool clustered);
// DROP INDEX of the index name (index names are per schema, so table only has to be non-empty).
std::string dropIndexSql(const std::string& index, const std::string& table);

}  // namespace sqlapi::postgresql
