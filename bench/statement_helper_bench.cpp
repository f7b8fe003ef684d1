// The statement helpers against the raw SQLite C API in one run: a bulk insert of 100 000 alarm
// rows, reading them back in batches of 200 into the same caller buffers, and 10 000 single-row
// inserts each in autocommit. The summary gives the helper/raw throughput ratios next to their
// budgets, and the instructions a row of the single insert, the read and the bulk insert on both
// sides.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DFMDB_BUILD_TESTS=OFF
//   cmake --build build/bench --target statement_helper_bench
//   ./build/bench/bench/statement_helper_bench --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//
// Both sides work on one file in a fresh temporary folder with the same settings (no per-call
// engine mutex, WAL journal, busy time-out 5000 ms, foreign keys on, synchronous = NORMAL; the
// paired single-row inserts once more at the engine's default synchronous = FULL, whose flush at
// every commit mostly measures the disk), from the same caller buffers: two vectors of int and two
// of string, as the helpers take them. The raw bulk insert is one prepared insert in one BEGIN
// IMMEDIATE transaction; the raw read is a sqlite3_step loop copying into the buffers; the raw
// single insert is one prepared insert stepped once per row in autocommit, so each row costs a
// commit on both sides. A commit waits for the disk's flush, which varies; repetitions in random
// interleaving keep a slow spell of the disk off one side, and the summary uses the medians of
// repetitions. Emptying the insert tables between iterations is not timed. The library's
// configuration and its trace file (level 3, so the bulk inserter writes its timing line as in
// service) live in the folder.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "bench/support/BenchSupport.h"
#include "fmdb/StatementHelper/SABulkInserterHelper.h"
#include "fmdb/StatementHelper/SABulkReaderHelper.h"
#include "fmdb/platform/sqlapi/SAConnection.h"

namespace {

using fmdbbench::openRaw;
using fmdbbench::prepareRaw;
using fmdbbench::RawDb;
using fmdbbench::rawExec;
using fmdbbench::RawStmt;
using fmdbbench::SummaryReporter;
using fmdbbench::Synchronous;

constexpr int kRows = 100000;
constexpr int kSingleRows = 10000;
constexpr int kBatch = SABulkReaderHelper::BATCH_ROWS;

// Caller buffers as the helpers take them: two vectors of int and two of string.
using AlarmBuffers = fmdbbench::AlarmBuffers<int>;

// The folder, the database file with its tables, the rows and the library's configuration.
struct BenchFiles {
    fmdbbench::BenchFolder m_folder{"fmdbhelperbench"};
    std::string m_strDb = m_folder.file("bench.db");
    AlarmBuffers m_rows = AlarmBuffers::filled(kRows);

