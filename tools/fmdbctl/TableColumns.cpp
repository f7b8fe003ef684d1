// Describing the columns of a table (through the server's table description) or of a query.
#include "TableColumns.h"

#include <algorithm>
#include <cctype>

#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAField.h"

namespace fmdbctl {

// Matches parts of the name in any case, integers first: "bigint" holds INT and gives Integer,
// "float" holds FLOA and gives Real, "varchar" matches nothing and gives Text.
ColumnKind kindOfType(const std::string& type) {
    std::string upper(type);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper.find("INT") != std::string::npos)
        return ColumnKind::Integer;
    for (const char* number : {"REAL", "FLOA", "DOUB", "NUMERIC", "DECIMAL"}) {
        if (upper.find(number) != std::string::npos)
            return ColumnKind::Real;
    }
    return ColumnKind::Text;
}

std::vector<ColumnInfo> describeTable(SAConnection* connection, const std::string& table) {
    // The name is placed between quotes as it is, which is why the caller must have passed it
    // through requirePlainName.
    SACommand command(connection, SAString("sp_help '" + table + "'"), SA_CmdSQLStmt);
    command.Execute();
    std::vector<ColumnInfo> columns;
    // The first result set describes the object; the second lists its columns.
    while (command.FetchNext()) {
    }
    // The empty loop above has to run the first result set to its end before this one can read the
    // column rows.
    while (command.FetchNext()) {
        ColumnInfo column;
        column.m_strName = command.Field(SAString("Column_name")).asString().str();
        column.m_strType = command.Field(SAString("Type")).asString().str();
        column.m_strLength = command.Field(SAString("Length")).asString().str();
        column.m_bNullable = command.Field(SAString("Nulls")).asLong() != 0;
        column.m_eKind = kindOfType(column.m_strType);
        columns.push_back(std::move(column));
    }
    return columns;
}

std::string queryAsTable(const std::string& query) {
    std::size_t end = query.size();
    // A semicolon left inside the parentheses would break the select built around the query:
    // "select a from t; " becomes "(select a from t) fmdbctl_query".
    while (end > 0 &&
           (std::isspace(static_cast<unsigned char>(query[end - 1])) || query[end - 1] == ';'))
        --end;
    return "(" + query.substr(0, end) + ") fmdbctl_query";
}

std::vector<ColumnInfo> describeQuery(SAConnection* connection, const std::string& query) {
    // The condition is false for every row, so no data comes back, yet the result still carries
    // its columns.
    SACommand command(connection, SAString("select * from " + queryAsTable(query) + " where 1=0"),
                      SA_CmdSQLStmt);
    command.Execute();
    std::vector<ColumnInfo> columns;
    const int count = command.FieldCount();
    for (int i = 1; i <= count; ++i) {
        // Only the name is filled in; the type stays empty and the defaults leave the column
        // nullable and Text.
        ColumnInfo column;
        column.m_strName = command.Field(i).Name().str();
        columns.push_back(std::move(column));
    }
    return columns;
}

}  // namespace fmdbctl
