// The PostgreSQL driver's DDL texts: the table that maps column type codes to server types and
// the server's dialect handed to the shared builders of DdlText.h.
#include "fmdb/platform/sqlapi/drivers/postgresql/ddl.h"

#include <iterator>
#include <string>

#include "fmdb/platform/sqlapi/SAColumn.h"
#include "fmdb/platform/sqlapi/drivers/DdlText.h"

namespace sqlapi::postgresql {

namespace {

using driver::Sizing;
using driver::TypeMapping;

// Column type codes of SAColumn.h and the server type each becomes. The server keeps text in
// the database's encoding (UTF8 here), so the national types are the plain ones, and its TEXT
// has no length limit, so the large objects are TEXT. Lengths are enforced by the server.
//
// Flags: SAColumn::m_bFlag true makes the column NOT NULL; a key column (AppendOneKey) is always
// NOT NULL. Of the index flags, unique makes the server refuse a row that repeats the indexed
// values, and clustered has no lasting effect on this server and is ignored.
const TypeMapping kTypes[] = {
    {SA_ColShort, "SMALLINT", Sizing::None},       {SA_ColLong, "INTEGER", Sizing::None},
    {SA_ColDecimal, "NUMERIC", Sizing::Precision}, {SA_ColChar, "CHAR", Sizing::Length},
    {SA_ColNChar, "CHAR", Sizing::Length},         {SA_ColText, "TEXT", Sizing::None},
    {SA_ColVarchar, "VARCHAR", Sizing::Length},    {SA_ColClob, "TEXT", Sizing::None},
    {SA_ColNVarchar, "VARCHAR", Sizing::Length},   {SA_ColNClob, "TEXT", Sizing::None},
};

// Quoted names are compared exactly by the server.
bool sameIdentifier(const std::string& a, const std::string& b) {
    return a == b;
}

const driver::DdlDialect kDialect = {kTypes, std::size(kTypes), sameIdentifier, ""};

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
    (void)clustered;  // no lasting effect on this server, see the type table above
    return driver::createIndexSql(index, table, columns, unique);
}

std::string dropIndexSql(const std::string& index, const std::string& table) {
    return driver::dropIndexSql(index, table);
}

}  // namespace sqlapi::postgresql