    BenchFiles() {
        RawDb db = openRaw(m_strDb);
        for (const char* table :
             {"bulk_raw", "bulk_helper", "single_raw", "single_helper", "alarm_read"})
            rawExec(db.get(), std::string("CREATE TABLE ") + table + fmdbbench::kAlarmColumns);
        fmdbbench::insertRaw(db.get(), "alarm_read", m_rows, kRows);
        fmdbbench::configureLibrary(m_folder, fmdbbench::poolConfig(m_strDb, 3));
    }
};

BenchFiles& files() {
    static BenchFiles instance;
    return instance;
}

void BM_BulkInsert_Raw(benchmark::State& state) {
    BenchFiles& f = files();
    fmdbbench::benchRawBulkInsert(state, f.m_strDb, "bulk_raw", f.m_rows, kRows,
                                  Synchronous::Normal);
}

// The first count rows into table through one bulk inserter, as a caller hands over its buffers;
// whether they went in.
bool bulkInsertWithHelper(const char* table, AlarmBuffers& rows, int count) {
    const std::map<std::string, int> sizes;
    SABulkInserterHelper helper;
    helper.setTable(table);
    helper.addBuffer(&rows.m_vecNe);
    helper.addBuffer(&rows.m_vecSeverity);
    helper.addBuffer(&rows.m_vecFdn);
    helper.addBuffer(&rows.m_vecInfo);
    helper.execute(count, nullptr, sizes);
    return helper.getStatus() == 0;
}

void BM_BulkInsert_Helper(benchmark::State& state) {
    BenchFiles& f = files();
    fmdbbench::setSynchronous(Synchronous::Normal);
    RawDb db = openRaw(f.m_strDb, Synchronous::Normal);
    for (auto _ : state) {
        state.PauseTiming();
        rawExec(db.get(), "DELETE FROM bulk_helper");
        state.ResumeTiming();
        if (!bulkInsertWithHelper("bulk_helper", f.m_rows, kRows)) {
            state.SkipWithError("the bulk insert failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_BulkRead_Raw(benchmark::State& state) {
    BenchFiles& f = files();
    RawDb db = openRaw(f.m_strDb, Synchronous::Normal);
    RawStmt stmt = prepareRaw(db.get(), "select ne, severity, fdn, info from alarm_read");
    AlarmBuffers buffers(kBatch);
    long rowsRead = 0;
    for (auto _ : state) {
        sqlite3_reset(stmt.get());
        int filled = 0;
        while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
            buffers.m_vecNe[filled] = static_cast<int>(sqlite3_column_int64(stmt.get(), 0));
            buffers.m_vecSeverity[filled] = static_cast<int>(sqlite3_column_int64(stmt.get(), 1));
            buffers.m_vecFdn[filled].assign(
                reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 2)),
                static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), 2)));
            buffers.m_vecInfo[filled].assign(
                reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 3)),
                static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), 3)));
            if (++filled == kBatch) {
                benchmark::DoNotOptimize(buffers.m_vecFdn.data());
                rowsRead += filled;
                filled = 0;
            }
        }
        benchmark::DoNotOptimize(buffers.m_vecFdn.data());
        rowsRead += filled;
    }
    if (rowsRead != state.iterations() * kRows)
        state.SkipWithError("rows missing");
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_BulkRead_Helper(benchmark::State& state) {
    BenchFiles& f = files();
    SAConnection connection;
    connection.Connect(f.m_strDb.c_str(), "", "", SA_SQLite_Client);
    fmdbbench::setSynchronous(connection, Synchronous::Normal);
    fmdbbench::benchAlarmTableRead(state, connection, kRows);
}

// One raw pass over the read table into the buffers; the rows read.
long readRawPass(sqlite3_stmt* stmt, AlarmBuffers& buffers) {
    sqlite3_reset(stmt);
    long rowsRead = 0;
    int filled = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        buffers.m_vecNe[filled] = static_cast<int>(sqlite3_column_int64(stmt, 0));
        buffers.m_vecSeverity[filled] = static_cast<int>(sqlite3_column_int64(stmt, 1));
        buffers.m_vecFdn[filled].assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)),
                                        static_cast<std::size_t>(sqlite3_column_bytes(stmt, 2)));
        buffers.m_vecInfo[filled].assign(
            reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)),
            static_cast<std::size_t>(sqlite3_column_bytes(stmt, 3)));
        if (++filled == kBatch) {
            benchmark::DoNotOptimize(buffers.m_vecFdn.data());
            rowsRead += filled;
            filled = 0;
        }
    }
    benchmark::DoNotOptimize(buffers.m_vecFdn.data());
    return rowsRead + filled;
}

// Both sides of the bulk read within one run, pass after pass (the side that starts
// alternates), each pass timed on its own, so that a busy spell of the machine falls on both
// sides alike. Counters raw_ms and helper_ms are the sides' times for one pass, ratio is raw
// over helper.
void BM_BulkRead_Paired(benchmark::State& state) {
    constexpr int kPasses = 20;
    BenchFiles& f = files();
    RawDb db = openRaw(f.m_strDb, Synchronous::Normal);
    RawStmt stmt = prepareRaw(db.get(), "select ne, severity, fdn, info from alarm_read");
    SAConnection connection;
    connection.Connect(f.m_strDb.c_str(), "", "", SA_SQLite_Client);
    fmdbbench::setSynchronous(connection, Synchronous::Normal);
    AlarmBuffers buffers(kBatch);
    using Clock = std::chrono::steady_clock;
    double rawSeconds = 0;
    double helperSeconds = 0;
    for (auto _ : state) {
        for (int pass = 0; pass < kPasses; ++pass) {
            for (int side = 0; side < 2; ++side) {
                const bool raw = (side == 0) == (pass % 2 == 0);
                const Clock::time_point start = Clock::now();
                const long rows = raw ? readRawPass(stmt.get(), buffers)
                                      : fmdbbench::readAlarmTable(connection, buffers);
                (raw ? rawSeconds : helperSeconds) +=
                    std::chrono::duration<double>(Clock::now() - start).count();
                if (rows != kRows) {
                    state.SkipWithError("rows missing");
                    return;
                }
            }
        }
    }
    const double passes = static_cast<double>(state.iterations()) * kPasses;
    state.counters["raw_ms"] = rawSeconds * 1e3 / passes;
    state.counters["helper_ms"] = helperSeconds * 1e3 / passes;
    state.counters["ratio"] = helperSeconds > 0 ? rawSeconds / helperSeconds : 0;
    state.SetItemsProcessed(state.iterations() * kPasses * kRows * 2);
}

