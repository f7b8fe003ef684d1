// fmdbctl tables and columns: the table catalog and a table's description.
#include <list>
#include <memory>
#include <string>

#include "Commands.h"
#include "ResultOutput.h"
#include "TableColumns.h"
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/common/ResultCodes.h"

namespace fmdbctl {
namespace {

// Adds the subcommands tables and columns, which read the catalog of the configured database and
// print it through a ResultSet. Parsing fills the argument and then runs the callback, which opens
// the database, gathers the rows and hands them to printResult. A failed table listing throws
// before anything is printed.
void listTables(const std::string& pattern, OutputFormat format) {
    openDatabase();
    // Created before the catalog call so that reason() can report what that call traced.
    TraceDetail detail;
    std::list<std::string> names;
    const long rc = Orvofmdb::CFMDBTools::getFMDbTables(names, pattern);
    if (rc != Orvofmdb::kFMDBSuccess)
        throw ToolError(kExitFailed, "cannot list the tables: " + detail.reason() + seeTrace());
    ResultSet result;
    result.m_vecColumns = {"table"};
    for (const std::string& name : names)
        result.m_vecRows.push_back({Cell{Cell::Text, name}});
    printResult(result, format, stdout);
}

void listColumns(const std::string& table, OutputFormat format) {
    // Checked before openDatabase, so a name that is refused costs no connection.
    requirePlainName("table", table);
    openDatabase();
    const std::vector<ColumnInfo> columns = describePooledTable(table);
    ResultSet result;
    result.m_vecColumns = {"column", "type", "length", "nulls"};
    for (const ColumnInfo& column : columns) {
        // A column without a length gets a default Cell, not a Number cell with empty text.
        result.m_vecRows.push_back(
            {Cell{Cell::Text, column.m_strName}, Cell{Cell::Text, column.m_strType},
             column.m_strLength.empty() ? Cell{} : Cell{Cell::Number, column.m_strLength},
             Cell{Cell::Text, column.m_bNullable ? "yes" : "no"}});
    }
    printResult(result, format, stdout);
}

}  // namespace

void addCatalogCommands(CLI::App& app, const GlobalOptions& options) {
    // The option writes into this string while parsing, after this function has returned; the copy
    // of the pointer held by the callback keeps it alive.
    auto pattern = std::make_shared<std::string>("%");
    CLI::App* tables = app.add_subcommand(
        "tables",
        "List the user tables whose names match PATTERN, a LIKE pattern with / as "
        "escape (t/_fdn/_% means names beginning with t_fdn_); default all.");
    tables->add_option("pattern", *pattern, "LIKE pattern (default %)");
    // options is held by reference and must outlive app; format() is called only when the callback
    // runs, after parsing.
    tables->callback([pattern, &options]() { listTables(*pattern, options.format()); });

    auto table = std::make_shared<std::string>();
    CLI::App* columns =
        app.add_subcommand("columns",
                           "List a table's columns in table order with their declared type, length "
                           "and whether they take NULL.");
    columns->add_option("table", *table, "the table")->required();
    columns->callback([table, &options]() { listColumns(*table, options.format()); });
}

}  // namespace fmdbctl
