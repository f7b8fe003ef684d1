// The statement helpers on the PostgreSQL server against raw libpq in one run: a bulk insert of
// 100 000 alarm rows (raw: COPY in binary, and one prepared INSERT per row in one transaction),
// reading them back in batches of 200 into the same caller buffers (raw: the rows of a prepared
// select copied into the buffers, in single-row mode and as one whole result), and 2 000
// single-row inserts in autocommit (raw: one prepared insert on a connection kept open; the
// library: a row inserter per row, its connection from the pool); the storm, 1 000 000 rows
// from 1, 2, 4 and 8 processes at once in batches of 10 000 (raw: binary COPY); and the read
// storm, 8 processes at once each reading 1 000 000 rows in batches of 200 (raw: single-row mode).
//
//   eval "$(scripts/pg.sh start)"
//   ./build/bench/bench/postgresql_bench --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//
// The server is the one of the environment (PGHOST, PGPORT, PGUSER, as scripts/pg.sh env prints
// them); the program makes a database of its own there and drops it at the end. Both sides use the
// same server, loopback and table layout; emptying the insert tables is not timed.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "bench/support/PgBenchSupport.h"
#include "fmdb/StatementHelper/SABulkInserterHelper.h"
#include "fmdb/StatementHelper/SABulkReaderHelper.h"
#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SAConnection.h"

namespace {

using fmdbbench::SummaryReporter;

// Times the database library's bulk insert, bulk read and single-row insert against hand-written
// libpq calls that do the same work on a PostgreSQL server. main builds the shared BenchServer
// first, which creates a database, loads the read table and configures the library, and the
// registered benchmarks then reach it through server(). Each benchmark opens its own connection
// and touches its own insert table, while the read benchmarks share alarm_read, which stays
// unchanged after set-up. Finally printSummary turns pairs of timings into throughput ratios. The
// BenchServer destructor drops the database when the process ends.
constexpr int kRows = 100000;
// Must not exceed kRows, since the single-row benchmarks take rows 0 to kSingleRows - 1 of the
// same filled buffers.
constexpr int kSingleRows = 2000;
constexpr int kBatch = SABulkReaderHelper::BATCH_ROWS;

using AlarmBuffers = fmdbbench::AlarmBuffers<int>;

using RawConn = fmdbbench::RawPgConn;
using fmdbbench::connectRaw;
using fmdbbench::copyRaw;
using fmdbbench::rawExec;
using fmdbbench::RawResult;
void rawPrepare(PGconn* conn, const char* name, const std::string& sql) {
    // With no parameter types given, the server infers them from the table's columns. Statement
    // names belong to one session, so two benchmarks can both use "ins" for different tables as
    // long as each has its own connection.
    RawResult result(PQprepare(conn, name, sql.c_str(), 0, nullptr));
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK)
        throw std::runtime_error(sql + ": " + PQerrorMessage(conn));
}

// One prepared insert (named "ins") of row i with text parameters.
bool insertRowRaw(PGconn* conn, const AlarmBuffers& rows, int i) {
    // Named locals, because values holds only pointers and the digits must stay alive until
    // PQexecPrepared has returned.
    const std::string ne = std::to_string(rows.m_vecNe[i]);
    const std::string severity = std::to_string(rows.m_vecSeverity[i]);
    const char* values[] = {ne.c_str(), severity.c_str(), rows.m_vecFdn[i].c_str(),
                            rows.m_vecInfo[i].c_str()};
    // Null lengths and formats mean that each parameter is text ended by NUL, so the strings must
    // not contain a NUL themselves. The caller must have prepared "ins" on this same connection.
    RawResult result(PQexecPrepared(conn, "ins", 4, values, nullptr, nullptr, 0));
    return PQresultStatus(result.get()) == PGRES_COMMAND_OK;
}

// The bench database on the server, its tables and rows, and the library's configuration.
struct BenchServer {
    fmdbbench::BenchFolder m_folder{"fmdbpgbench"};
    // The process id keeps the names of two runs going at once on one machine apart.
    std::string m_strDb = "fmdbbench_" + std::to_string(::getpid());
    AlarmBuffers m_rows = AlarmBuffers::filled(kRows);

