// SQL access library against the raw SQLite C API in one run: batch insert of 100 000 alarm rows,
// batch read of them into caller buffers of 200, and pool check-out plus return. The summary at
// the end gives the library/raw throughput ratios and the pool figure next to their budgets.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "fmdb/platform/host/OrvoDBConnPoolMgr.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAConnection.h"

namespace {

using fmdbbench::openRaw;
using fmdbbench::prepareRaw;
using fmdbbench::RawDb;
using fmdbbench::rawExec;
using fmdbbench::RawStmt;
using fmdbbench::SummaryReporter;

// Measures what the SQL access library costs over direct SQLite calls for a batch insert and a
// batch read, and times one check-out and return on its connection pool. All benchmarks share one
// BenchFiles object, reached through files(), which holds the temporary folder, the database file
// and the rows to insert. main creates it before the benchmarks run, so that the library's
// configuration is in place. The two inserts write to separate tables, and both reads go over
// alarm_read into the same kind of record buffer. printSummary sets the timings against their
// budgets.
constexpr int kRows = 100000;
constexpr int kBufferRows = 200;

// The rows both sides insert, held as long as SACommand's parameters take them.
using AlarmRows = fmdbbench::AlarmBuffers<long>;

// One row of a caller's buffer.
struct AlarmRecord {
    long m_lNe;
    long m_lSeverity;
    // Fixed sizes including the closing NUL, so at most 63 bytes of fdn and 47 of info are kept;
    // copyText cuts longer values.
    char m_szFdn[64];
    char m_szInfo[48];
};

void copyText(char* target, std::size_t size, const char* text, std::size_t length) {
    // Leaves room for the NUL: a text of 70 bytes for a 64-byte target is cut to 63, and the NUL
    // goes to index 63. The size must be at least 1, or the subtraction would wrap around.
    if (length >= size)
        length = size - 1;
    std::memcpy(target, text, length);
    target[length] = '\0';
}

// The bench's folder and file, with the read table filled once, and the library's
// configuration and trace file (level 5) in the folder.
struct BenchFiles {
    fmdbbench::BenchFolder m_folder{"fmdbbench"};
    // Built from m_folder, so it must stay declared after it, since members are initialised in the
    // order of declaration.
    std::string m_strDb = m_folder.file("bench.db");
    AlarmRows m_rows = AlarmRows::filled(kRows);

