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

#include <cstdio>
#include <string>

#include "bench/support/BenchSupport.h"
#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SACommand.h"

namespace {

using fmdbbench::openRaw;
using fmdbbench::RawDb;
using fmdbbench::rawExec;
using fmdbbench::RawStmt;
using fmdbbench::SummaryReporter;

constexpr const char* kUpdate = "update t set v = v + 1 where id = 1";
constexpr const char* kNoOp = "update t set v = v + 1 where id = -1";

// The folder, the database file with its one-row table and the library's configuration.
struct BenchFiles {
    fmdbbench::BenchFolder m_folder{"fmdbexecbench"};
    std::string m_strDb = m_folder.file("bench.db");

    BenchFiles() {
        RawDb db = openRaw(m_strDb);
        rawExec(db.get(), "create table t(id integer primary key, v integer)");
        rawExec(db.get(), "insert into t values (1, 0)");
        fmdbbench::configureLibrary(m_folder, fmdbbench::poolConfig(m_strDb, 5));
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
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql, -1, &raw, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db.get()));
        return;
    }
    RawStmt stmt(raw);
    for (auto _ : state) {
        if (sqlite3_step(stmt.get()) != SQLITE_DONE) {
            state.SkipWithError(sqlite3_errmsg(db.get()));
            break;
        }
        sqlite3_reset(stmt.get());
    }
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

// The guarded time minus the statement alone, against the 10 us budget. Measured on the no-op,
// whose few microseconds are steady; a committed update spends most of its time in the disk's
// flush, whose spread hides a difference of this size.
void guardCost(const SummaryReporter& r, const char* label, const char* alone,
               const char* guarded) {
    double a = 0;
    double g = 0;
    if (!r.seconds(alone, a) || !r.seconds(guarded, g) || g <= 0)
        return;
    const double micros = (g - a) * 1e6;
    char figure[48];
    std::snprintf(figure, sizeof figure, "%+.3f us (ratio %.3f)", micros, a / g);
    SummaryReporter::line(label, figure, "< 10 us", micros < 10.0);
}

void printSummary(const SummaryReporter& r) {
    SummaryReporter::heading("library/raw is throughput: raw time over library time");
    r.ratioLine("update: statement alone", "BM_Update_Raw", "BM_Update_Statement", "library");
    r.ratioLine("update: guard + statement", "BM_Update_Raw", "BM_Update_Guarded", "library");
    r.ratioLine("update: ExecuteSQL", "BM_Update_Raw", "BM_Update_ExecuteSQL", "library");
    r.ratioLine("update: ExecuteSqlWithOneTable", "BM_Update_Raw",
                "BM_Update_ExecuteSqlWithOneTable", "library");
    r.ratioLine("no-op: statement alone", "BM_NoOp_Raw", "BM_NoOp_Statement", "library");
    r.ratioLine("no-op: guard + statement", "BM_NoOp_Raw", "BM_NoOp_Guarded", "library");
    guardCost(r, "guard cost, no-op", "BM_NoOp_Statement", "BM_NoOp_Guarded");
}

}  // namespace

int main(int argc, char** argv) {
    files();  // configuration and trace file in the bench's own folder, before anything reads them
    return fmdbbench::runBenchmarks(argc, argv, printSummary);
}
