// The tool's shared ground: exit statuses, the one-line failure, the database session opened
// from the configuration, and the detail of a failure taken from the library's own trace.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "fmdb/platform/host/TraceClient.h"

namespace fmdbctl {

// Exit statuses: done, the operation failed, usage or configuration error.
enum ExitCode { kExitDone = 0, kExitFailed = 1, kExitUsage = 2 };

// A failure that ends the command: one line for stderr and the exit status.
class ToolError : public std::runtime_error {
public:
    ToolError(int exitCode, const std::string& message)
        : std::runtime_error(message), m_iExitCode(exitCode) {}
    int exitCode() const { return m_iExitCode; }

private:
    int m_iExitCode;
};

// How results are printed: an aligned table, CSV or JSON.
enum class OutputFormat { Table, Csv, Json };

// Options every subcommand sees.
struct GlobalOptions {
    OutputFormat m_eFormat = OutputFormat::Table;
    bool m_bFormatGiven = false;  // --format was on the command line
    bool m_bJson = false;         // --json, the same as --format json
    bool m_bQuiet = false;        // no progress display
    std::string m_strConfig;      // --config, exported as FMDB_CONFIG before the library reads it

    OutputFormat format() const { return m_bJson ? OutputFormat::Json : m_eFormat; }
};

// Keeps the library's trace entries of one operation in memory (the trace file still gets
// them), so that a failure can be reported with the library's own reason. Not nested: one
// capture at a time.
class TraceDetail {
public:
    TraceDetail();
    ~TraceDetail();
    TraceDetail(const TraceDetail&) = delete;
    TraceDetail& operator=(const TraceDetail&) = delete;

    // The reason of the last failure traced at level 5: the engine's message of a database
    // error (the last "dberr:" line), else the text of the first level-5 line; empty when none.
    std::string reason() const;
    // Every level-5 text captured so far, oldest first.
    std::vector<std::string> errors() const;
};

// text with its line breaks and tabs turned into single blanks, for a one-line message (an
// engine's message may have several lines).
std::string oneLine(const std::string& text);

// The trace file of a run without a configuration file, which then leaves no log file behind
// (the entries are still captured for the messages).
constexpr const char* kNoTraceFile = "/dev/null";

// Without a configuration file (and no $FMDB_TRACE_FILE), sends the trace to kNoTraceFile, so
// that a mistyped path leaves no fmdb.log in the working folder. Call before the library runs.
void discardTraceWithoutConfiguration();

// The configured trace file: $FMDB_TRACE_FILE, else [trace] file, else fmdb.log; "-" for
// stderr.
std::string traceFile();
// " (details in <trace file>)" when the trace goes to a file, else empty.
std::string seeTrace();
// The report of a connection guard that got no connection: the library's reason from detail,
// and where the trace is.
std::string noPoolConnection(const TraceDetail& detail);

// Opens the pool from the configuration (CDBMaintain::Init with the configured maximum) and
// lets the execution operations retry (the service status is set to running). Throws
// ToolError: status 2 when the configuration is incomplete or names no driver, 1 when the
// database cannot be opened.
void openDatabase();

// Throws ToolError(2) unless name is a plain table or column name (letters, digits, _ $ # and
// . qualifiers), since it is written into SQL texts as it is.
void requirePlainName(const char* what, const std::string& name);

}  // namespace fmdbctl
