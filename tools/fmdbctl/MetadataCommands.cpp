// fmdbctl count and minmax: a table's row count and a column's smallest and largest value.
#include <strings.h>

#include <memory>
#include <string>

#include "Commands.h"
#include "ResultOutput.h"
#include "TableColumns.h"
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/common/ResultCodes.h"

namespace fmdbctl {
namespace {

// Returns the number of rows of table that meet where, and serves both runCount and the
// empty-table test of runMinMax. The callers check the table name with requirePlainName and open
// the database first. An empty where passes an empty clause, so every row counts; otherwise the
// keyword is put in front here, so "severity = 1" goes out as "where severity = 1" and the caller
// must not write it.
unsigned int countRows(const std::string& table, const std::string& where) {
    TraceDetail detail;
    unsigned int count = 0;
    const int rc = Orvofmdb::CFMDBTools::getRecordCountOfTable(
        table, count, where.empty() ? std::string() : "where " + where);
    if (rc != Orvofmdb::kFMDBSuccess)
        throw ToolError(kExitFailed,
                        "cannot count the rows of " + table + ": " + detail.reason() + seeTrace());
    return count;
}

// Throws ToolError(2) unless column is a whole-number column of table (the library reads the
// minimum and maximum as whole numbers, so another column would read as 0 and 0).
void requireWholeNumberColumn(const std::string& table, const std::string& column) {
    const std::vector<ColumnInfo> columns = describePooledTable(table);
    for (const ColumnInfo& info : columns) {
        // Names are compared without case, so "Severity" finds "severity". The first match
        // decides: it either returns or throws, and the loop goes on only past other names.
        if (strcasecmp(info.m_strName.c_str(), column.c_str()) != 0)
            continue;
        if (info.m_eKind == ColumnKind::Integer)
            return;
        throw ToolError(kExitUsage, "column " + column + " of " + table + " is " + info.m_strType +
                                        ": minmax reads whole-number columns only");
    }
    throw ToolError(kExitUsage, "table " + table + " has no column " + column);
}

void runCount(const std::string& table, const std::string& where, OutputFormat format) {
    // The name is checked before the database is opened, so a bad one ends the command without a
    // connection.
    requirePlainName("table", table);
    openDatabase();
    ResultSet result;
    result.m_vecColumns = {"rows"};
    result.m_vecRows.push_back({Cell{Cell::Number, std::to_string(countRows(table, where))}});
    printResult(result, format, stdout);
}

void runMinMax(const std::string& table, const std::string& column, OutputFormat format) {
    requirePlainName("table", table);
    requirePlainName("column", column);
    openDatabase();
    // Comes after openDatabase because the column list is read from the open database.
    requireWholeNumberColumn(table, column);
    ResultSet result;
    result.m_vecColumns = {"min", "max"};
    // An empty table has neither; the library's answer (0 and 0) would hide that.
    if (countRows(table, "") == 0) {
        // A default Cell is NULL, so both values print as NULL.
        result.m_vecRows.push_back({Cell{}, Cell{}});
    } else {
        TraceDetail detail;
        long maximum = 0;
        long minimum = 0;
        // The maximum goes in before the minimum, the reverse of the printed order. Both are long,
        // so the compiler would not notice a swap.
        const int rc =
            Orvofmdb::CFMDBTools::getTableMinMaxFieldValue(table, column, maximum, minimum);
        if (rc != Orvofmdb::kFMDBSuccess)
            throw ToolError(kExitFailed, "cannot read the minimum and maximum of " + table + "." +
                                             column + ": " + detail.reason() + seeTrace());
        result.m_vecRows.push_back({Cell{Cell::Number, std::to_string(minimum)},
                                    Cell{Cell::Number, std::to_string(maximum)}});
    }
    printResult(result, format, stdout);
}

}  // namespace

void addMetadataCommands(CLI::App& app, const GlobalOptions& options) {
    // The callback runs after this function has returned, so the lambda shares ownership of the
    // strings that the parser fills. options is held by reference and must outlive app; its format
    // is asked for only when the callback runs, once parsing has set it.
    auto table = std::make_shared<std::string>();
    auto where = std::make_shared<std::string>();
    CLI::App* count =
        app.add_subcommand("count", "Count a table's rows, all or those matching --where.");
    count->add_option("table", *table, "the table")->required();
    count->add_option("--where", *where, "an SQL condition, such as \"severity = 1\"");
    count->callback([table, where, &options]() { runCount(*table, *where, options.format()); });

    auto minTable = std::make_shared<std::string>();
    auto column = std::make_shared<std::string>();
    CLI::App* minmax = app.add_subcommand(
        "minmax",
        "The smallest and largest value of a whole-number column (NULL for an empty "
        "table).");
    minmax->add_option("table", *minTable, "the table")->required();
    minmax->add_option("column", *column, "the column")->required();
    minmax->callback(
        [minTable, column, &options]() { runMinMax(*minTable, *column, options.format()); });
}

}  // namespace fmdbctl