// Row i of rows through the raw prepared insert stmt on db, in autocommit; false on an error.
bool insertRowRaw(sqlite3* db, sqlite3_stmt* stmt, const AlarmBuffers& rows, int i) {
    fmdbbench::bindAlarmRow(stmt, rows, i);
    const bool done = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_reset(stmt);
    if (!done)
        std::fprintf(stderr, "raw insert: %s\n", sqlite3_errmsg(db));
    return done;
}

// Autocommit: every row is its own commit.
void BM_SingleInsert_Raw(benchmark::State& state) {
    BenchFiles& f = files();
    const AlarmBuffers& rows = f.m_rows;
    RawDb db = openRaw(f.m_strDb, Synchronous::Normal);
    RawStmt stmt = prepareRaw(db.get(), "insert into single_raw values(?, ?, ?, ?)");
    for (auto _ : state) {
        state.PauseTiming();
        rawExec(db.get(), "DELETE FROM single_raw");
        state.ResumeTiming();
        for (int i = 0; i < kSingleRows; ++i) {
            if (!insertRowRaw(db.get(), stmt.get(), rows, i)) {
                state.SkipWithError("the insert failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kSingleRows);
}

// A helper per row.
void BM_SingleInsert_Helper(benchmark::State& state) {
    BenchFiles& f = files();
    const AlarmBuffers& rows = f.m_rows;
    fmdbbench::setSynchronous(Synchronous::Normal);
    RawDb db = openRaw(f.m_strDb, Synchronous::Normal);
    for (auto _ : state) {
        state.PauseTiming();
        rawExec(db.get(), "DELETE FROM single_helper");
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

// Both sides of the single-row inserts within one run, in alternating blocks of 250 rows (the
// side that starts alternates too), each block timed on its own: a slow spell of the disk's
// flush falls on both sides alike. Counters raw_ms and helper_ms are the sides' times, ratio is
// raw over helper (throughput, as the summary's other ratios). Both sides flush as synchronous
// says.
void BM_SingleInsert_Paired(benchmark::State& state, Synchronous synchronous) {
    constexpr int kBlock = 250;
    BenchFiles& f = files();
    const AlarmBuffers& rows = f.m_rows;
    fmdbbench::setSynchronous(synchronous);
    RawDb db = openRaw(f.m_strDb, synchronous);
    RawStmt stmt = prepareRaw(db.get(), "insert into single_raw values(?, ?, ?, ?)");
    double rawSeconds = 0;
    double helperSeconds = 0;
    bool rawFirst = true;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        state.PauseTiming();
        rawExec(db.get(), "DELETE FROM single_raw");
        rawExec(db.get(), "DELETE FROM single_helper");
        state.ResumeTiming();
        for (int first = 0; first < kSingleRows; first += kBlock) {
            for (int side = 0; side < 2; ++side) {
                const bool raw = (side == 0) == rawFirst;
                const Clock::time_point start = Clock::now();
                for (int i = first; i < first + kBlock; ++i) {
                    if (!(raw ? insertRowRaw(db.get(), stmt.get(), rows, i)
                              : fmdbbench::insertRowWithHelper("single_helper", rows, i))) {
                        state.SkipWithError("the insert failed");
                        return;
                    }
                }
                (raw ? rawSeconds : helperSeconds) +=
                    std::chrono::duration<double>(Clock::now() - start).count();
            }
            rawFirst = !rawFirst;
        }
    }
    state.counters["raw_ms"] = rawSeconds * 1e3 / static_cast<double>(state.iterations());
    state.counters["helper_ms"] = helperSeconds * 1e3 / static_cast<double>(state.iterations());
    state.counters["ratio"] = helperSeconds > 0 ? rawSeconds / helperSeconds : 0;
    state.SetItemsProcessed(state.iterations() * kSingleRows * 2);
}

BENCHMARK(BM_BulkInsert_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BulkInsert_Helper)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BulkRead_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BulkRead_Helper)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BulkRead_Paired)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SingleInsert_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SingleInsert_Helper)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SingleInsert_Paired, Normal, Synchronous::Normal)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_SingleInsert_Paired, Full, Synchronous::Full)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Instruction counts (callgrind) of the single-row insert, the read and the bulk insert, both
// sides: on a shared machine the wall time of these moves by 10 %, their instructions do not (the
// bulk insert's wall time also holds the same checkpoint flushes on both sides). The program runs
// itself once a workload under valgrind's callgrind with instrumentation off until the counted
// part starts, after a warm-up (kWarmRows rows, or one pass of the read), at the same settings as
// the benchmarks.
constexpr const char* kCountFlag = "--count-instructions=";
constexpr int kWarmRows = 200;
constexpr int kCountedRows = 2000;

