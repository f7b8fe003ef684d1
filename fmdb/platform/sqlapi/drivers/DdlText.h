// DdlText: the DDL text builders both engines share, shaped by a description of the dialect.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fmdb/platform/sqlapi/SAExport.h"
#include "fmdb/platform/sqlapi/SATableSchema.h"

namespace sqlapi::driver {

// How a type takes the column's m_iSize and m_iScale.
enum class Sizing {
    None,       // the bare type name
    Length,     // NAME(m_iSize); the bare name when m_iSize is not positive
    Precision,  // NAME(m_iSize,m_iScale), NAME(m_iSize) without a scale, bare without a size
};

// One column type code of SAColumn.h and the engine type it becomes.
struct TypeMapping {
    int m_iCode;
    const char* m_pName;
    Sizing m_eSizing;
};

// What sets one engine's DDL apart: its type table, how it compares identifiers (to find key
// columns) and the text written after the closing parenthesis of a table with a key.
struct DdlDialect {
    const TypeMapping* m_pTypes;
    std::size_t m_nTypes;
    bool (*m_pSameIdentifier)(const std::string& a, const std::string& b);
    const char* m_pKeyedTableSuffix;
};

// Exported for the driver modules. All builders throw SAException (SA_Library_Error) with a clear
// text for what they refuse.

// name in double quotes, every inner double quote doubled: ab"c -> "ab""c".
SQLAPI_EXPORT std::string quoteIdentifier(const std::string& name);
// The quoted names joined by ", ".
SQLAPI_EXPORT std::string quotedList(const std::vector<std::string>& names);
// CREATE TABLE with the schema's columns in order and its keys as the PRIMARY KEY; a column is
// NOT NULL when its flag is set or it belongs to the key.
SQLAPI_EXPORT std::string createTableSql(const DdlDialect& dialect, const SATableSchema& schema);
SQLAPI_EXPORT std::string dropTableSql(const std::string& table);
SQLAPI_EXPORT std::string createIndexSql(const std::string& index, const std::string& table,
                                         const std::vector<std::string>& columns, bool unique);
SQLAPI_EXPORT std::string dropIndexSql(const std::string& index, const std::string& table);

}  // namespace sqlapi::driver
