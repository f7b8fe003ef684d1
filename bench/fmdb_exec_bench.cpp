// Statement execution against the raw SQLite C API in one run: a one-row update through
// CFMDBTools::ExecuteSQL (and ExecuteSqlWithOneTable), the same update as a bare SACommand on a
// held pooled connection and inside a connection guard, and the raw engine stepping the same
// prepared statement; the same three for a no-op update that matches no row. The summary gives
// the library/raw throughput ratios and the connection guard's cost above the statement alone.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DFMDB_BUILD_TESTS=OFF
//   cmake --build build/bench --target fmdb_exec_bench
//   ./build/bench/bench/fmdb_exec_bench --benchmark_repetitions=9
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//
// A committed update waits for the disk's flush, which varies from one commit to the next;
// repetitions in random interleaving keep a slow spell of the disk from landing on one side,
// and the summary uses the medians of repetitions (a spike moves a mean, not a median).
// Both sides open one file in a fresh temporary folder with the same settings (WAL journal, busy
// time-out 5000 ms, foreign keys on, synchronous at the engine's default), so a one-row update
// costs a commit on both. The library's configuration and trace file (level 5, so that
// ExecuteSqlWithOneTable writes its entry line, as it does in service) live in that folder.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAException.h"

namespace {

constexpr const char* kUpdate = "update t set v = v + 1 where id = 1";
constexpr const char* kNoOp = "update t set v = v + 1 where id = -1";

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using RawDb = std::unique_ptr<sqlite3, DbCloser>;

void rawExec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "error";
        sqlite3_free(message);
        throw std::runtime_error(std::string(sql) + ": " + text);
    }
}

// Opened as the library's SQLite driver opens its connections.
RawDb openRaw(const std::string& path) {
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
    return db;
}

// The folder, the database file with its one-row table and the library's configuration.
struct BenchFiles {
    std::string m_strDir;
    std::string m_strDb;

    BenchFiles() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "fmdbexecbench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_strDir = pattern;
        m_strDb = m_strDir + "/bench.db";
        RawDb db = openRaw(m_strDb);
        rawExec(db.get(), "create table t(id integer primary key, v integer)");
        rawExec(db.get(), "insert into t values (1, 0)");

        const std::string config = m_strDir + "/fmdb.ini";
        std::FILE* out = std::fopen(config.c_str(), "w");
        if (out == nullptr)
            throw std::runtime_error("cannot write " + config);
        std::fprintf(out,
                     "[/orvo/ifms/fmdb/config]\nconnection = 5\nminconnection = 1\n"
                     "keepconnection = 1\ntimeout = 600\nconnpooltimeout = 30\n"
                     "dbsection = alarm\n\n"
                     "[/orvo/ifms/databaseparam/alarm]\ndbname = BENCHDB\n\n"
                     "[dbserver:BENCHDB]\ntype = sqlite\nlib = sqlite3\nserviceName = %s\n"
                     "user = fm\nbusyTimeoutMs = 5000\n\n"
                     "[system]\nlocalDBServerName = BENCHDB\n\n"
                     "[trace]\nlevel = 5\nmodules = all\n",
                     m_strDb.c_str());
        std::fclose(out);
        setenv("FMDB_CONFIG", config.c_str(), 1);
        setenv("FMDB_TRACE_FILE", (m_strDir + "/trace.log").c_str(), 1);
    }
    ~BenchFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(m_strDir, ignored);
    }
};

BenchFiles& files() {
    static BenchFiles instance;
    return instance;
}

// The maintainer's pool, opened as the first guarded call opens it.
OrvoDBConnPool* libraryPool() {
    Orvofmdb::CDBMaintain* maintainer = Orvofmdb::CDBMaintain::instance();
    if (maintainer->GetDBPool() == nullptr && maintainer->Init(5) != 33000)
        return nullptr;
    return maintainer->GetDBPool();
}

// The raw engine: the statement prepared once, then step and reset.
void rawStatement(benchmark::State& state, const char* sql) {
    RawDb db = openRaw(files().m_strDb);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql, -1, &stmt, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db.get()));
        return;
    }
    for (auto _ : state) {
        if (sqlite3_step(stmt) != SQLITE_DONE) {
            state.SkipWithError(sqlite3_errmsg(db.get()));
            break;
        }
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
}

// The statement alone: a command built and executed on a pooled connection held for the run.
void libraryStatement(benchmark::State& state, const char* sql) {
    OrvoDBConnPool* pool = libraryPool();
    if (pool == nullptr) {
        state.SkipWithError("no pool");
        return;
    }
    FMAutoTransaction transaction(pool, 30);
    SAPooledConnection connection = transaction.getConn();
    for (auto _ : state) {
        SACommand command(connection.ptr(), sql, SA_CmdSQLStmt);
        command.Execute();
        benchmark::DoNotOptimize(command.RowsAffected());
    }
}

