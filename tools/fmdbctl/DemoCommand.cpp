// fmdbctl demo: a tour on an embedded SQLite file of its own: an alarm table, 100 000
// generated alarms imported with the progress bar, a query, the pool figures and the rate.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Commands.h"
#include "Importer.h"
#include "PoolFigures.h"
#include "ResultOutput.h"
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/platform/sqlapi/SATableSchema.h"

namespace fmdbctl {
namespace {

// Runs a self-contained tour: it writes a configuration and a CSV file of generated alarms into
// one folder, then creates a table, imports the file and reports on the result. addDemoCommand()
// binds the arguments and runDemo() drives the steps. Their order matters: writeConfig() points
// FMDB_CONFIG at the new file before openDatabase() runs, and createTable() must precede the
// import. The header line, the table's columns and the final query all rely on the same column
// names. Text output goes out step by step, while JSON is gathered into one object and written at
// the end.
const char* const kDemoTable = "tbl_demo_alarm";

struct DemoArgs {
    // Both defaults are repeated as text in the help of addDemoCommand(); change them together.
    std::string m_strDir = "fmdbctl-demo";
    unsigned int m_nRows = 100000;
};

// The demo's own configuration: a SQLite file and a trace file in dir, no password.
void writeConfig(const std::filesystem::path& dir) {
    const std::filesystem::path ini = dir / "fmdb.ini";
    {
        // Replaces the file of an earlier run. The inner block closes the stream, and so flushes
        // it, before the file's mode is changed and its path is published.
        std::ofstream out(ini, std::ios::trunc);
        out << "; written by fmdbctl demo\n"
               "[/orvo/ifms/fmdb/config]\nconnection = 5\nminconnection = 1\n"
               "keepconnection = 1\ntimeout = 600\nconnpooltimeout = 30\ndbsection = alarm\n\n"
               "[/orvo/ifms/databaseparam/alarm]\ndbname = DEMODB\n\n"
               "[dbserver:DEMODB]\ntype = sqlite\nlib = sqlite3\nserviceName = "
            << (dir / "alarm.db").string()
            << "\nuser = fm\nbusyTimeoutMs = 5000\n\n[system]\nlocalDBServerName = DEMODB\n\n"
               "[trace]\nfile = "
            << (dir / "fmdb.log").string() << "\nlevel = 3\nmodules = all\n";
        if (!out)
            throw ToolError(kExitFailed, "cannot write " + ini.string());
    }
    ::chmod(ini.c_str(), 0600);
    ::setenv("FMDB_CONFIG", ini.c_str(), 1);
    // The demo's configuration names its trace file, also when the tool found none at the start.
    const char* trace = std::getenv("FMDB_TRACE_FILE");
    // Only the tool's own placeholder is removed; another value of FMDB_TRACE_FILE stays in force.
    if (trace && std::strcmp(trace, kNoTraceFile) == 0)
        ::unsetenv("FMDB_TRACE_FILE");
}

// Alarms of 100 network elements, with quoted texts that hold commas and quotes.
void writeAlarms(const std::filesystem::path& file, unsigned int rows) {
    // The deleter closes the file on each way out, including a throw from writeOut().
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "wb"),
                                                        std::fclose);
    if (!out)
        throw ToolError(kExitFailed, "cannot write " + file.string() + ": " + std::strerror(errno));
    std::string text = "id,ne,severity,fdn,info\n";
    static const char* const kCauses[] = {"loss of signal", "\"link down\", port disabled",
                                          "temperature high", "power supply, unit B",
                                          "fan failure"};
    // snprintf returns the full length even when it truncates, and that length is appended below,
    // so the buffer must hold the longest line. With at most 10 000 000 rows and these causes a
    // line stays under 100 characters; check this when adding longer texts.
    char line[256];
    for (unsigned int i = 0; i < rows; ++i) {
        std::string info;
        // Quoted beforehand, because the format inserts it with a bare %s and the comma in "power
        // supply, unit B" would otherwise split the field.
        appendCsvField(info, kCauses[i % 5]);
        // Row i = 107 gets id 108, ne 7, severity 3, shelf 3, slot 5 and the cause "temperature
        // high". Severity and cause both follow i % 5, so each severity has one cause.
        const int length =
            std::snprintf(line, sizeof line, "%u,%u,%u,\"NE=%u,SHELF=%u,SLOT=%u\",%s\n", i + 1,
                          i % 100, i % 5 + 1, i % 100, i % 8, i % 17, info.c_str());
        text.append(line, static_cast<std::size_t>(length));
        // Written out about a mebibyte at a time, so memory does not grow with the number of rows.
        if (text.size() > (1 << 20)) {
            writeOut(text, out.get());
            text.clear();
        }
    }
    // The remainder, which for a small row count is the whole file.
    writeOut(text, out.get());
}

void createTable() {
    // The ids start at 1 on each run, so rows left by an earlier run would clash with the key. The
    // result is not checked, since a first run has no table to drop.
    Orvofmdb::CFMDBTools::DropTable(kDemoTable);
    SATableSchema schema;
    schema.SetTableName(SAString(kDemoTable));
    Orvofmdb::CFMDBTools::AddLongColumn(schema, "id", true);
    Orvofmdb::CFMDBTools::AddLongColumn(schema, "ne", true);
    Orvofmdb::CFMDBTools::AddLongColumn(schema, "severity", true);
    // The widths leave room for the generated texts: the longest fdn, such as
    // NE=99,SHELF=7,SLOT=16, has 21 characters and the longest info 26.
    Orvofmdb::CFMDBTools::AddVarcharColumn(schema, "fdn", 64, true);
    Orvofmdb::CFMDBTools::AddVarcharColumn(schema, "info", 128, false);
    schema.AppendOneKey(SAString("id"));
    // Declared ahead of CreateTable(), whose failure its reason() is to explain.
    TraceDetail detail;
    if (Orvofmdb::CFMDBTools::CreateTable(schema) != Orvofmdb::kFMDBSuccess)
        throw ToolError(kExitFailed, "cannot create table " + std::string(kDemoTable) + ": " +
                                         detail.reason() + seeTrace());
}

