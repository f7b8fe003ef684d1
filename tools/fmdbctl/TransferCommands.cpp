// fmdbctl import and export: CSV into a table, a table or query out as CSV or JSON.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Commands.h"
#include "Exporter.h"
#include "Importer.h"
#include "ResultOutput.h"

namespace fmdbctl {
namespace {

// Adds the import and export subcommands to the command-line parser and carries them out. Each add
// function binds options to heap-held settings; after parsing, the command's callback completes
// those settings from the global ones and hands them to runImport or runExport. These open the
// database, let importCsv or exportRows move the rows and fill a result, and build the stderr
// summary from it. Failures leave as exceptions through the parser to main, which prints them and
// picks the exit status.
std::string rate(std::uint64_t rows, double seconds) {
    char text[64];
    // 1000 rows in 4 seconds give "4.0 s, 250 rows/s"; a time of zero gives 0 rows/s instead of a
    // division by zero.
    std::snprintf(text, sizeof text, "%.1f s, %.0f rows/s", seconds,
                  seconds > 0 ? static_cast<double>(rows) / seconds : 0.0);
    return text;
}

// The summaries go to stderr, so that stdout holds only data; -q leaves them out.
void runImport(const ImportOptions& options) {
    openDatabase();
    // Declared outside the try block, so the counts importCsv had reached are still readable in
    // the catch.
    ImportResult result;
    try {
        importCsv(options, result);
    } catch (const ToolError& e) {
        // One line: the reason, then what the batches before it stored.
        std::string written = "; nothing was written before it";
        if (result.m_nBatches > 0)
            written = "; written before it: " + std::to_string(result.m_nRows) + " rows in " +
                      std::to_string(result.m_nBatches) + " batches (lines up to " +
                      std::to_string(result.m_lLastLine) + ")";
        // The exit code is kept and only the text grows. Other exception types pass by without the
        // note on stored batches.
        throw ToolError(e.exitCode(), e.what() + written);
    }
    if (!options.m_bProgress)
        return;
    std::string summary = "imported " + std::to_string(result.m_nRows) + " rows in " +
                          std::to_string(result.m_nBatches) + " batches into " +
                          options.m_strTable + " (" + rate(result.m_nRows, result.m_dSeconds) + ")";
    if (options.m_bSkipExisting)
        summary += "; " + std::to_string(result.m_nSkipped) + " rows already there";
    std::fprintf(stderr, "%s\n", summary.c_str());
}

void runExport(ExportOptions options, const std::string& outPath) {
    // The two tests are equal both when neither source is given and when both are, so one
    // comparison refuses both cases.
    if (options.m_strTable.empty() == options.m_strQuery.empty())
        throw ToolError(kExitUsage, "export needs either a TABLE or --query SQL, not both");
    openDatabase();
    std::FILE* out = stdout;
    // Owns only a file opened here and closes it if the export throws; it stays null for standard
    // output, which must remain open for main's last flush.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, std::fclose);
    if (!outPath.empty() && outPath != "-") {
        // Opening empties an existing file at once, so an export that fails later does not leave
        // the old content.
        file.reset(std::fopen(outPath.c_str(), "wb"));
        if (!file)
            throw ToolError(kExitUsage, "cannot write " + outPath + ": " + std::strerror(errno));
        out = file.get();
    }
    // Static because stdout goes on using this buffer after the function returns, until main
    // flushes it. setvbuf must come before any other operation on the stream.
    static char buffer[1 << 16];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    ExportResult result;
    exportRows(options, out, result);
    // The close writes out what is still buffered, so a full disk may show only here. release()
    // gives up ownership first, or the file would be closed twice.
    if (file && std::fclose(file.release()) != 0)
        throw ToolError(kExitFailed, "cannot write " + outPath + ": " + std::strerror(errno));
    if (options.m_bProgress) {
        std::fprintf(stderr, "exported %llu rows (%s)\n",
                     static_cast<unsigned long long>(result.m_nRows),
                     rate(result.m_nRows, result.m_dSeconds).c_str());
    }
}

}  // namespace

void addImportCommand(CLI::App& app, const GlobalOptions& options) {
    // Shared with the callback, which runs during parsing, after this function has returned. The
    // global options are captured by reference and must outlive the parse.
    auto args = std::make_shared<ImportOptions>();
    auto noHeader = std::make_shared<bool>(false);
    CLI::App* import = app.add_subcommand(
        "import",
        "Load a CSV file into a table with the library's bulk inserter, one atomic "
        "batch at a time under the table's lock. The first line names the columns, in any "
        "order, leaving out only the last ones (or --no-header: every column in table "
        "order); an empty field is NULL. A bad row stops the import with its line number "
        "and nothing of its batch written; a batch whose answer was lost may have been "
        "written: go on with --from-line and --skip-existing.");
    import->add_option("table", args->m_strTable, "the table")->required();
    import->add_option("file", args->m_strPath, "the CSV file (- for standard input)")->required();
    import->add_option("--batch", args->m_nBatch, "rows a batch (default 1000)")
        ->check(CLI::Range(1u, 1000000u));
    import->add_flag("--no-header", *noHeader, "the file has no line of column names");
    import
        ->add_option("--from-line", args->m_lFromLine,
                     "pass over the records that begin before line N (to go on after an "
                     "import that ended)")
        ->check(CLI::PositiveNumber);
    import->add_flag("--skip-existing", args->m_bSkipExisting,
                     "pass over the rows whose primary key the table already holds");
    import->callback([args, noHeader, &options]() {
        args->m_bHeader = !*noHeader;
    // Read here and not at registration, when -q has not been parsed yet.
    args->m_bProgress = !options.m_bQuiet;
    runImport(*args);
});
}  // namespace fmdbctl

void addExportCommand(CLI::App& app, const GlobalOptions& options) {
    auto args = std::make_shared<ExportOptions>();
    auto format = std::make_shared<std::string>("csv");
    auto outPath = std::make_shared<std::string>();
    auto noHeader = std::make_shared<bool>(false);
    CLI::App* exporter = app.add_subcommand(
        "export",
        "Write a table's rows, or a query's, as CSV or JSON with the library's bulk "
        "reader, streamed batch by batch so memory stays flat. A table comes in the order "
        "of its primary key when it has one, else in the engine's order; for another "
        "order give --query \"select ... order by ...\". NULL is an empty field, an empty "
        "text \"\".");
    // Not marked required, since --query can take its place; runExport checks the pair.
    exporter->add_option("table", args->m_strTable, "the table");
    exporter->add_option("--query", args->m_strQuery, "a select to export instead of a table");
    // Kept for its count: the string already starts as "csv", so its value cannot tell whether the
    // option was given.
    CLI::Option* ownFormat = exporter->add_option("--format", *format, "csv (default) or json")
                                 ->check(CLI::IsMember({"csv", "json"}))
                                 ->option_text("csv|json");
    exporter->add_option("-o,--output", *outPath, "the file to write (default standard output)");
    exporter->add_flag("--no-header", *noHeader, "CSV without the line of column names");
    exporter->callback([args, format, ownFormat, outPath, noHeader, &options]() {
        // The export's own --format, else the global one, which may not ask for a table.
        if (ownFormat->count() > 0) {
            args->m_eFormat = *format == "json" ? OutputFormat::Json : OutputFormat::Csv;
        } else if (options.m_bFormatGiven || options.m_bJson) {
            args->m_eFormat = options.format();
            // Reached only when a global format was asked for: "--format table export T" is
            // refused, while plain "export T" keeps the default of ExportOptions.
            if (args->m_eFormat == OutputFormat::Table)
                throw ToolError(kExitUsage,
                                "export writes csv or json, not table: give "
                                "--format csv or --format json");
        }
        args->m_bHeader = !*noHeader;
        args->m_bProgress = !options.m_bQuiet;
        runExport(*args, *outPath);
    });
}

}  // namespace fmdbctl