    BenchServer() {
        {
            RawConn admin = connectRaw("postgres");
            rawExec(admin.get(), "CREATE DATABASE " + m_strDb);
        }
        setenv("FMDB_BENCH_DB", m_strDb.c_str(), 1);  // for the storm's processes
        RawConn conn = connectRaw(m_strDb);
        for (const char* table : {"bulk_raw", "bulk_rawins", "bulk_helper", "single_raw",
                                  "single_helper", "alarm_read", "storm"})
            rawExec(conn.get(), std::string("CREATE TABLE ") + table + fmdbbench::kAlarmColumns);
        copyRaw(conn.get(), "alarm_read", m_rows, kRows);
        rawExec(conn.get(), "VACUUM ANALYZE alarm_read");
        fmdbbench::configureLibrary(m_folder, fmdbbench::pgPoolConfig(m_strDb));
    }
    ~BenchServer() {
        try {
            RawConn admin = connectRaw("postgres");
            rawExec(admin.get(), "DROP DATABASE IF EXISTS " + m_strDb + " WITH (FORCE)");
        } catch (const std::exception&) {
        }
    }
};

BenchServer& server() {
    // Built on the first call and destroyed at normal program exit. If the constructor throws, the
    // object does not count as built and the exception reaches the caller.
    static BenchServer instance;
    return instance;
}

