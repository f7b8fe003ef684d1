// The subcommands of fmdbctl: each adds itself to the command line and runs through the
// library's own operations. A command ends by returning normally (exit status 0) or by
// throwing ToolError with its status.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "ResultOutput.h"
#include "ToolSupport.h"

namespace fmdbctl {

void addCheckCommand(CLI::App& app, const GlobalOptions& options);
void addSqlCommand(CLI::App& app, const GlobalOptions& options);
void addCatalogCommands(CLI::App& app, const GlobalOptions& options);
void addMetadataCommands(CLI::App& app, const GlobalOptions& options);
void addIdsCommand(CLI::App& app, const GlobalOptions& options);
void addSchemaObjectCommands(CLI::App& app, const GlobalOptions& options);
void addImportCommand(CLI::App& app, const GlobalOptions& options);
void addExportCommand(CLI::App& app, const GlobalOptions& options);
void addPoolCommand(CLI::App& app, const GlobalOptions& options);
void addDemoCommand(CLI::App& app, const GlobalOptions& options);

// Runs sql once on a pooled connection and prints its result set (or the rows it changed);
// throws ToolError(1) when the database refuses it. The database must be open.
void printStatement(const std::string& sql, OutputFormat format);

// The rows of a select, run once on a pooled connection; throws ToolError(1) when the database
// refuses it. The database must be open.
ResultSet fetchResult(const std::string& sql);

// The count of a statement that returns no rows: "N rows affected", or "done" when rows is
// below 0 (the statement counts none); in JSON {"rows_affected": N} (null when none).
void printRowsAffected(long rows, OutputFormat format);

}  // namespace fmdbctl
