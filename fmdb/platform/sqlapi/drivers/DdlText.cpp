// DdlText: the shared DDL text builders; the engine's dialect supplies its types and key rules.
#include "fmdb/platform/sqlapi/drivers/DdlText.h"

#include <string>

#include "fmdb/platform/sqlapi/SAColumn.h"
#include "fmdb/platform/sqlapi/SAException.h"

namespace sqlapi::driver {

namespace {

// Builds DDL texts from a table schema or from plain names and returns them; nothing is executed
// here. Names are checked for being empty and then written through quoteIdentifier(), so blanks,
// reserved words and quotes in them are kept as part of the name. For a new table the dialect
// supplies the type names, the comparison of identifiers and the closing suffix. Whatever cannot
// be built ends in refuse(), which throws, so a caller never receives half a statement.
[[noreturn]] void refuse(const std::string& text) {
    throw SAException(SA_Library_Error, 0, SAString(text));
}

std::string columnType(const DdlDialect& dialect, const SAColumn& column) {
    // The first entry with the column's code wins, so a code listed twice would use the earlier
    // mapping.
    for (std::size_t i = 0; i < dialect.m_nTypes; ++i) {
        const TypeMapping& mapping = dialect.m_pTypes[i];
        if (mapping.m_iCode != column.m_iType)
            continue;
        std::string type = mapping.m_pName;
        // With Precision, size 10 and scale 2 add "(10,2)", while scale -1 adds "(10)". Scale 0 is
        // a real scale and is written. Without a positive size the scale is dropped too.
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

bool isKey(const DdlDialect& dialect, const SATableSchema& schema, const std::string& column) {
    // Compares by the dialect's rule, not byte by byte, so a key counts as the column whenever the
    // engine's comparison treats the two spellings as one name.
    for (const SAString& key : schema.Keys())
        if (dialect.m_pSameIdentifier(key.str(), column))
            return true;
    return false;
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

std::string quotedList(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) {
        if (!list.empty())
            list += ", ";
        list += quoteIdentifier(name);
    }
    return list;
}

std::string createTableSql(const DdlDialect& dialect, const SATableSchema& schema) {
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
        sql += quoteIdentifier(name) + " " + columnType(dialect, column);
        // Key columns get NOT NULL spelled out because an engine may not imply it: SQLite accepts
        // NULL in most primary key columns declared without it.
        if (column.m_bFlag || isKey(dialect, schema, name))
            sql += " NOT NULL";
    }
    // The dialect's suffix is meant for tables with a key, so this path leaves it out.
    if (schema.Keys().empty())
        return sql + ")";
    std::vector<std::string> keys;
    for (const SAString& key : schema.Keys()) {
        // Uses the same comparison as isKey(), so a key accepted here has also made its column NOT
        // NULL above.
        bool found = false;
        for (const SAColumn& column : schema.Columns())
            found = found || dialect.m_pSameIdentifier(column.m_strName.str(), key.str());
        if (!found)
            refuse("key " + key.str() + " is not a column of table " + table);
        keys.push_back(key.str());
    }
    // The first parenthesis closes the key list, the second the table: "id" as the only column and
    // key ends in "id" INTEGER NOT NULL, PRIMARY KEY ("id")) if its type maps to INTEGER.
    return sql + ", PRIMARY KEY (" + quotedList(keys) + "))" + dialect.m_pKeyedTableSuffix;
}

std::string dropTableSql(const std::string& table) {
    // Quoting would turn an empty name into "", which is refused here with a clear text and not
    // left to the engine.
    if (table.empty())
        refuse("cannot drop a table without a name");
    return "DROP TABLE " + quoteIdentifier(table);
}

std::string createIndexSql(const std::string& index, const std::string& table,
                           const std::vector<std::string>& columns, bool unique) {
    if (index.empty())
        refuse("cannot create an index without a name");
    if (table.empty())
        refuse("cannot create index " + index + " without a table");
    if (columns.empty())
        refuse("cannot create index " + index + " without columns");
    // The names are checked here because quotedList() would quote an empty one without complaint.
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
    // The table must be given, but only the index name enters the text.
    return "DROP INDEX " + quoteIdentifier(index);
}

}  // namespace sqlapi::driver