// The same inside a connection guard: thread count, pooled transaction, connection check.
void guardedStatement(benchmark::State& state, const char* sql) {
    if (libraryPool() == nullptr) {
        state.SkipWithError("no pool");
        return;
    }
    for (auto _ : state) {
        Orvofmdb::CFMConnectionGuard guard(Orvofmdb::FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
        if (!guard) {
            state.SkipWithError("the guard got no connection");
            break;
        }
        SACommand command(guard.ptr(), sql, SA_CmdSQLStmt);
        command.Execute();
        benchmark::DoNotOptimize(command.RowsAffected());
    }
}

void BM_Update_Raw(benchmark::State& state) {
    rawStatement(state, kUpdate);
}
void BM_Update_Statement(benchmark::State& state) {
    libraryStatement(state, kUpdate);
}
void BM_Update_Guarded(benchmark::State& state) {
    guardedStatement(state, kUpdate);
}
void BM_Update_ExecuteSQL(benchmark::State& state) {
    for (auto _ : state) {
        if (Orvofmdb::CFMDBTools::ExecuteSQL(kUpdate, 1, true) != 33000) {
            state.SkipWithError("ExecuteSQL failed");
            break;
        }
    }
}
void BM_Update_ExecuteSqlWithOneTable(benchmark::State& state) {
    for (auto _ : state) {
        if (Orvofmdb::CFMDBTools::ExecuteSqlWithOneTable("t", kUpdate, 1) != 33000) {
            state.SkipWithError("ExecuteSqlWithOneTable failed");
            break;
        }
    }
}
void BM_NoOp_Raw(benchmark::State& state) {
    rawStatement(state, kNoOp);
}
void BM_NoOp_Statement(benchmark::State& state) {
    libraryStatement(state, kNoOp);
}
void BM_NoOp_Guarded(benchmark::State& state) {
    guardedStatement(state, kNoOp);
}

BENCHMARK(BM_Update_Raw)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Update_Statement)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Update_Guarded)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Update_ExecuteSQL)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Update_ExecuteSqlWithOneTable)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_NoOp_Raw)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_NoOp_Statement)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_NoOp_Guarded)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The console output, plus the real time of each benchmark kept for the summary: the median of
// its repetitions, or its one run.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            m_mapSeconds[run.run_name.function_name] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }

    void printSummary() const {
        std::printf("\nsummary (library/raw is throughput: raw time over library time)\n");
        ratio("update: statement alone", "BM_Update_Raw", "BM_Update_Statement");
        ratio("update: guard + statement", "BM_Update_Raw", "BM_Update_Guarded");
        ratio("update: ExecuteSQL", "BM_Update_Raw", "BM_Update_ExecuteSQL");
        ratio("update: ExecuteSqlWithOneTable", "BM_Update_Raw",
              "BM_Update_ExecuteSqlWithOneTable");
        ratio("no-op: statement alone", "BM_NoOp_Raw", "BM_NoOp_Statement");
        ratio("no-op: guard + statement", "BM_NoOp_Raw", "BM_NoOp_Guarded");
        guardCost("guard cost, no-op", "BM_NoOp_Statement", "BM_NoOp_Guarded");
    }

private:
    bool find(const char* a, const char* b, double& first, double& second) const {
        auto i = m_mapSeconds.find(a);
        auto j = m_mapSeconds.find(b);
        if (i == m_mapSeconds.end() || j == m_mapSeconds.end() || j->second <= 0)
            return false;
        first = i->second;
        second = j->second;
        return true;
    }
    void ratio(const char* label, const char* raw, const char* library) const {
        double r = 0;
        double l = 0;
        if (find(raw, library, r, l))
            std::printf("  %-34s library/raw %.3f\n", label, r / l);
    }
    // The guarded time minus the statement alone, against the 10 us budget. Measured on the
    // no-op, whose few microseconds are steady; a committed update spends most of its time in
    // the disk's flush, whose spread hides a difference of this size.
    void guardCost(const char* label, const char* alone, const char* guarded) const {
        double a = 0;
        double g = 0;
        if (!find(alone, guarded, a, g))
            return;
        const double micros = (g - a) * 1e6;
        std::printf("  %-34s %+.3f us (ratio %.3f)  budget < 10 us  %s\n", label, micros, a / g,
                    micros < 10.0 ? "ok" : "MISSED");
    }

    std::map<std::string, double> m_mapSeconds;  // function name -> real seconds per iteration
};

}  // namespace

int main(int argc, char** argv) {
    files();  // configuration and trace file in the bench's own folder, before anything reads them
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
    }
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
