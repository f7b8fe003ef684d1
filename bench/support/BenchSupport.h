// Support shared by the benchmark programs: raw SQLite handles opened as the library's SQLite
// driver opens its connections, the alarm rows both sides work on, the library's pass of the
// bulk reader over them, the bench's temporary folder with the library's configuration, the
// instructions a child run of the program counts under callgrind, and a reporter that keeps each
// benchmark's real time for a summary of library/raw figures next to their budgets.
//
// Header-only, included by one program each. The raw helpers throw std::runtime_error with the
// engine's message; runBenchmarks() reports that, or an SAException, and returns 1.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <ace/Time_Value.h>

#include "fmdb/StatementHelper/SABulkReaderHelper.h"
#include "fmdb/StatementHelper/SAInserterHelper.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/host/OrvoDBConnPool.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/platform/sqlapi/SAException.h"

namespace fmdbbench {

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
// An open raw connection, closed when it goes.
using RawDb = std::unique_ptr<sqlite3, DbCloser>;

struct StmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
// A prepared raw statement, finalized when it goes.
using RawStmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// Runs SQL without results; throws with the statement and the engine's message.
inline void rawExec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "error";
        sqlite3_free(message);
        throw std::runtime_error(sql + ": " + text);
    }
}

// How a connection flushes its commits: Full, the engine's default, waits for the disk at every
// commit; Normal, in WAL journal, only at checkpoints (a power cut can lose the last commits, a
// crash of the program cannot).
enum class Synchronous { Full, Normal };

inline const char* synchronousPragma(Synchronous synchronous) {
    return synchronous == Synchronous::Normal ? "PRAGMA synchronous=NORMAL"
                                              : "PRAGMA synchronous=FULL";
}

// Opens the file as the library's SQLite driver opens its connections: no per-call mutex of the
// engine (a connection belongs to one thread at a time), WAL journal, a busy time-out of
// 5000 ms, foreign keys on; synchronous as asked (the library's connections get the same through
// setSynchronous below).
inline RawDb openRaw(const std::string& path, Synchronous synchronous = Synchronous::Full) {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(path.c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close_v2(raw);
        throw std::runtime_error("cannot open " + path);
    }
    RawDb db(raw);
    sqlite3_busy_timeout(db.get(), 5000);
    rawExec(db.get(), "PRAGMA journal_mode=WAL");
    rawExec(db.get(), "PRAGMA foreign_keys=ON");
    rawExec(db.get(), synchronousPragma(synchronous));
    return db;
}

// Sets synchronous on a library connection. The server entry's synchronous key sets it on every
// connection a pool opens; the benches switch between the two settings within one run, on the
// connections of one pool, so they send the pragma, which the library hands to the engine as it
// is.
inline void setSynchronous(SAConnection& connection, Synchronous synchronous) {
    SACommand pragma(&connection, synchronousPragma(synchronous));
    pragma.Execute();
}

// Sets synchronous on every connection of the maintainer's pool (opening the pool and all its
// connections first), so that whatever connection a helper borrows flushes as the raw side does.
inline void setSynchronous(Synchronous synchronous) {
    Orvofmdb::CDBMaintain* maintainer = Orvofmdb::CDBMaintain::instance();
    if (maintainer->GetDBPool() == nullptr && maintainer->Init(5) != Orvofmdb::kFMDBSuccess)
        throw std::runtime_error("the library's pool did not open");
    OrvoDBConnPool* pool = maintainer->GetDBPool();
    const ACE_Time_Value noWait(0, 0);
    std::vector<OrvoTransaction*> held;
    while (OrvoTransaction* transaction = pool->getTransaction(&noWait))
        held.push_back(transaction);
    for (OrvoTransaction* transaction : held) {
        setSynchronous(*transaction->getConn().ptr(), synchronous);
        pool->releaseTransaction(*transaction);
    }
    if (held.empty())
        throw std::runtime_error("no connection of the library's pool was free");
}

// Prepares one statement; throws with the statement and the engine's message.
inline RawStmt prepareRaw(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        const std::string error = sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
        throw std::runtime_error(sql + ": " + error);
    }
    return RawStmt(stmt);
}

// The columns of the alarm tables the benches create.
constexpr const char* kAlarmColumns =
    "(ne INTEGER, severity INTEGER, fdn VARCHAR(64), info VARCHAR(48))";

// Caller buffers of alarm rows, column for column: two integers (of the type the library side
// takes), an FDN such as NE=12,SHELF=3,SLOT=7,PORT=15 and a 40-byte text.
template <typename Int>
struct AlarmBuffers {
    std::vector<Int> m_vecNe;
    std::vector<Int> m_vecSeverity;
    std::vector<std::string> m_vecFdn;
    std::vector<std::string> m_vecInfo;

