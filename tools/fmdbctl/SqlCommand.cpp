// fmdbctl sql: one statement, on a pooled connection or through the execution operations.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "ResultOutput.h"
#include "SqlScript.h"
#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/SAField.h"

namespace fmdbctl {
namespace {

// What the command line gave to "sql". A table or a number of tries is what sends the statement to
// runExecution instead of printStatement, so both must stay empty and 0 when the user did not give
// them.
struct SqlArgs {
    std::string m_strStatement;
    std::vector<std::string> m_vecTables;
    unsigned int m_nTries = 0;  // 0: not given
};

// Turns one field of the current row into a cell that owns its text, so the cell outlives the next
// fetch. The cell's kind follows the type the driver reports for the field, not the declared type
// of the column.
Cell cellOf(const SAField& field) {
    switch (field.FieldType()) {
        case SA_dtNull:
            return Cell{Cell::Null, std::string()};
        case SA_dtLong:
        case SA_dtDouble: {
            // The engine's own text keeps every digit; a boolean of the server reads "t" or "f".
            std::string text = field.asString().str();
            // A number cannot read "t" or "f", so these two texts under a numeric type can only be
            // a boolean; they become "true" and "false".
            if (text == "t" || text == "f")
                return Cell{Cell::Boolean, text == "t" ? "true" : "false"};
            return Cell{Cell::Number, std::move(text)};
        }
        default:
            return Cell{Cell::Text, field.asString().str()};
    }
}

}  // namespace

// Reports a statement that gave no result set. In JSON 3 becomes {"rows_affected": 3} and a
// negative count becomes null; in the other formats the same values read "3 rows affected" and
// "done", and 1 reads "1 row affected". Zero is a real count and prints as "0 rows affected".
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

namespace {

// What one statement gave: its rows, or the count of the rows it changed (-1 for none).
struct Outcome {
    // Tells a query that found no rows from a statement that has no result set at all; m_result is
    // empty of rows in both cases.
    bool m_bRows = false;
    ResultSet m_result;
    long m_lRowsAffected = -1;
};

// Runs sql on connection; throws SAException when the engine refuses it.
Outcome runOn(SAConnection* connection, const std::string& sql) {
    SACommand command(connection, SAString(sql), SA_CmdSQLStmt);
    command.Execute();
    Outcome outcome;
    // Asked only after Execute. A statement without a result set leaves here, before the field and
    // fetch calls that need one.
    if (!command.isResultSet()) {
        outcome.m_lRowsAffected = command.RowsAffected();
        return outcome;
    }
    outcome.m_bRows = true;
    ResultSet& result = outcome.m_result;
    const int count = command.FieldCount();
    // Fields are numbered from 1. The names are taken before the first fetch, so a query that
    // finds no rows still shows its columns.
    for (int i = 1; i <= count; ++i)
        result.m_vecColumns.push_back(command.Field(i).Name().str());
    // The whole result is collected in memory before anything is printed. An error during fetching
    // therefore leaves no half-printed result, but a large query needs memory for all of its
    // cells.
    while (command.FetchNext()) {
        std::vector<Cell> row;
        row.reserve(static_cast<std::size_t>(count));
        for (int i = 1; i <= count; ++i)
            row.push_back(cellOf(command.Field(i)));
        result.m_vecRows.push_back(std::move(row));
    }
    return outcome;
}

// Prints an outcome; in JSON on one line when oneLine (a script's JSON Lines).
void printOutcome(const Outcome& outcome, OutputFormat format, bool oneLine) {
    if (!outcome.m_bRows) {
        printRowsAffected(outcome.m_lRowsAffected, format);
    } else if (format == OutputFormat::Json && oneLine) {
        // The rows and the line break are written together, which keeps each result of a script on
        // a line of its own.
        std::string line;
        appendJsonRows(line, outcome.m_result);
        writeOut(line + "\n", stdout);
    } else {
        printResult(outcome.m_result, format, stdout);
    }
}

// Returns the complete content of a file, or of standard input for "-". The file stream is
// declared outside the branch because in still points to it when the text is copied.
std::string readAll(const std::string& path) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (path != "-") {
        // Binary mode leaves the bytes as they are, line ends included.
        file.open(path, std::ios::binary);
        if (!file)
            throw ToolError(kExitUsage, "cannot read " + path + ": " + std::strerror(errno));
        in = &file;
    }
    std::ostringstream text;
    // Empty input copies no characters and sets the fail state of text; str() still returns an
    // empty string, so no test is needed.
    text << in->rdbuf();
    return text.str();
}

// Runs the statements of a script in order on one pooled connection (so that a transaction
// begun by one holds for the next), printing each one's result; stops at the first failure.
void runScript(const std::string& path, OutputFormat format) {
    // Reading and cutting come before a connection is taken, so an unreadable file is reported
    // without occupying one. A script without statements simply prints nothing.
    const std::vector<ScriptStatement> statements = splitStatements(readAll(path));
    const std::string source = path == "-" ? std::string("standard input") : path;
    // The capture has to start before the guard asks the pool for a connection, or
    // noPoolConnection would have no reason to show.
    TraceDetail detail;
    Orvofmdb::CFMConnectionGuard guard(Orvofmdb::FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
    if (!guard)
        throw ToolError(kExitFailed, noPoolConnection(detail));
    for (std::size_t i = 0; i < statements.size(); ++i) {
        Outcome outcome;
        try {
            outcome = runOn(guard.ptr(), statements[i].m_strText);
        } catch (SAException& e) {
            // Pushes out the results of the earlier statements, so that they appear ahead of the
            // error message. The index i is also the number of statements that succeeded: with i =
            // 2 the message names statement 3 and says that 2 ran before it.
            std::fflush(stdout);
            throw ToolError(kExitFailed, "statement " + std::to_string(i + 1) + " (line " +
                                             std::to_string(statements[i].m_lLine) + " of " +
                                             source + ") failed: " + e.ErrText().str() + "; the " +
                                             std::to_string(i) +
                                             " before it ran, the rest did not");
        }
        // Printed at once, not gathered, so the results before a failing statement have been shown
        // by the time it fails.
        printOutcome(outcome, format, true);
    }
}

}  // namespace

// Runs one statement on a pooled connection and hands its rows back instead of printing them. A
// statement without a result set gives an empty ResultSet, and its count of changed rows is
// dropped.
ResultSet fetchResult(const std::string& sql) {
    TraceDetail detail;
    Orvofmdb::CFMConnectionGuard guard(Orvofmdb::FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
    if (!guard)
        throw ToolError(kExitFailed, noPoolConnection(detail));
    try {
        // runOn copies the rows out of the command, so the result stays valid after the guard is
        // gone.
        return runOn(guard.ptr(), sql).m_result;
    } catch (SAException& e) {
        throw ToolError(kExitFailed, "the statement failed: " + e.ErrText().str());
    }
}

// The counterpart of fetchResult that prints: it keeps the full Outcome, so that a statement
// without rows can report its count. An engine error becomes a ToolError before any output is
// written.
void printStatement(const std::string& sql, OutputFormat format) {
    TraceDetail detail;
    Orvofmdb::CFMConnectionGuard guard(Orvofmdb::FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
    if (!guard)
        throw ToolError(kExitFailed, noPoolConnection(detail));
    Outcome outcome;
    try {
        outcome = runOn(guard.ptr(), sql);
    } catch (SAException& e) {
        throw ToolError(kExitFailed, "the statement failed: " + e.ErrText().str());
    }
    // A single statement uses the normal JSON layout of printResult; the one-line form is for
    // scripts.
    printOutcome(outcome, format, false);
}

namespace {

// Runs the statement through ExecuteSqlWithMultiTable (tables named) or ExecuteSQL, with
// their bounded retries; such statements return no rows.
void runExecution(const SqlArgs& args, OutputFormat format) {
    // 0 means that --tries was not given, as when only --table was used, and counts as one
    // attempt.
    const unsigned int tries = args.m_nTries == 0 ? 1 : args.m_nTries;
    TraceDetail detail;
    int rc;
    if (!args.m_vecTables.empty()) {
        // The library call takes a std::list, while the command line parser filled a vector.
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
    // These library calls return only a result code, so the number of changed rows is unknown; -1
    // prints "done", or null in JSON.
    printRowsAffected(-1, format);
}

}  // namespace

// Registers the command and picks one of three ways to run it in the callback. args and script are
// shared with the callback, but options is captured by reference and must outlive the parsing; its
// format is read only when the callback runs, after the global options are set.
void addSqlCommand(CLI::App& app, const GlobalOptions& options) {
    auto args = std::make_shared<SqlArgs>();
    auto script = std::make_shared<std::string>();
    CLI::App* sql = app.add_subcommand(
        "sql",
        "Run SQL. One STATEMENT (- reads it from standard input) without --table or --tries "
        "runs once on a pooled connection and prints its result set (or the rows it "
        "changed); with them it runs through the library's execution operations, holding "
        "the tables' locks and retrying up to N times, and returns no rows. -f FILE runs "
        "the statements of FILE (- for standard input, separated by semicolons) in order on "
        "one connection and stops at the first that fails, naming it (exit 1); in JSON each "
        "result is one line.");
    sql->add_option("statement", args->m_strStatement, "the SQL statement");
    sql->add_option("-f,--file", *script, "a file of statements (- for standard input)");
    sql->add_option("--table", args->m_vecTables,
                    "a table the statement works on; its in-process lock is held while it runs "
                    "(repeatable)");
    // The lower bound of 1 refuses an explicit 0, which keeps 0 free to mean "not given".
    sql->add_option("--tries", args->m_nTries, "attempts at most (default 1)")
        ->check(CLI::Range(1u, 1000u));
    sql->callback([args, script, &options]() {
        // The two flags are equal when both inputs are missing and when both are given, so one
        // comparison refuses both cases.
        if (script->empty() == args->m_strStatement.empty())
            throw ToolError(kExitUsage, "sql needs a STATEMENT or -f FILE, not both");
        if (!script->empty() && (!args->m_vecTables.empty() || args->m_nTries != 0))
            throw ToolError(kExitUsage, "--table and --tries take one STATEMENT, not -f FILE");
        // Replaced only after the checks above, which look at what was typed. Standard input is
        // read before the database is opened.
        if (args->m_strStatement == "-")
            args->m_strStatement = readAll("-");
        // Besides opening the pool, this sets the service status that lets the execution
        // operations retry, so it has to come before runExecution.
        openDatabase();
        if (!script->empty())
            runScript(*script, options.format());
        else if (args->m_vecTables.empty() && args->m_nTries == 0)
            printStatement(args->m_strStatement, options.format());
        else
            runExecution(*args, options.format());
    });
}

}  // namespace fmdbctl
