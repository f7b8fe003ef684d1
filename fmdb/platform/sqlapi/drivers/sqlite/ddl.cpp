// The SQLite driver's DDL texts, with the one table that maps column type codes to SQLite types.
#include "fmdb/platform/sqlapi/drivers/sqlite/ddl.h"

#include <strings.h>

#include <string>

#include "fmdb/platform/sqlapi/SAColumn.h"
#include "fmdb/platform/sqlapi/SAException.h"

namespace sqlapi::sqlite {

namespace {

[[noreturn]] void refuse(const std::string& text) {
    throw SAException(SA_Library_Error, 0, SAString(text));
}

// How a type takes the column's m_iSize and m_iScale.
enum class Sizing {
    None,       // the bare type name
    Length,     // NAME(m_iSize); the bare name when m_iSize is not positive
    Precision,  // NAME(m_iSize,m_iScale), NAME(m_iSize) without a scale, bare without a size
};

struct TypeMapping {
    int m_iCode;
    const char* m_pName;
    Sizing m_eSizing;
};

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

std::string columnType(const SAColumn& column) {
    for (const TypeMapping& mapping : kTypes) {
        if (mapping.m_iCode != column.m_iType)
            continue;
        std::string type = mapping.m_pName;
        if (mapping.m_eSizing != Sizing::None && column.m_iSize > 0) {
            type += "(" + std::to_string(column.m_iSize);
            if (mapping.m_eSizing == Sizing::Precision && column.m_iScale >= 0)
                type += "," + std::to_string(column.m_iScale);
            type += ")";
        }
        return type;
    }
    refuse("unknown column type code " + std::to_string(column.m_iType) + " for column " +
           column.m_strName.str());
}

// SQLite compares identifiers without regard to ASCII case.
bool sameIdentifier(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

bool isKey(const SATableSchema& schema, const std::string& column) {
    for (const SAString& key : schema.Keys())
        if (sameIdentifier(key.str(), column))
            return true;
    return false;
}

std::string quotedList(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) {
        if (!list.empty())
            list += ", ";
        list += quoteIdentifier(name);
    }
    return list;
}

}  // namespace

std::string quoteIdentifier(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string createTableSql(const SATableSchema& schema) {
    const std::string& table = schema.TableName().str();
    if (table.empty())
        refuse("cannot create a table without a name");
    if (schema.Columns().empty())
        refuse("cannot create table " + table + " without columns");

    std::string sql = "CREATE TABLE " + quoteIdentifier(table) + " (";
    bool first = true;
    for (const SAColumn& column : schema.Columns()) {
        const std::string& name = column.m_strName.str();
        if (name.empty())
            refuse("a column of table " + table + " has no name");
        if (!first)
            sql += ", ";
        first = false;
        sql += quoteIdentifier(name) + " " + columnType(column);
        if (column.m_bFlag || isKey(schema, name))
            sql += " NOT NULL";
    }
    if (!schema.Keys().empty()) {
        std::vector<std::string> keys;
        for (const SAString& key : schema.Keys()) {
            bool found = false;
            for (const SAColumn& column : schema.Columns())
                found = found || sameIdentifier(column.m_strName.str(), key.str());
            if (!found)
                refuse("key " + key.str() + " is not a column of table " + table);
            keys.push_back(key.str());
        }
        sql += ", PRIMARY KEY (" + quotedList(keys) + ")) WITHOUT ROWID";
        return sql;
    }
    return sql + ")";
}

std::string dropTableSql(const std::string& table) {
    if (table.empty())
        refuse("cannot drop a table without a name");
    return "DROP TABLE " + quoteIdentifier(table);
}

std::string createIndexSql(const std::string& index, const std::string& table,
                           const std::vector<std::string>& columns, bool unique, bool clustered) {
    (void)clustered;  // no effect on SQLite, see the type table above
    if (index.empty())
        refuse("cannot create an index without a name");
    if (table.empty())
        refuse("cannot create index " + index + " without a table");
    if (columns.empty())
        refuse("cannot create index " + index + " without columns");
    for (const std::string& column : columns)
        if (column.empty())
            refuse("a column of index " + index + " has no name");
    return std::string(unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + quoteIdentifier(index) +
           " ON " + quoteIdentifier(table) + " (" + quotedList(columns) + ")";
}

std::string dropIndexSql(const std::string& index, const std::string& table) {
    if (index.empty())
        refuse("cannot drop an index without a name");
    if (table.empty())
        refuse("cannot drop index " + index + " without a table");
    return "DROP INDEX " + quoteIdentifier(index);
}

}  // namespace sqlapi::sqlite
