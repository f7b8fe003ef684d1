// The columns of a table or of a query, as the import and export read and write them.
#pragma once

#include <string>
#include <vector>

class SAConnection;

namespace fmdbctl {

// How a column's values are checked on import and written in JSON, by its declared type:
// whole-number types (INT, INTEGER, BIGINT, SMALLINT, ... by their whole name, so INTERVAL and
// POINT are not taken for them), decimal numbers (REAL, FLOAT, DOUBLE, NUMERIC, DECIMAL),
// booleans (BOOLEAN, BOOL), bytes (BYTEA, BLOB), and text for the rest. Columns of a query
// are text.
enum class ColumnKind { Integer, Real, Boolean, Bytes, Text };

struct ColumnInfo {
    std::string m_strName;
    std::string m_strType;  // as declared, without its "(...)"; empty for a query's column
    std::string m_strLength;
    bool m_bNullable = true;
    bool m_bKey = false;  // part of the table's primary key
    ColumnKind m_eKind = ColumnKind::Text;
};

// The table's columns in table order, read from the engine's catalog through the driver.
// table must be a plain name (requirePlainName). Throws SAException when the table does not
// exist.
std::vector<ColumnInfo> describeTable(SAConnection* connection, const std::string& table);

// describeTable on a pooled connection of its own. Throws ToolError (exit status 1) when the pool
// gives no connection or the table cannot be described, the engine's text followed by hint.
std::vector<ColumnInfo> describePooledTable(const std::string& table,
                                            const std::string& hint = std::string());

// The result columns of query, learnt by running it wrapped in "where 1=0". Throws
// SAException when the query is refused.
std::vector<ColumnInfo> describeQuery(SAConnection* connection, const std::string& query);

// The query as a table expression for a select: "(query\n) fmdbctl_query", with trailing blanks
// and semicolons removed; the line break ends a "--" comment that closes the query.
std::string queryAsTable(const std::string& query);

// The kind a declared type stands for.
ColumnKind kindOfType(const std::string& type);

}  // namespace fmdbctl
