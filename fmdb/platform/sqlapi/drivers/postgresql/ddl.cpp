// The PostgreSQL driver's DDL texts, with the one table that maps column type codes to server
// types.
#include "fmdb/platform/sqlapi/drivers/postgresql/ddl.h"

#include "fmdb/platform/sqlapi/SAColumn.h"
#include "fmdb/platform/sqlapi/SAException.h"

namespace sqlapi::postgresql {

namespace {

[[noreturn]] void refuse(const std::string& text) {
    throw SAException(SA_Library_Error, 0, SAString(text));
}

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

// Quoted names are compared exactly by the server.
bool sameIdentifier(const std::string& a, const std::string& b) {
    return a == b;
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
        bool key = false;
        for (const SAString& k : schema.Keys())
            key = key || sameIdentifier(k.str(), name);
        sql += quoteIdentifier(name) + " " + columnType(column);
        if (column.m_bFlag || key)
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
        sql += ", PRIMARY KEY (" + quotedList(keys) + ")";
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
    (void)clustered;  // no lasting effect on this server, see the type table above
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

}  // namespace sqlapi::postgresql