struct CountedWorkload {
    const char* m_pName;
    long m_nRows;  // rows the counted part inserts or reads
};
const CountedWorkload kCounted[] = {{"single_raw", kCountedRows}, {"single_helper", kCountedRows},
                                    {"read_raw", kRows},          {"read_helper", kRows},
                                    {"bulk_raw", kRows},          {"bulk_helper", kRows}};

// The child's side: runs the workload name with callgrind collecting around the counted part
// only; 0 when it ran without an error.
int countInstructions(const std::string& name) {
    bool known = false;
    for (const CountedWorkload& w : kCounted)
        known = known || name == w.m_pName;
    if (!known) {
        std::fprintf(stderr, "unknown workload %s\n", name.c_str());
        return 2;
    }
    BenchFiles& f = files();
    RawDb db = openRaw(f.m_strDb, Synchronous::Normal);
    const bool raw = name.compare(name.size() - 4, 4, "_raw") == 0;
    bool ok = true;
    if (name.compare(0, 7, "single_") == 0) {
        RawStmt stmt = prepareRaw(db.get(), "insert into single_raw values(?, ?, ?, ?)");
        if (!raw)
            fmdbbench::setSynchronous(Synchronous::Normal);
        auto insert = [&](int i) {
            return raw ? insertRowRaw(db.get(), stmt.get(), f.m_rows, i)
                       : fmdbbench::insertRowWithHelper("single_helper", f.m_rows, i);
        };
        for (int i = 0; i < kWarmRows && ok; ++i)
            ok = insert(i);
        CALLGRIND_START_INSTRUMENTATION;
        CALLGRIND_TOGGLE_COLLECT;
        for (int i = kWarmRows; i < kWarmRows + kCountedRows && ok; ++i)
            ok = insert(i);
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_STOP_INSTRUMENTATION;
    } else if (name.compare(0, 5, "bulk_") == 0) {
        // A warm-up of kWarmRows rows (the library opens its pool and learns the table), emptied
        // again, then the whole bulk into the empty table.
        const char* table = raw ? "bulk_raw" : "bulk_helper";
        auto insert = [&](int count) {
            if (raw) {
                fmdbbench::insertRaw(db.get(), table, f.m_rows, count);
                return true;
            }
            return bulkInsertWithHelper(table, f.m_rows, count);
        };
        if (!raw)
            fmdbbench::setSynchronous(Synchronous::Normal);
        ok = insert(kWarmRows);
        rawExec(db.get(), std::string("DELETE FROM ") + table);
        CALLGRIND_START_INSTRUMENTATION;
        CALLGRIND_TOGGLE_COLLECT;
        ok = ok && insert(kRows);
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_STOP_INSTRUMENTATION;
    } else {
        RawStmt stmt = prepareRaw(db.get(), "select ne, severity, fdn, info from alarm_read");
        SAConnection connection;
        connection.Connect(f.m_strDb.c_str(), "", "", SA_SQLite_Client);
        fmdbbench::setSynchronous(connection, Synchronous::Normal);
        AlarmBuffers buffers(kBatch);
        auto pass = [&] {
            return raw ? readRawPass(stmt.get(), buffers)
                       : fmdbbench::readAlarmTable(connection, buffers);
        };
        ok = pass() == kRows;
        CALLGRIND_START_INSTRUMENTATION;
        CALLGRIND_TOGGLE_COLLECT;
        ok = ok && pass() == kRows;
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_STOP_INSTRUMENTATION;
    }
    return ok ? 0 : 1;
}