void BM_PgBulkInsert_RawCopy(benchmark::State& state) {
    BenchServer& s = server();
    RawConn conn = connectRaw(s.m_strDb);
    for (auto _ : state) {
        state.PauseTiming();
        rawExec(conn.get(), "TRUNCATE bulk_raw");
        state.ResumeTiming();
        copyRaw(conn.get(), "bulk_raw", s.m_rows, kRows);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PgBulkInsert_RawInsertPerRow(benchmark::State& state) {
    BenchServer& s = server();
    RawConn conn = connectRaw(s.m_strDb);
    // Prepared once outside the timed loop, so the iterations pay for execution only.
    rawPrepare(conn.get(), "ins", "INSERT INTO bulk_rawins VALUES($1, $2, $3, $4)");
    for (auto _ : state) {
        state.PauseTiming();
        rawExec(conn.get(), "TRUNCATE bulk_rawins");
        state.ResumeTiming();
        // One transaction around all rows, so that they share a single commit; BEGIN and COMMIT
        // are both inside the timed part.
        rawExec(conn.get(), "BEGIN");
        for (int i = 0; i < kRows; ++i) {
            if (!insertRowRaw(conn.get(), s.m_rows, i)) {
                // SkipWithError only marks the run as failed and does not leave the loop, hence
                // the return.
                state.SkipWithError(PQerrorMessage(conn.get()));
                return;
            }
        }
        rawExec(conn.get(), "COMMIT");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PgBulkInsert_Helper(benchmark::State& state) {
    BenchServer& s = server();
    RawConn conn = connectRaw(s.m_strDb);
    const std::map<std::string, int> sizes;
    for (auto _ : state) {
        state.PauseTiming();
        // TRUNCATE needs an exclusive lock on the table, so it would wait for any transaction that
        // still had the table in use.
        rawExec(conn.get(), "TRUNCATE bulk_helper");
        state.ResumeTiming();
        // A new helper per iteration, so its construction and the registering of the buffers are
        // part of the measured time. The buffers are added in the order ne, severity, fdn, info
        // and belong to the shared rows.
        SABulkInserterHelper helper;
        helper.setTable("bulk_helper");
        helper.addBuffer(&s.m_rows.m_vecNe);
        helper.addBuffer(&s.m_rows.m_vecSeverity);
        helper.addBuffer(&s.m_rows.m_vecFdn);
        helper.addBuffer(&s.m_rows.m_vecInfo);
        helper.execute(kRows, nullptr, sizes);
        if (helper.getStatus() != 0) {
            state.SkipWithError("the bulk insert failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Copies row r of result into slot filled of the buffers.
void copyRow(const PGresult* result, int r, AlarmBuffers& buffers, int filled) {
    // The results arrive as text, so the numbers are parsed from digits. An SQL NULL would read as
    // an empty string and give 0.
    buffers.m_vecNe[filled] = std::atoi(PQgetvalue(result, r, 0));
    buffers.m_vecSeverity[filled] = std::atoi(PQgetvalue(result, r, 1));
    // The length comes from libpq, which saves a search for the NUL, and assign can reuse the
    // memory the slot's string already has.
    buffers.m_vecFdn[filled].assign(PQgetvalue(result, r, 2),
                                    static_cast<std::size_t>(PQgetlength(result, r, 2)));
    buffers.m_vecInfo[filled].assign(PQgetvalue(result, r, 3),
                                     static_cast<std::size_t>(PQgetlength(result, r, 3)));
}

// Reads every row of the statement prepared as name on conn in single-row mode, kBatch rows at
// a time into buffers; the rows read.
long readRawSingleRow(PGconn* conn, const char* name, AlarmBuffers& buffers) {
    long rowsRead = 0;
    int filled = 0;
    PQsendQueryPrepared(conn, name, 0, nullptr, nullptr, nullptr, 0);
    PQsetSingleRowMode(conn);
    while (PGresult* raw = PQgetResult(conn)) {
        RawResult result(raw);
        if (PQresultStatus(raw) != PGRES_SINGLE_TUPLE)
            continue;
        copyRow(raw, 0, buffers, filled);
        if (++filled == kBatch) {
            benchmark::DoNotOptimize(buffers.m_vecFdn.data());
            rowsRead += filled;
            filled = 0;
        }
    }
    benchmark::DoNotOptimize(buffers.m_vecFdn.data());
    return rowsRead + filled;
}

// singleRow: rows one result each, as the library reads them (memory stays flat); else the
// whole result at once.
void benchRawRead(benchmark::State& state, bool singleRow) {
    BenchServer& s = server();
    RawConn conn = connectRaw(s.m_strDb);
    rawPrepare(conn.get(), "sel", "select ne, severity, fdn, info from alarm_read");
    AlarmBuffers buffers(kBatch);
    long rowsRead = 0;
    for (auto _ : state) {
        int filled = 0;
        if (singleRow) {
            rowsRead += readRawSingleRow(conn.get(), "sel", buffers);
        } else {
            RawResult result(PQexecPrepared(conn.get(), "sel", 0, nullptr, nullptr, nullptr, 0));
            const int rows = PQntuples(result.get());
            for (int r = 0; r < rows; ++r) {
                copyRow(result.get(), r, buffers, filled);
                if (++filled == kBatch) {
                    benchmark::DoNotOptimize(buffers.m_vecFdn.data());
                    rowsRead += filled;
                    filled = 0;
                }
            }
        }
        benchmark::DoNotOptimize(buffers.m_vecFdn.data());
        rowsRead += filled;
    }
    if (rowsRead != state.iterations() * kRows)
        state.SkipWithError("rows missing");
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PgBulkRead_RawSingleRow(benchmark::State& state) {
    benchRawRead(state, true);
}

void BM_PgBulkRead_RawWholeResult(benchmark::State& state) {
    benchRawRead(state, false);
}

void BM_PgBulkRead_Helper(benchmark::State& state) {
    BenchServer& s = server();
    SAConnection connection;
    connection.Connect(s.m_strDb.c_str(), "", "", SA_PostgreSQL_Client);
    fmdbbench::benchAlarmTableRead(state, connection, kRows);
}

void BM_PgSingleInsert_Raw(benchmark::State& state) {
    BenchServer& s = server();
    RawConn conn = connectRaw(s.m_strDb);
    // There is no BEGIN in this benchmark, so every insert is a transaction of its own and waits
    // for its own commit.
    rawPrepare(conn.get(), "ins", "INSERT INTO single_raw VALUES($1, $2, $3, $4)");
    for (auto _ : state) {
        state.PauseTiming();
        rawExec(conn.get(), "TRUNCATE single_raw");
        state.ResumeTiming();
        for (int i = 0; i < kSingleRows; ++i) {
            if (!insertRowRaw(conn.get(), s.m_rows, i)) {
                state.SkipWithError(PQerrorMessage(conn.get()));
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kSingleRows);
}

// A row inserter per row, each taking a pooled connection and giving it back.
void BM_PgSingleInsert_Helper(benchmark::State& state) {
    BenchServer& s = server();
    const AlarmBuffers& rows = s.m_rows;
    RawConn conn = connectRaw(s.m_strDb);
    for (auto _ : state) {
        state.PauseTiming();
        rawExec(conn.get(), "TRUNCATE single_helper");
        state.ResumeTiming();
        for (int i = 0; i < kSingleRows; ++i) {
            if (!fmdbbench::insertRowWithHelper("single_helper", rows, i)) {
                state.SkipWithError("the insert failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kSingleRows);
}

// The storm: P processes at once write 1 000 000 alarm rows into one table in batches of 10 000
// rows, each batch its own atomic unit (raw: one binary COPY in autocommit; the library: one
// SABulkInserterHelper::execute through its pool). Each process is this program started again
// with --storm=<side>,<first batch>,<step> (batches first, first + step, ... of 100), so that no
// process inherits the parent's connections; it connects (the library: opens its pool), says
// "ready" and waits for the start, which all processes get at once once all are ready, notes the
// monotonic time, writes its batches and prints the start and end times. An iteration's time runs
// from the first process's start to the last one's end.
constexpr const char* kStormFlag = "--storm=";
constexpr int kStormBatchRows = 10000;
constexpr int kStormBatches = 100;

long long monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The child's side of the storm; 0 when every batch was written.
int stormChild(const std::string& args) {
    char side[16] = {};
    int first = 0;
    int step = 1;
    if (std::sscanf(args.c_str(), "%15[a-z],%d,%d", side, &first, &step) != 3 || step < 1)
        return 2;
    const bool raw = std::strcmp(side, "raw") == 0;
    AlarmBuffers rows = AlarmBuffers::filled(kStormBatchRows);
    const char* database = std::getenv("FMDB_BENCH_DB");
    if (database == nullptr)
        return 2;
    RawConn conn;
    if (raw)
        conn = connectRaw(database);
    else if (Orvofmdb::CDBMaintain::instance()->Init(5) != Orvofmdb::kFMDBSuccess)
        return 1;
    const std::map<std::string, int> sizes;
    // Ready: the storm starts when every process is (the parent closes the standard input).
    std::printf("ready\n");
    std::fflush(stdout);
    char go = 0;
    while (::read(STDIN_FILENO, &go, 1) > 0) {
    }
    const long long start = monotonicNs();
    for (int batch = first; batch < kStormBatches; batch += step) {
        if (raw) {
            copyRaw(conn.get(), "storm", rows, kStormBatchRows);
            continue;
        }
        SABulkInserterHelper helper;
        helper.setTable("storm");
        helper.addBuffer(&rows.m_vecNe);
        helper.addBuffer(&rows.m_vecSeverity);
        helper.addBuffer(&rows.m_vecFdn);
        helper.addBuffer(&rows.m_vecInfo);
        helper.execute(kStormBatchRows, nullptr, sizes);
        if (helper.getStatus() != 0)
            return 1;
    }
    std::printf("%lld %lld\n", start, monotonicNs());
    return 0;
}

// The read storm: P processes at once each read the 1 000 000 rows of the table read_storm once,
// in batches of 200 into the caller buffers (raw: a prepared select in single-row mode; the
// library: one SABulkReaderHelper pass on a connection of its pool). The processes start and are
// timed as the storm's; rows are those all of them read over the time from the first start to
// the last end.
constexpr const char* kReadStormFlag = "--read-storm=";
constexpr int kReadStormProcesses = 8;
constexpr long kReadStormRows = 1000000;

// The table read_storm with its rows, made the first time a read storm runs.
void fillReadStormTable() {
    static bool filled = false;
    if (filled)
        return;
    RawConn conn = connectRaw(server().m_strDb);
    rawExec(conn.get(), std::string("CREATE TABLE read_storm") + fmdbbench::kAlarmColumns);
    AlarmBuffers rows = AlarmBuffers::filled(kStormBatchRows);
    for (long copied = 0; copied < kReadStormRows; copied += kStormBatchRows)
        copyRaw(conn.get(), "read_storm", rows, kStormBatchRows);
    rawExec(conn.get(), "VACUUM ANALYZE read_storm");
    filled = true;
}

// The child's side of the read storm; 0 when it read every row.
int readStormChild(const std::string& side) {
    const bool raw = side == "raw";
    const char* database = std::getenv("FMDB_BENCH_DB");
    if (database == nullptr || (!raw && side != "helper"))
        return 2;
    AlarmBuffers buffers(kBatch);
    RawConn conn;
    std::optional<FMAutoTransaction> transaction;
    if (raw) {
        conn = connectRaw(database);
        rawPrepare(conn.get(), "sel", "select ne, severity, fdn, info from read_storm");
    } else {
        Orvofmdb::CDBMaintain* maintainer = Orvofmdb::CDBMaintain::instance();
        if (maintainer->Init(5) != Orvofmdb::kFMDBSuccess)
            return 1;
        transaction.emplace(maintainer->GetDBPool(), maintainer->getConnPoolTimeOut());
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char go = 0;
    while (::read(STDIN_FILENO, &go, 1) > 0) {
    }
    const long long start = monotonicNs();
    // Counted when the summary runs the process under callgrind (printReadStormInstructions).
    CALLGRIND_START_INSTRUMENTATION;
    CALLGRIND_TOGGLE_COLLECT;
    const long rows =
        raw ? readRawSingleRow(conn.get(), "sel", buffers)
            : fmdbbench::readAlarmTable(*transaction->getConn().ptr(), buffers, "read_storm");
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_STOP_INSTRUMENTATION;
    const long long end = monotonicNs();
    if (rows != kReadStormRows)
        return 1;
    std::printf("%lld %lld\n", start, end);
    return 0;
}

// Runs this program once per flag as a process of its own, all started at once once all are
// ready; false with error set when a process failed. Sets seconds from the first start to the
// last end.
bool runProcesses(const std::vector<std::string>& flags, double& seconds, std::string& error) {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        error = "readlink /proc/self/exe failed";
        return false;
    }
    self[length] = '\0';
    std::vector<std::pair<pid_t, int>> children;  // pid, read end of its stdout
    int go[2];  // every child's standard input; closed once all are ready
    if (::pipe(go) != 0) {
        error = "pipe failed";
        return false;
    }
    for (const std::string& flag : flags) {
        int out[2];
        if (::pipe(out) != 0) {
            error = "pipe failed";
            return false;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(go[0], STDIN_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::close(go[0]);
            ::close(go[1]);
            ::execl(self, self, flag.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        children.emplace_back(pid, out[0]);
    }
    long long first = 0;
    ::close(go[0]);
    // Each child's "ready" line, then the start for all at once.
    bool ok = true;
    for (const auto& child : children) {
        char line[8] = {};
        ok = ok && ::read(child.second, line, 6) == 6 && std::strncmp(line, "ready\n", 6) == 0;
    }
    ::close(go[1]);
    long long last = 0;
    for (const auto& child : children) {
        char text[96] = {};
        const ssize_t n = ::read(child.second, text, sizeof text - 1);
        ::close(child.second);
        int status = 0;
        ::waitpid(child.first, &status, 0);
        long long start = 0;
        long long end = 0;
        if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            std::sscanf(text, "%lld %lld", &start, &end) != 2) {
            ok = false;
            continue;
        }
        first = first == 0 ? start : std::min(first, start);
        last = std::max(last, end);
    }
    if (!ok) {
        error = "a storm process failed";
        return false;
    }
    seconds = static_cast<double>(last - first) / 1e9;
    return true;
}

// One storm of processes of side raw (or the library's); false with error set when a process
// failed. Sets seconds from the first start to the last end.
bool runStorm(bool raw, int processes, double& seconds, std::string& error) {
    std::vector<std::string> flags;
    for (int p = 0; p < processes; ++p)
        flags.push_back(std::string(kStormFlag) + (raw ? "raw" : "helper") + "," +
                        std::to_string(p) + "," + std::to_string(processes));
    return runProcesses(flags, seconds, error);
}

void BM_PgStorm(benchmark::State& state, bool raw) {
    BenchServer& s = server();
    RawConn conn = connectRaw(s.m_strDb);
    const int processes = static_cast<int>(state.range(0));
    for (auto _ : state) {
        rawExec(conn.get(), "TRUNCATE storm");
        double seconds = 0;
        std::string error;
        if (!runStorm(raw, processes, seconds, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        RawResult count(PQexec(conn.get(), "select count(*) from storm"));
        if (PQresultStatus(count.get()) != PGRES_TUPLES_OK ||
            std::atol(PQgetvalue(count.get(), 0, 0)) != kStormBatches * kStormBatchRows) {
            state.SkipWithError("rows missing");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * kStormBatches * kStormBatchRows);
}

void BM_PgReadStorm(benchmark::State& state, bool raw) {
    fillReadStormTable();
    const std::vector<std::string> flags(kReadStormProcesses,
                                         std::string(kReadStormFlag) + (raw ? "raw" : "helper"));
    for (auto _ : state) {
        double seconds = 0;
        std::string error;
        if (!runProcesses(flags, seconds, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * kReadStormProcesses * kReadStormRows);
}

BENCHMARK(BM_PgBulkInsert_RawCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PgBulkInsert_RawInsertPerRow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PgBulkInsert_Helper)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PgBulkRead_RawSingleRow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PgBulkRead_RawWholeResult)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PgBulkRead_Helper)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PgSingleInsert_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PgSingleInsert_Helper)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PgStorm, Raw, true)
    ->ArgName("P")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_PgStorm, Helper, false)
    ->ArgName("P")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

BENCHMARK_CAPTURE(BM_PgReadStorm, Raw, true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_PgReadStorm, Helper, false)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// The summary's line of client instructions a row of one read storm process on each side, as a
// process alone reads the table (callgrind counts the read only): on a shared machine the storm's
// wall time moves by several per cent, these do not.
void printReadStormInstructions() {
    double perRow[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
        const char* name = side == 0 ? "raw" : "helper";
        const double total = fmdbbench::callgrindInstructions(
            (std::string(kReadStormFlag) + name).c_str(),
            server().m_folder.file(std::string("callgrind.read_storm_") + name));
        if (total <= 0) {
            SummaryReporter::line("instructions, read storm",
                                  "not counted (valgrind missing or failed)");
            return;
        }
        perRow[side] = total / static_cast<double>(kReadStormRows);
    }
    char figure[96];
    std::snprintf(figure, sizeof figure, "raw %.0f helper %.0f a row, x%.3f", perRow[0], perRow[1],
                  perRow[1] / perRow[0]);
    SummaryReporter::line("instructions, read storm", figure);
}

void printSummary(const SummaryReporter& r) {
    SummaryReporter::heading("helper/raw is throughput: raw time over helper time");
    r.ratioLine("bulk insert vs raw COPY binary", "BM_PgBulkInsert_RawCopy",
                "BM_PgBulkInsert_Helper", "helper", ">= 0.90", 0.90);
    r.ratioLine("bulk insert vs raw insert per row", "BM_PgBulkInsert_RawInsertPerRow",
                "BM_PgBulkInsert_Helper", "helper", ">= 5.0", 5.0);
    r.ratioLine("bulk read vs raw single-row mode", "BM_PgBulkRead_RawSingleRow",
                "BM_PgBulkRead_Helper", "helper", ">= 0.90", 0.90);
    r.ratioLine("bulk read vs raw whole result", "BM_PgBulkRead_RawWholeResult",
                "BM_PgBulkRead_Helper", "helper");
    r.ratioLine("2000 single autocommit rows", "BM_PgSingleInsert_Raw", "BM_PgSingleInsert_Helper",
                "helper", ">= 0.90", 0.90);
    for (int processes : {1, 2, 4, 8}) {
        const std::string suffix = "/P:" + std::to_string(processes);
        const std::string label = "storm of 1000000 rows, P = " + std::to_string(processes);
        r.ratioLine(label.c_str(), ("BM_PgStorm/Raw" + suffix).c_str(),
                    ("BM_PgStorm/Helper" + suffix).c_str(), "helper", ">= 0.95", 0.95);
    }
    r.ratioLine("8 processes each reading 1000000 rows", "BM_PgReadStorm/Raw",
                "BM_PgReadStorm/Helper", "helper", ">= 1.00", 1.00);
    double ran = 0;
    if (r.seconds("BM_PgReadStorm/Raw", ran) || r.seconds("BM_PgReadStorm/Helper", ran))
        printReadStormInstructions();
}

}  // namespace

int main(int argc, char** argv) {
    // A storm's child process: the flag names its side and its work.
    const struct {
        const char* m_pFlag;
        int (*m_child)(const std::string&);
        const char* m_pName;
    } children[] = {{kReadStormFlag, readStormChild, "read storm"},
                    {kStormFlag, stormChild, "storm"}};
    for (const auto& child : children) {
        const std::size_t length = std::strlen(child.m_pFlag);
        if (argc != 2 || std::strncmp(argv[1], child.m_pFlag, length) != 0)
            continue;
        try {
            return child.m_child(argv[1] + length);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", child.m_pName, e.what());
            return 1;
        }
    }
    try {
        server();  // the database and the configuration, before the library reads it
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s (start the server: eval \"$(scripts/pg.sh start)\")\n", e.what());
        return 1;
    }
    return fmdbbench::runBenchmarks(argc, argv, printSummary);
}
