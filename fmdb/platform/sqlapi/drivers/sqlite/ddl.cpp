// The SQLite driver's DDL texts: the table that maps column type codes to SQLite types and the
// SQLite dialect handed to the shared builders of DdlText.h.
#include "fmdb/platform/sqlapi/drivers/sqlite/ddl.h"

#include <strings.h>

#include <iterator>
#include <string>

#include "fmdb/platform/sqlapi/SAColumn.h"
#include "fmdb/platform/sqlapi/drivers/DdlText.h"

namespace sqlapi::sqlite {

namespace {

using driver::Sizing;
using driver::TypeMapping;

// Column type codes of SAColumn.h and the SQLite type each becomes. The declared type keeps the
// server's spelling so that describeTable reads back what was meant; SQLite gives every one of
// them its usual affinity (integer, numeric or text) and enforces no length.
//
// Flags: SAColumn::m_bFlag true makes the column NOT NULL; a key column (AppendOneKey) is
// always NOT NULL, as on the server. A table with a key is made WITHOUT ROWID: a one-column
// INTEGER key would otherwise become SQLite's row number, which fills in a NULL key with a
// number of its own instead of refusing the row. Of the index flags, unique makes SQLite refuse a
// row that repeats the indexed values, and clustered has no effect: SQLite stores a table in rowid
// (or primary-key) order whatever its indexes.
const TypeMapping kTypes[] = {
    {SA_ColShort, "SMALLINT", Sizing::None},       {SA_ColLong, "INTEGER", Sizing::None},
    {SA_ColDecimal, "NUMERIC", Sizing::Precision}, {SA_ColChar, "CHAR", Sizing::Length},
    {SA_ColNChar, "NCHAR", Sizing::Length},        {SA_ColText, "TEXT", Sizing::None},
    {SA_ColVarchar, "VARCHAR", Sizing::Length},    {SA_ColClob, "CLOB", Sizing::None},
    {SA_ColNVarchar, "NVARCHAR", Sizing::Length},  {SA_ColNClob, "NCLOB", Sizing::None},
};

// SQLite compares identifiers without regard to ASCII case.
bool sameIdentifier(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

const driver::DdlDialect kDialect = {kTypes, std::size(kTypes), sameIdentifier, " WITHOUT ROWID"};

}  // namespace

std::string quoteIdentifier(const std::string& name) {
    return driver::quoteIdentifier(name);
}

std::string createTableSql(const SATableSchema& schema) {
    return driver::createTableSql(kDialect, schema);
}

std::string dropTableSql(const std::string& table) {
    return driver::dropTableSql(table);
}

std::string createIndexSql(const std::string& index, const std::string& table,
                           const std::vector<std::string>& columns, bool unique, bool clustered) {
    (void)clustered;  // no effect on SQLite, see the type table above
    return driver::createIndexSql(index, table, columns, unique);
}

std::string dropIndexSql(const std::string& index, const std::string& table) {
    return driver::dropIndexSql(index, table);
}

}  // namespace sqlapi::sqlite