    // Empty rows, to be filled by a read.
    explicit AlarmBuffers(int rows)
        : m_vecNe(rows), m_vecSeverity(rows), m_vecFdn(rows), m_vecInfo(rows) {}

    // The same rows on every run: row i belongs to NE i/1000.
    static AlarmBuffers filled(int rows) {
        AlarmBuffers b(rows);
        char fdn[64];
        char info[48];
        for (int i = 0; i < rows; ++i) {
            b.m_vecNe[i] = i / 1000;
            b.m_vecSeverity[i] = i % 5 + 1;
            std::snprintf(fdn, sizeof fdn, "NE=%d,SHELF=%d,SLOT=%d,PORT=%d", i / 1000, i % 8,
                          i % 17, i % 32);
            b.m_vecFdn[i] = fdn;
            std::snprintf(info, sizeof info, "loss of signal on port, alarm %08d     ", i);
            b.m_vecInfo[i].assign(info, 40);
        }
        return b;
    }
};

// Binds row i of the buffers to the four parameters of an insert; the texts stay in the buffers.
template <typename Int>
void bindAlarmRow(sqlite3_stmt* stmt, const AlarmBuffers<Int>& rows, int i) {
    sqlite3_bind_int64(stmt, 1, rows.m_vecNe[i]);
    sqlite3_bind_int64(stmt, 2, rows.m_vecSeverity[i]);
    sqlite3_bind_text(stmt, 3, rows.m_vecFdn[i].data(), static_cast<int>(rows.m_vecFdn[i].size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(stmt, 4, rows.m_vecInfo[i].data(), static_cast<int>(rows.m_vecInfo[i].size()),
                      SQLITE_STATIC);
}

// The first count rows through one prepared insert in one BEGIN IMMEDIATE transaction: bind,
// step, reset, then commit. A failed step rolls the transaction back and throws.
template <typename Int>
void insertRaw(sqlite3* db, const std::string& table, const AlarmBuffers<Int>& rows, int count) {
    RawStmt stmt = prepareRaw(db, "INSERT INTO " + table + " VALUES(?, ?, ?, ?)");
    rawExec(db, "BEGIN IMMEDIATE");
    for (int i = 0; i < count; ++i) {
        bindAlarmRow(stmt.get(), rows, i);
        if (sqlite3_step(stmt.get()) != SQLITE_DONE) {
            const std::string error = sqlite3_errmsg(db);
            rawExec(db, "ROLLBACK");
            throw std::runtime_error(error);
        }
        sqlite3_reset(stmt.get());
    }
    rawExec(db, "COMMIT");
}

// The raw side of a bulk insert benchmark: on a connection of its own to the file db, each
// iteration empties table (not timed), then inserts the first count rows with insertRaw().
template <typename Int>
void benchRawBulkInsert(benchmark::State& state, const std::string& db, const std::string& table,
                        const AlarmBuffers<Int>& rows, int count,
                        Synchronous synchronous = Synchronous::Full) {
    RawDb raw = openRaw(db, synchronous);
    for (auto _ : state) {
        state.PauseTiming();
        rawExec(raw.get(), "DELETE FROM " + table);
        state.ResumeTiming();
        insertRaw(raw.get(), table, rows, count);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// One pass of the bulk reader over table (alarm_read unless named) on connection, a batch of
// SABulkReaderHelper::BATCH_ROWS rows a fetch into buffers (which hold that many rows); the rows
// read, or -1 when a fetch failed.
inline long readAlarmTable(SAConnection& connection, AlarmBuffers<int>& buffers,
                           const char* table = "alarm_read") {
    SABulkReaderHelper helper;
    helper.addTable(table);
    helper.addField("ne", "");
    helper.addField("severity", "");
    helper.addField("fdn", "");
    helper.addField("info", "");
    helper.addBuffer(&buffers.m_vecNe);
    helper.addBuffer(&buffers.m_vecSeverity);
    helper.addBuffer(&buffers.m_vecFdn);
    helper.addBuffer(&buffers.m_vecInfo);
    helper.setConnection(&connection);
    long rowsRead = 0;
    int got = 0;
    do {
        got = helper.fetch();
        benchmark::DoNotOptimize(buffers.m_vecFdn.data());
        rowsRead += got;
    } while (got == SABulkReaderHelper::BATCH_ROWS);
    return got < 0 ? -1 : rowsRead;
}

// Inserts row i of rows into table through a row inserter of its own, as a caller inserts one
// new row; whether it went in.
inline bool insertRowWithHelper(const char* table, const AlarmBuffers<int>& rows, int i) {
    SAInserterHelper helper;
    helper.setTable(table);
    helper.addValue(static_cast<long>(rows.m_vecNe[i]));
    helper.addValue(static_cast<long>(rows.m_vecSeverity[i]));
    helper.addValue(rows.m_vecFdn[i].c_str());
    helper.addValue(rows.m_vecInfo[i].c_str());
    helper.execute(nullptr);
    return helper.getStatus() == 0;
}

// The benchmark loop of a bulk read: one pass of readAlarmTable on connection an iteration, each
// expected to read rows rows; a failed fetch or a missing row ends it with an error.
inline void benchAlarmTableRead(benchmark::State& state, SAConnection& connection, long rows) {
    AlarmBuffers<int> buffers(SABulkReaderHelper::BATCH_ROWS);
    long rowsRead = 0;
    for (auto _ : state) {
        const long got = readAlarmTable(connection, buffers);
        if (got < 0) {
            state.SkipWithError("the fetch failed");
            break;
        }
        rowsRead += got;
    }
    if (rowsRead != state.iterations() * rows)
        state.SkipWithError("rows missing");
    state.SetItemsProcessed(state.iterations() * rows);
}

// A fresh folder under the system's temporary directory, removed with all it holds when the
// object goes. Throws std::runtime_error when it cannot be made.
class BenchFolder {
public:
    // prefix names the folder: <temp>/<prefix>-XXXXXX.
    explicit BenchFolder(const std::string& prefix) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_strDir = pattern;
    }
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_strDir, ignored);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    const std::string& path() const { return m_strDir; }
    std::string file(const std::string& name) const { return m_strDir + "/" + name; }

private:
    std::string m_strDir;
};

// The trace section: every module at the given level.
inline std::string traceConfig(int level) {
    return "[trace]\nlevel = " + std::to_string(level) + "\nmodules = all\n";
}

// A configuration whose alarm database is the pool BENCHDB on the SQLite file db (5 connections,
// at least 1, kept), with the trace at the given level.
inline std::string poolConfig(const std::string& db, int traceLevel) {
    return "[/orvo/ifms/fmdb/config]\nconnection = 5\nminconnection = 1\n"
           "keepconnection = 1\ntimeout = 600\nconnpooltimeout = 30\n"
           "dbsection = alarm\n\n"
           "[/orvo/ifms/databaseparam/alarm]\ndbname = BENCHDB\n\n"
           "[dbserver:BENCHDB]\ntype = sqlite\nlib = sqlite3\nserviceName = " +
           db +
           "\nuser = fm\nbusyTimeoutMs = 5000\n\n"
           "[system]\nlocalDBServerName = BENCHDB\n\n" +
           traceConfig(traceLevel);
}

// Writes text as the library's configuration file fmdb.ini in the folder and points
// FMDB_CONFIG at it and FMDB_TRACE_FILE at trace.log there, so that neither the configuration
// nor the trace touches the working directory. Call it before the library reads either.
inline void configureLibrary(const BenchFolder& folder, const std::string& text) {
    const std::string config = folder.file("fmdb.ini");
    std::FILE* out = std::fopen(config.c_str(), "w");
    if (out == nullptr)
        throw std::runtime_error("cannot write " + config);
    std::fputs(text.c_str(), out);
    std::fclose(out);
    setenv("FMDB_CONFIG", config.c_str(), 1);
    setenv("FMDB_TRACE_FILE", folder.file("trace.log").c_str(), 1);
}

// Runs program with arg (none when null) as a child and returns its peak resident size in KiB
// (ru_maxrss), or -1 when it could not run or did not exit with status 0.
inline long childPeakKiB(const char* program, const char* arg) {
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        execl(program, program, arg, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

// Runs this program again with arg under valgrind's callgrind, instrumentation and collection off
// until the program turns them on around the part it counts (CALLGRIND_START_INSTRUMENTATION and
// CALLGRIND_TOGGLE_COLLECT), its output in outFile and its standard streams on /dev/null (so
// that a child waiting for the end of its input starts at once). The instructions collected, or
// -1 when valgrind is missing or the run did not exit with status 0.
inline double callgrindInstructions(const char* arg, const std::string& outFile) {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return -1;
    self[length] = '\0';
    const std::string outArg = "--callgrind-out-file=" + outFile;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execlp("valgrind", "valgrind", "--tool=callgrind", "--instr-atstart=no",
                 "--collect-atstart=no", outArg.c_str(), self, arg, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    // The collected total is the file's "totals:" line (older versions write "summary:" only).
    std::ifstream in(outFile);
    std::string line;
    double total = -1;
    while (std::getline(in, line)) {
        if (line.compare(0, 7, "totals:") == 0)
            total = std::atof(line.c_str() + 7);
        else if (line.compare(0, 8, "summary:") == 0 && total < 0)
            total = std::atof(line.c_str() + 8);
    }
    return total > 0 ? total : -1;
}

inline double median(std::vector<long> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The console output, plus the real time per iteration of each benchmark kept for the summary:
// the median of its repetitions when repetitions are given, else its one run. Runs that ended in
// an error are left out, and so are the lines of the summary that need them.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, as the benchmark library's own main does.
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            // Kept as "<function>[/<args>][/threads:<n>]", e.g. "BM_PgStorm/Raw/P:4".
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty())
                name += "/" + run.run_name.args;
            if (!run.run_name.threads.empty())
                name += "/" + run.run_name.threads;
            const double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    m_mapSeconds[name] = seconds;
                    keepCounters(name, run);
                    m_setMedian.insert(name);
                }
            } else if (m_setMedian.count(name) == 0) {
                m_mapSeconds[name] = seconds;
                keepCounters(name, run);
            }
        }
    }

    // The kept real seconds per iteration of the benchmark function name; false if none.
    bool seconds(const std::string& name, double& value) const {
        auto found = m_mapSeconds.find(name);
        if (found == m_mapSeconds.end())
            return false;
        value = found->second;
        return true;
    }

    // A user counter of the benchmark (its median over the repetitions when there are any);
    // false if none.
    bool counter(const std::string& name, const std::string& key, double& value) const {
        auto found = m_mapCounters.find(name + "\n" + key);
        if (found == m_mapCounters.end())
            return false;
        value = found->second;
        return true;
    }

    // Throughput of the library side against the raw side: the raw time over the library's
    // (1.0 is as fast as the raw API; higher is faster). False if either is missing.
    bool ratio(const std::string& raw, const std::string& library, double& value) const {
        double r = 0;
        double l = 0;
        if (!seconds(raw, r) || !seconds(library, l) || l <= 0)
            return false;
        value = r / l;
        return true;
    }

    // The summary's heading.
    static void heading(const char* text) { std::printf("\nsummary (%s)\n", text); }

    // One line of the summary: label and figure, then the budget and whether it was met when a
    // budget is given.
    static void line(const char* label, const std::string& figure, const char* budget = nullptr,
                     bool met = true) {
        if (budget == nullptr)
            std::printf("  %-34s %s\n", label, figure.c_str());
        else
            std::printf("  %-34s %-24s budget %-8s %s\n", label, figure.c_str(), budget,
                        met ? "ok" : "MISSED");
    }

    // "<side>/raw <ratio>" of library against raw, with budget when given: met when the ratio is
    // at least minimum. Nothing when either benchmark did not run.
    void ratioLine(const char* label, const char* raw, const char* library, const char* side,
                   const char* budget = nullptr, double minimum = 0) const {
        double value = 0;
        if (!ratio(raw, library, value))
            return;
        char figure[48];
        std::snprintf(figure, sizeof figure, "%s/raw %.3f", side, value);
        line(label, figure, budget, value >= minimum);
    }

    // The time per iteration of name in microseconds, with budget when given: met when under
    // limit microseconds. Nothing when the benchmark did not run.
    void microsLine(const char* label, const char* name, const char* budget = nullptr,
                    double limit = 0) const {
        double value = 0;
        if (!seconds(name, value))
            return;
        char figure[48];
        std::snprintf(figure, sizeof figure, "%.3f us", value * 1e6);
        line(label, figure, budget, value * 1e6 < limit);
    }

private:
    void keepCounters(const std::string& name, const Run& run) {
        for (const auto& entry : run.counters)
            m_mapCounters[name + "\n" + entry.first] = entry.second.value;
    }

    std::map<std::string, double> m_mapSeconds;   // function name -> real seconds per iteration
    std::map<std::string, double> m_mapCounters;  // function name "\n" counter -> value
    std::set<std::string> m_setMedian;            // names whose kept figure is a median
};

// The program's main: runs the benchmarks the command line selects through a SummaryReporter,
// then prints the summary. Returns 1 on an unknown argument or when a benchmark threw.
inline int runBenchmarks(int argc, char** argv,
                         const std::function<void(const SummaryReporter&)>& summary) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    try {
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } catch (const SAException& e) {
        std::fprintf(stderr, "SAException %d: %s\n", e.ErrNativeCode(),
                     e.ErrText().GetMultiByteChars());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    summary(reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace fmdbbench