void runDemo(const DemoArgs& args, const GlobalOptions& options) {
    std::error_code error;
    std::filesystem::create_directories(args.m_strDir, error);
    // The configuration names the database and trace file by full path, so it also works from
    // another working directory.
    const std::filesystem::path dir = std::filesystem::absolute(args.m_strDir, error);
    if (error)
        throw ToolError(kExitUsage,
                        "cannot use the folder " + args.m_strDir + ": " + error.message());
    // In JSON the tour's words go to stderr, so that stdout holds one JSON object.
    const bool json = options.format() == OutputFormat::Json;
    std::FILE* words = json ? stderr : stdout;
    writeConfig(dir);
    const std::filesystem::path alarms = dir / "alarms.csv";
    writeAlarms(alarms, args.m_nRows);
    std::fprintf(words, "demo: configuration %s, database %s\n", (dir / "fmdb.ini").c_str(),
                 (dir / "alarm.db").c_str());

    openDatabase();
    createTable();
    std::fprintf(words, "demo: created table %s; importing %u alarms from %s\n", kDemoTable,
                 args.m_nRows, alarms.c_str());
    // Pushes the words out before the import starts to show its progress.
    std::fflush(words);

    ImportOptions import;
    import.m_strTable = kDemoTable;
    import.m_strPath = alarms.string();
    import.m_nBatch = 1000;
    import.m_bProgress = !options.m_bQuiet;
    ImportResult result;
    importCsv(import, result);
    // A run too short to measure gives 0 rather than a division by zero, whose infinity would not
    // be valid JSON. For example, 100 000 rows in 0.8 s give 125 000 rows/s.
    const double rate = result.m_dSeconds > 0 ? result.m_nRows / result.m_dSeconds : 0.0;
    std::fprintf(words, "demo: imported %llu alarms in %llu batches, %.2f s, %.0f rows/s\n\n",
                 static_cast<unsigned long long>(result.m_nRows),
                 static_cast<unsigned long long>(result.m_nBatches), result.m_dSeconds, rate);

    // The table name is spelled out here and must match kDemoTable. The default 100 000 alarms
    // give 20 000 for each of the five severities.
    const ResultSet bySeverity = fetchResult(
        "select severity, count(*) as alarms from tbl_demo_alarm group by severity "
        "order by severity");
    // Fetched after the query and before either report starts, so a failure in fetching leaves no
    // half-written JSON object on stdout.
    const ResultSet pool = poolFigures();
    if (json) {
        std::string text = "{\"configuration\":";
        appendJsonString(text, (dir / "fmdb.ini").string());
        text += ",\"database\":";
        appendJsonString(text, (dir / "alarm.db").string());
        // The fixed text takes 48 characters, which leaves 79 for the four numbers.
        char figures[128];
        std::snprintf(figures, sizeof figures,
                      ",\"imported\":%llu,\"batches\":%llu,\"seconds\":%.3f,\"rows_per_s\":%.0f",
                      static_cast<unsigned long long>(result.m_nRows),
                      static_cast<unsigned long long>(result.m_nBatches), result.m_dSeconds, rate);
        text += figures;
        text += ",\"by_severity\":";
        appendJsonRows(text, bySeverity);
        text += ",\"pool\":";
        appendJsonRows(text, pool);
        writeOut(text + "}\n", stdout);
        return;
    }
    std::printf("demo: alarms by severity\n");
    std::fflush(stdout);
    printResult(bySeverity, options.format(), stdout);
    std::printf("\ndemo: this process's pool figures\n");
    std::fflush(stdout);
    printResult(pool, options.format(), stdout);
    // The files stay in the folder for this. The command has to name FMDB_CONFIG because the
    // setenv in writeConfig() ends with this process.
    std::printf("\ndemo: done; try  FMDB_CONFIG=%s fmdbctl export %s --format json | head\n",
                (dir / "fmdb.ini").c_str(), kDemoTable);
}

}  // namespace

void addDemoCommand(CLI::App& app, const GlobalOptions& options) {
    // The options write into this object and the callback reads it during parsing, after this
    // function has returned; the copy of the pointer in the callback keeps it alive. The global
    // options are held by reference and must outlive the parse.
    auto args = std::make_shared<DemoArgs>();
    CLI::App* demo = app.add_subcommand(
        "demo",
        "A tour on an embedded SQLite file of its own in DIR: creates an alarm table, "
        "imports generated alarms with the progress bar, queries them and shows the "
        "pool figures and the rows per second. Ignores --config.");
    demo->add_option("--dir", args->m_strDir,
                     "the folder for the demo's files (default "
                     "fmdbctl-demo)");
    // The range refuses 0, and its upper end bounds the line length that writeAlarms() counts on.
    demo->add_option("--rows", args->m_nRows, "alarms to generate (default 100000)")
        ->check(CLI::Range(1u, 10000000u));
    demo->callback([args, &options]() { runDemo(*args, options); });
}

}  // namespace fmdbctl
