// Describing the columns of a table (through the driver's catalog) or of a query.
#include "TableColumns.h"

#include <algorithm>
#include <cctype>

#include "ToolSupport.h"
#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/SAField.h"
#include "fmdb/platform/sqlapi/drivers/driver.h"

namespace fmdbctl {
namespace {

// Compares whole names with exact case, so the caller passes upper-case text.
bool isOneOf(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* candidate : names) {
        if (name == candidate)
            return true;
    }
    return false;
}

}  // namespace

ColumnKind kindOfType(const std::string& type) {
    // "numeric(10,2)" is cut to "numeric"; a type without a parenthesis is kept whole.
    std::string upper(type.substr(0, type.find('(')));
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // "DECIMAL (8)" leaves "DECIMAL " after the cut, which would match no name with its blank.
    while (!upper.empty() && upper.back() == ' ')
        upper.pop_back();
    // Decimal types are matched by their first word, so "DOUBLE PRECISION" is found as DOUBLE.
    // Whole-number types are matched in full, which is what lets "UNSIGNED BIG INT" be listed.
    const std::string first = upper.substr(0, upper.find(' '));
    if (isOneOf(upper, {"INT", "INTEGER", "BIGINT", "SMALLINT", "TINYINT", "MEDIUMINT", "INT2",
                        "INT4", "INT8", "SERIAL", "BIGSERIAL", "SMALLSERIAL", "UNSIGNED BIG INT"}))
        return ColumnKind::Integer;
    if (isOneOf(first, {"REAL", "FLOAT", "FLOAT4", "FLOAT8", "DOUBLE", "NUMERIC", "DECIMAL"}))
        return ColumnKind::Real;
    if (isOneOf(upper, {"BOOLEAN", "BOOL"}))
        return ColumnKind::Boolean;
    if (isOneOf(upper, {"BYTEA", "BLOB"}))
        return ColumnKind::Bytes;
    return ColumnKind::Text;
}

std::vector<ColumnInfo> describeTable(SAConnection* connection, const std::string& table) {
    std::vector<ColumnInfo> columns;
    for (const auto& found : connection->driverConnection().describeTable(table)) {
        ColumnInfo column;
        column.m_strName = found.m_strName;
        // The displayed type loses its parenthesis: "varchar(20)" becomes "varchar", and the
        // length comes from the driver's own field.
        column.m_strType = found.m_strType.substr(0, found.m_strType.find('('));
        // A negative length means that the driver has none; the text then stays empty, while a
        // length of 0 is shown as "0".
        if (found.m_iLength >= 0)
            column.m_strLength = std::to_string(found.m_iLength);
        column.m_bNullable = found.m_bNullable;
        column.m_bKey = found.m_bPrimaryKey;
        column.m_eKind = kindOfType(found.m_strType);
        columns.push_back(std::move(column));
    }
    return columns;
}

std::string queryAsTable(const std::string& query) {
    // Trims blanks and semicolons in any mix, so "select 1 ; ;" becomes "(select 1\n)
    // fmdbctl_query". A semicolon left inside the parentheses would break the select around it.
    std::size_t end = query.size();
    while (end > 0 &&
           (std::isspace(static_cast<unsigned char>(query[end - 1])) || query[end - 1] == ';'))
        --end;
    return "(" + query.substr(0, end) + "\n) fmdbctl_query";
}

std::vector<ColumnInfo> describePooledTable(const std::string& table, const std::string& hint) {
    // Started before the guard, so that a failure of the pool itself is captured for the message.
    TraceDetail detail;
    Orvofmdb::CFMConnectionGuard guard(Orvofmdb::FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
    if (!guard)
        throw ToolError(kExitFailed, noPoolConnection(detail));
    try {
        // The columns are copies, so they remain usable after the guard is destroyed on return.
        return describeTable(guard.ptr(), table);
    } catch (SAException& e) {
        throw ToolError(kExitFailed,
                        "cannot describe table " + table + ": " + e.ErrText().str() + hint);
    }
}

std::vector<ColumnInfo> describeQuery(SAConnection* connection, const std::string& query) {
    // The condition is false for every row, so the engine checks the query and names its columns
    // without delivering data.
    SACommand command(connection, SAString("select * from " + queryAsTable(query) + " where 1=0"),
                      SA_CmdSQLStmt);
    command.Execute();
    std::vector<ColumnInfo> columns;
    const int count = command.FieldCount();
    for (int i = 1; i <= count; ++i) {
        ColumnInfo column;
        // Only the name is filled in. Type and length stay empty and the kind stays Text, so
        // callers must not expect declared types from a query.
        column.m_strName = command.Field(i).Name().str();
        columns.push_back(std::move(column));
    }
    return columns;
}

}  // namespace fmdbctl
