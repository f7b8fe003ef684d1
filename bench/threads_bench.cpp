// Many threads through the library: readers on separate pooled connections reading one table
// through SABulkReaderHelper on 1, 2, 4 and 8 threads, and 8 threads writing one row at a time
// into 8 tables through CFMDBTools::ExecuteSqlWithOneTable, against one thread writing. The
// summary gives the rows a second of 8 readers against 1 reader next to its budget, and the
// machine's core count.
//
//   cmake --build --preset default --target threads_bench
//   ./build/default/bench/threads_bench --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//
// Every reader takes its own pooled connection through the connection guard for each pass over
// the table (100 000 alarm rows, in batches of 200 into its own buffers), as a module of the
// server reading the alarm table does. Writers commit each row (autocommit); SQLite admits one
// writer at a time per file, so writing does not scale with threads: the figure says what the
// table locks, the pool and the engine's write lock cost when 8 threads write at once. The pool
// allows 15 connections (connection = 5, plus 10).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "bench/support/BenchSupport.h"
#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/StatementHelper/SABulkReaderHelper.h"

namespace {

using fmdbbench::openRaw;
using fmdbbench::RawDb;
using fmdbbench::rawExec;
using fmdbbench::SummaryReporter;

constexpr int kRows = 100000;
constexpr int kWriters = 8;
constexpr int kRowsPerWrite = 200;  // rows each writer commits per iteration, one at a time
constexpr int kBatch = SABulkReaderHelper::BATCH_ROWS;

// The folder, the file with the read table and the writers' tables, the configuration.
struct BenchFiles {
    fmdbbench::BenchFolder m_folder{"fmdbthreadsbench"};
    std::string m_strDb = m_folder.file("bench.db");

    BenchFiles() {
        RawDb db = openRaw(m_strDb);
        rawExec(db.get(), std::string("CREATE TABLE alarm_read") + fmdbbench::kAlarmColumns);
        fmdbbench::insertRaw(db.get(), "alarm_read", fmdbbench::AlarmBuffers<int>::filled(kRows),
                             kRows);
        for (int t = 0; t < kWriters; ++t) {
            rawExec(db.get(), "CREATE TABLE alarm_w" + std::to_string(t) +
                                  "(id INTEGER PRIMARY KEY, severity INTEGER, fdn TEXT)");
        }
        fmdbbench::configureLibrary(m_folder, fmdbbench::poolConfig(m_strDb, 3));
    }
};

BenchFiles& files() {
    static BenchFiles instance;
    return instance;
}

// One pass over the read table on a pooled connection of its own; false when it failed.
bool readTable(fmdbbench::AlarmBuffers<int>& buffers, long& rowsRead) {
    Orvofmdb::CFMConnectionGuard guard(Orvofmdb::FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
    if (!guard)
        return false;
    const long got = fmdbbench::readAlarmTable(*guard.ptr(), buffers);
    if (got < 0)
        return false;
    rowsRead += got;
    return true;
}

void BM_Read(benchmark::State& state) {
    files();
    fmdbbench::AlarmBuffers<int> buffers(kBatch);
    long rowsRead = 0;
    for (auto _ : state) {
        if (!readTable(buffers, rowsRead)) {
            state.SkipWithError("the read failed");
            break;
        }
    }
    if (rowsRead != state.iterations() * kRows)
        state.SkipWithError("rows missing");
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Thread t writes kRowsPerWrite rows into its own table per iteration, a statement each (the
// id is the table's rowid).
void BM_Write(benchmark::State& state) {
    files();
    const std::string table = "alarm_w" + std::to_string(state.thread_index());
    const std::string sql =
        "insert into " + table + "(severity, fdn) values(3, 'NE=1,SHELF=2,SLOT=3')";
    for (auto _ : state) {
        for (int i = 0; i < kRowsPerWrite; ++i) {
            if (Orvofmdb::CFMDBTools::ExecuteSqlWithOneTable(table, sql, 1) != 33000) {
                state.SkipWithError("the insert failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kRowsPerWrite);
}

BENCHMARK(BM_Read)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8);
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(kWriters);

// Rows a second of the benchmark on threads threads: an iteration moves rows rows, and the kept
// real time of an iteration is the run's wall time over the iterations of all its threads.
bool rowsPerSecond(const SummaryReporter& r, const char* name, int threads, int rows,
                   double& value) {
    double seconds = 0;
    if (!r.seconds(std::string(name) + "/threads:" + std::to_string(threads), seconds) ||
        seconds <= 0)
        return false;
    value = rows / seconds;
    return true;
}

void printSummary(const SummaryReporter& r) {
    char heading[96];
    std::snprintf(heading, sizeof heading, "rows a second across all threads; %ld cores online",
                  sysconf(_SC_NPROCESSORS_ONLN));
    SummaryReporter::heading(heading);
    double one = 0;
    const bool haveOne = rowsPerSecond(r, "BM_Read", 1, kRows, one);
    for (int threads : {1, 2, 4, 8}) {
        double value = 0;
        if (!rowsPerSecond(r, "BM_Read", threads, kRows, value))
            continue;
        char label[48];
        std::snprintf(label, sizeof label, "read, %d thread%s", threads, threads > 1 ? "s" : "");
        char figure[64];
        if (haveOne)
            std::snprintf(figure, sizeof figure, "%.0f rows/s (%.2fx)", value, value / one);
        else
            std::snprintf(figure, sizeof figure, "%.0f rows/s", value);
        if (threads == 8 && haveOne)
            SummaryReporter::line(label, figure, ">= 5x", value / one >= 5.0);
        else
            SummaryReporter::line(label, figure);
    }
    double writeOne = 0;
    double writeMany = 0;
    if (rowsPerSecond(r, "BM_Write", 1, kRowsPerWrite, writeOne) &&
        rowsPerSecond(r, "BM_Write", kWriters, kRowsPerWrite, writeMany)) {
        char figure[64];
        std::snprintf(figure, sizeof figure, "%.0f rows/s", writeOne);
        SummaryReporter::line("write, 1 thread, 1 table", figure);
        std::snprintf(figure, sizeof figure, "%.0f rows/s (%.2fx)", writeMany,
                      writeMany / writeOne);
        SummaryReporter::line("write, 8 threads, 8 tables", figure);
    }
}

}  // namespace

int main(int argc, char** argv) {
    files();  // configuration and trace file in the bench's own folder, before anything reads them
    return fmdbbench::runBenchmarks(argc, argv, printSummary);
}