// The parent's side: the instructions a row of workload w, from a run of this program under
// callgrind; false when valgrind is missing or the run failed.
bool instructionsPerRow(const CountedWorkload& w, double& perRow) {
    const std::string flag = std::string(kCountFlag) + w.m_pName;
    const double total = fmdbbench::callgrindInstructions(
        flag.c_str(), files().m_folder.file(std::string("callgrind.") + w.m_pName));
    if (total <= 0)
        return false;
    perRow = total / static_cast<double>(w.m_nRows);
    return true;
}

// The instruction lines of the summary: raw, helper and their multiple for each workload.
void printInstructions() {
    constexpr int kPairs = sizeof kCounted / sizeof kCounted[0] / 2;
    double counts[2 * kPairs] = {};
    for (int i = 0; i < 2 * kPairs; ++i) {
        if (!instructionsPerRow(kCounted[i], counts[i])) {
            SummaryReporter::line("instructions a row", "not counted (valgrind missing or failed)");
            return;
        }
    }
    const char* labels[kPairs] = {"instructions, single insert", "instructions, read",
                                  "instructions, bulk insert"};
    for (int i = 0; i < kPairs; ++i) {
        const double raw = counts[2 * i];
        const double helper = counts[2 * i + 1];
        char figure[96];
        std::snprintf(figure, sizeof figure, "raw %.0f helper %.0f a row, x%.3f", raw, helper,
                      helper / raw);
        if (i == 0)
            SummaryReporter::line(labels[i], figure, "<= 1.10", helper / raw <= 1.10);
        else
            SummaryReporter::line(labels[i], figure);
    }
}

// "  the same ..." line of a paired benchmark's ratio counter, next to the budget minimum.
void pairedLine(const SummaryReporter& r, const char* name, const char* label, const char* budget,
                double minimum) {
    double paired = 0;
    if (!r.counter(name, "ratio", paired))
        return;
    char figure[48];
    std::snprintf(figure, sizeof figure, "helper/raw %.3f", paired);
    SummaryReporter::line(label, figure, budget, paired >= minimum);
}

void printSummary(const SummaryReporter& r) {
    SummaryReporter::heading("helper/raw is throughput: raw time over helper time");
    r.ratioLine("bulk insert of 100000 rows", "BM_BulkInsert_Raw", "BM_BulkInsert_Helper", "helper",
                ">= 1.10", 1.10);
    r.ratioLine("bulk read in batches of 200", "BM_BulkRead_Raw", "BM_BulkRead_Helper", "helper",
                ">= 0.98", 0.98);
    pairedLine(r, "BM_BulkRead_Paired", "  the same pass by pass", ">= 0.98", 0.98);
    r.ratioLine("10000 single autocommit rows", "BM_SingleInsert_Raw", "BM_SingleInsert_Helper",
                "helper", ">= 0.97", 0.97);
    pairedLine(r, "BM_SingleInsert_Paired/Normal", "  the same in paired blocks", ">= 0.97", 0.97);
    pairedLine(r, "BM_SingleInsert_Paired/Full", "  the same at synchronous = FULL", nullptr, 0);
    double ran = 0;
    if (r.seconds("BM_SingleInsert_Raw", ran) || r.seconds("BM_BulkRead_Raw", ran) ||
        r.seconds("BM_BulkInsert_Raw", ran) ||
        r.counter("BM_SingleInsert_Paired/Normal", "ratio", ran) ||
        r.counter("BM_BulkRead_Paired", "ratio", ran))
        printInstructions();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strncmp(argv[1], kCountFlag, std::strlen(kCountFlag)) == 0)
        return countInstructions(argv[1] + std::strlen(kCountFlag));
    files();  // configuration and trace file in the bench's own folder, before anything reads them
    return fmdbbench::runBenchmarks(argc, argv, printSummary);
}