    BenchFiles() {
        RawDb db = openRaw(m_strDb);
        for (const char* table : {"alarm_ins_raw", "alarm_ins_lib", "alarm_read"})
            rawExec(db.get(), std::string("CREATE TABLE ") + table + fmdbbench::kAlarmColumns);
        // The read table is filled once here and not changed by the benchmarks, so every read pass
        // can expect exactly kRows rows.
        fmdbbench::insertRaw(db.get(), "alarm_read", m_rows, kRows);
        fmdbbench::configureLibrary(m_folder, fmdbbench::traceConfig(5));
    }
};

BenchFiles& files() {
    // Built on the first call and kept until the program ends, so all benchmarks work on the same
    // file and rows.
    static BenchFiles instance;
    return instance;
}

void BM_BatchInsert_Raw(benchmark::State& state) {
    BenchFiles& f = files();
    // The timed loop is the shared one that the statement helper benchmark also uses, so both
    // programs compare against the same raw insert.
    fmdbbench::benchRawBulkInsert(state, f.m_strDb, "alarm_ins_raw", f.m_rows, kRows);
}

void BM_BatchInsert_Library(benchmark::State& state) {
    BenchFiles& f = files();
    const AlarmRows& rows = f.m_rows;
    SAConnection connection;
    connection.Connect(f.m_strDb.c_str(), "", "", SA_SQLite_Client);
    // Runs on the same connection as the batch, so emptying the table does not bring a second
    // SQLite connection competing for the write lock.
    SACommand cleaner(&connection, "DELETE FROM alarm_ins_lib");
    SACommand batch(&connection);
    batch.SetExecBatch(true);
    batch.SetTable("alarm_ins_lib");
    // Set to the full row count, so that the 100000 rows can go in one Execute call instead of
    // several.
    batch.SetBatchMaxRowCount(kRows);
    for (auto _ : state) {
        state.PauseTiming();
        cleaner.Execute();
        state.ResumeTiming();
        for (int i = 0; i < kRows; ++i) {
            // Filling the parameters is inside the timed part, as it is work a caller of the
            // library has to do. Parameters are counted from 0 here, whereas Field in the read
            // benchmark counts from 1.
            batch.ParamByIndex(0).setAsLong() = rows.m_vecNe[i];
            batch.ParamByIndex(1).setAsLong() = rows.m_vecSeverity[i];
            batch.ParamByIndex(2).setAsString() = rows.m_vecFdn[i];
            batch.ParamByIndex(3).setAsString() = rows.m_vecInfo[i];
            // Closes the current row, so that the next round's parameters belong to a new one; all
            // four values must be set before it.
            batch.EndRow();
        }
        batch.Execute(kRows);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_BatchRead_Raw(benchmark::State& state) {
    BenchFiles& f = files();
    RawDb db = openRaw(f.m_strDb);
    std::vector<AlarmRecord> buffer(kBufferRows);
    RawStmt query = prepareRaw(db.get(), "SELECT ne, severity, fdn, info FROM alarm_read");
    sqlite3_stmt* stmt = query.get();
    long rowsRead = 0;
    for (auto _ : state) {
        // Rewinds the statement, which is at its end after the previous pass; on the first pass it
        // has no effect.
        sqlite3_reset(stmt);
        int filled = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            AlarmRecord& r = buffer[filled];
            r.m_lNe = static_cast<long>(sqlite3_column_int64(stmt, 0));
            r.m_lSeverity = static_cast<long>(sqlite3_column_int64(stmt, 1));
            // SQLite's text pointer is valid only until the next step or reset, so the bytes are
            // copied out at once.
            copyText(r.m_szFdn, sizeof r.m_szFdn,
                     reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, 2)));
            copyText(r.m_szInfo, sizeof r.m_szInfo,
                     reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, 3)));
            // The buffer is reused from its start: 100000 rows in batches of 200 fill it 500 times
            // a pass.
            if (++filled == kBufferRows) {
                benchmark::DoNotOptimize(buffer.data());
                rowsRead += filled;
                filled = 0;
            }
        }
        benchmark::DoNotOptimize(buffer.data());
        // Counts a last, partly filled buffer, which is empty here because 200 divides 100000.
        rowsRead += filled;
    }
    // A step loop that stops on an error looks like one that reached the end, so the total is
    // compared: two iterations must give 200000 rows.
    if (rowsRead != state.iterations() * kRows)
        state.SkipWithError("rows missing");
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_BatchRead_Library(benchmark::State& state) {
    BenchFiles& f = files();
    SAConnection connection;
    connection.Connect(f.m_strDb.c_str(), "", "", SA_SQLite_Client);
    SACommand query(&connection, "SELECT ne, severity, fdn, info FROM alarm_read");
    std::vector<AlarmRecord> buffer(kBufferRows);
    long rowsRead = 0;
    for (auto _ : state) {
        query.Execute();
        // The fields are looked up once per pass, after Execute, and the references then serve
        // every row, which keeps the look-up out of the row loop.
        SAField& ne = query.Field(1);
        SAField& severity = query.Field(2);
        SAField& fdn = query.Field(3);
        SAField& info = query.Field(4);
        int filled = 0;
        while (query.FetchNext()) {
            AlarmRecord& r = buffer[filled];
            r.m_lNe = ne.asLong();
            r.m_lSeverity = severity.asLong();
            const SAString& fdnText = fdn.asString();
            copyText(r.m_szFdn, sizeof r.m_szFdn, fdnText.GetMultiByteChars(), fdnText.GetLength());
            const SAString& infoText = info.asString();
            copyText(r.m_szInfo, sizeof r.m_szInfo, infoText.GetMultiByteChars(),
                     infoText.GetLength());
            if (++filled == kBufferRows) {
                benchmark::DoNotOptimize(buffer.data());
                rowsRead += filled;
                filled = 0;
            }
        }
        benchmark::DoNotOptimize(buffer.data());
        rowsRead += filled;
    }
    if (rowsRead != state.iterations() * kRows)
        state.SkipWithError("rows missing");
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PoolCheckoutReturn(benchmark::State& state) {
    BenchFiles& f = files();
    OrvoDBConnPool* pool = OrvoDBConnPoolMgr::instance()->createDBConnPool(
        "BENCHDB", f.m_strDb, "fm", "", "sqlite", 5, 1, 1, "busyTimeoutMs=5000", 600);
    // Without a pool there is nothing to time, so the benchmark is marked as failed before its
    // loop starts.
    if (pool == nullptr) {
        state.SkipWithError("no pool for the sqlite type");
        return;
    }
    // One second is the longest wait handed to each check-out.
    ACE_Time_Value wait(1);
    for (auto _ : state) {
        OrvoTransaction* transaction = pool->getTransaction(&wait);
        if (transaction == nullptr) {
            state.SkipWithError("no connection came");
            break;
        }
        // Given back before the next check-out, so this benchmark has at most one connection out
        // at a time and measures the pool without competition.
        pool->releaseTransaction(*transaction);
    }
}

BENCHMARK(BM_BatchInsert_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchInsert_Library)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchRead_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchRead_Library)->Unit(benchmark::kMillisecond)->UseRealTime();
// Reported in nanoseconds because a single round is short, while the summary gives the figure in
// microseconds: 1500 ns is shown against the budget as 1.5 us.
BENCHMARK(BM_PoolCheckoutReturn)->Unit(benchmark::kNanosecond)->UseRealTime();

void printSummary(const SummaryReporter& r) {
    SummaryReporter::heading("library/raw is throughput: raw time over library time");
    // The names must equal those of the registered functions. With 90 ms for raw and 100 ms for
    // the library the ratio is 0.90, which meets the 0.85 budget.
    r.ratioLine("batch insert of 100000 rows", "BM_BatchInsert_Raw", "BM_BatchInsert_Library",
                "library", ">= 0.85", 0.85);
    r.ratioLine("batch read into buffers of 200", "BM_BatchRead_Raw", "BM_BatchRead_Library",
                "library", ">= 0.85", 0.85);
    r.microsLine("pool check-out + return", "BM_PoolCheckoutReturn", "< 2 us", 2.0);
}

}  // namespace

int main(int argc, char** argv) {
    files();  // configuration and trace file in the bench's own folder, before anything reads them
    return fmdbbench::runBenchmarks(argc, argv, printSummary);
}
