// fmdbctl sql: one statement, on a pooled connection or through the execution operations.
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "ResultOutput.h"
#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/SAField.h"

namespace fmdbctl {
namespace {

struct SqlArgs {
    std::string m_strStatement;
    std::vector<std::string> m_vecTables;
    unsigned int m_nTries = 0;  // 0: not given
};

Cell cellOf(const SAField& field) {
    switch (field.FieldType()) {
        case SA_dtNull:
            return Cell{Cell::Null, std::string()};
        case SA_dtLong:
        case SA_dtDouble: {
            // The engine's own text keeps every digit; a boolean of the server reads "t" or "f".
            std::string text = field.asString().str();
            if (text == "t" || text == "f")
                return Cell{Cell::Boolean, text == "t" ? "true" : "false"};
            return Cell{Cell::Number, std::move(text)};
        }
        default:
            return Cell{Cell::Text, field.asString().str()};
    }
}

}  // namespace

void printRowsAffected(long rows, OutputFormat format) {
    if (format == OutputFormat::Json) {
        writeOut("{\"rows_affected\": " + (rows < 0 ? std::string("null") : std::to_string(rows)) +
                     "}\n",
                 stdout);
        return;
    }
    writeOut(rows < 0 ? std::string("done\n")
                      : std::to_string(rows) + (rows == 1 ? " row" : " rows") + " affected\n",
             stdout);
}

void printStatement(const std::string& sql, OutputFormat format) {
    TraceDetail detail;
    Orvofmdb::CFMConnectionGuard guard(Orvofmdb::FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
    if (!guard)
        throw ToolError(kExitFailed, noPoolConnection(detail));
    try {
        SACommand command(guard.ptr(), SAString(sql), SA_CmdSQLStmt);
        command.Execute();
        if (!command.isResultSet()) {
            printRowsAffected(command.RowsAffected(), format);
            return;
        }
        ResultSet result;
        const int count = command.FieldCount();
        for (int i = 1; i <= count; ++i)
            result.m_vecColumns.push_back(command.Field(i).Name().str());
        while (command.FetchNext()) {
            std::vector<Cell> row;
            row.reserve(static_cast<std::size_t>(count));
            for (int i = 1; i <= count; ++i)
                row.push_back(cellOf(command.Field(i)));
            result.m_vecRows.push_back(std::move(row));
        }
        printResult(result, format, stdout);
    } catch (SAException& e) {
        throw ToolError(kExitFailed, "the statement failed: " + e.ErrText().str());
    }
}

namespace {

// Runs the statement through ExecuteSqlWithMultiTable (tables named) or ExecuteSQL, with
// their bounded retries; such statements return no rows.
void runExecution(const SqlArgs& args, OutputFormat format) {
    const unsigned int tries = args.m_nTries == 0 ? 1 : args.m_nTries;
    TraceDetail detail;
    int rc;
    if (!args.m_vecTables.empty()) {
        const std::list<std::string> tables(args.m_vecTables.begin(), args.m_vecTables.end());
        rc = Orvofmdb::CFMDBTools::ExecuteSqlWithMultiTable(tables, args.m_strStatement, tries);
    } else {
        rc = Orvofmdb::CFMDBTools::ExecuteSQL(args.m_strStatement, tries, false);
    }
    if (rc != Orvofmdb::kFMDBSuccess) {
        throw ToolError(kExitFailed, "the statement failed after " + std::to_string(tries) +
                                         (tries == 1 ? " attempt: " : " attempts: ") +
                                         detail.reason() + seeTrace());
    }
    printRowsAffected(-1, format);
}

}  // namespace

void addSqlCommand(CLI::App& app, const GlobalOptions& options) {
    auto args = std::make_shared<SqlArgs>();
    CLI::App* sql = app.add_subcommand(
        "sql",
        "Run one SQL statement. Without --table or --tries it runs once on a pooled "
        "connection and prints its result set (or the rows it changed); with them it "
        "runs through the library's execution operations, holding the tables' locks and "
        "retrying up to N times, and returns no rows.");
    sql->add_option("statement", args->m_strStatement, "the SQL statement")->required();
    sql->add_option("--table", args->m_vecTables,
                    "a table the statement works on; its in-process lock is held while it runs "
                    "(repeatable)");
    sql->add_option("--tries", args->m_nTries, "attempts at most (default 1)")
        ->check(CLI::Range(1u, 1000u));
    sql->callback([args, &options]() {
        openDatabase();
        if (args->m_vecTables.empty() && args->m_nTries == 0)
            printStatement(args->m_strStatement, options.format());
        else
            runExecution(*args, options.format());
    });
}

}  // namespace fmdbctl
