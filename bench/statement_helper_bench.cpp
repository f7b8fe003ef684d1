// The statement helpers against the raw SQLite C API in one run: a bulk insert of 100 000 alarm
// rows, reading them back in batches of 200 into the same caller buffers, and 10 000 single-row
// inserts each in autocommit. The summary gives the helper/raw throughput ratios next to their
// budgets.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DFMDB_BUILD_TESTS=OFF
//   cmake --build build/bench --target statement_helper_bench
//   ./build/bench/bench/statement_helper_bench --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//
// Both sides work on one file in a fresh temporary folder with the same settings (no per-call
// engine mutex, WAL journal, busy time-out 5000 ms, foreign keys on, synchronous at the engine's
// default), from the same caller buffers: two vectors of int and two of string, as the helpers
// take them. The raw bulk insert is one prepared insert in one BEGIN IMMEDIATE transaction; the
// raw read is a sqlite3_step loop copying into the buffers; the raw single insert is one
// prepared insert stepped once per row in autocommit, so each row costs a commit on both sides.
// A commit waits for the disk's flush, which varies; repetitions in random interleaving keep a
// slow spell of the disk off one side, and the summary uses the medians of repetitions.
// Emptying the insert tables between iterations is not timed. The library's configuration and
// its trace file (level 3, so the bulk inserter writes its timing line as in service) live in
// the folder.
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

#include "fmdb/StatementHelper/SABulkInserterHelper.h"
#include "fmdb/StatementHelper/SABulkReaderHelper.h"
#include "fmdb/StatementHelper/SAInserterHelper.h"
#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/platform/sqlapi/SAException.h"

namespace {

constexpr int kRows = 100000;
constexpr int kSingleRows = 10000;
constexpr int kBatch = SABulkReaderHelper::BATCH_ROWS;
constexpr const char* kColumns =
    "(ne INTEGER, severity INTEGER, fdn VARCHAR(64), info VARCHAR(48))";

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using RawDb = std::unique_ptr<sqlite3, DbCloser>;

struct StmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using RawStmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

void rawExec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "error";
        sqlite3_free(message);
        throw std::runtime_error(sql + ": " + text);
    }
}

// Opened as the library's SQLite driver opens its connections: no per-call mutex of the engine
// (a connection belongs to one thread at a time), WAL, busy time-out, foreign keys.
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

RawStmt prepareRaw(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sql + ": " + sqlite3_errmsg(db));
    return RawStmt(stmt);
}

// Caller buffers of alarm rows, column for column: two integers, an FDN such as
// NE=12,SHELF=3,SLOT=7,PORT=15 and a 40-byte text.
struct AlarmBuffers {
    std::vector<int> m_vecNe;
    std::vector<int> m_vecSeverity;
    std::vector<std::string> m_vecFdn;
    std::vector<std::string> m_vecInfo;

    explicit AlarmBuffers(int rows)
        : m_vecNe(rows), m_vecSeverity(rows), m_vecFdn(rows), m_vecInfo(rows) {}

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

// The folder, the database file with its tables, the rows and the library's configuration.
struct BenchFiles {
    std::string m_strDir;
    std::string m_strDb;
    AlarmBuffers m_rows = AlarmBuffers::filled(kRows);

    BenchFiles() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "fmdbhelperbench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_strDir = pattern;
        m_strDb = m_strDir + "/bench.db";
        RawDb db = openRaw(m_strDb);
        for (const char* table :
             {"bulk_raw", "bulk_helper", "single_raw", "single_helper", "alarm_read"})
            rawExec(db.get(), std::string("CREATE TABLE ") + table + kColumns);
        insertRaw(db.get(), "alarm_read", m_rows, kRows);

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
                     "[trace]\nlevel = 3\nmodules = all\n",
                     m_strDb.c_str());
        std::fclose(out);
        setenv("FMDB_CONFIG", config.c_str(), 1);
        setenv("FMDB_TRACE_FILE", (m_strDir + "/trace.log").c_str(), 1);
    }
    ~BenchFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(m_strDir, ignored);
    }

    // One prepared insert in one transaction, bound from the caller buffers.
    static void insertRaw(sqlite3* db, const std::string& table, const AlarmBuffers& rows,
                          int count) {
        RawStmt stmt = prepareRaw(db, "INSERT INTO " + table + " VALUES(?, ?, ?, ?)");
        rawExec(db, "BEGIN IMMEDIATE");
        for (int i = 0; i < count; ++i) {
            sqlite3_bind_int64(stmt.get(), 1, rows.m_vecNe[i]);
            sqlite3_bind_int64(stmt.get(), 2, rows.m_vecSeverity[i]);
            sqlite3_bind_text(stmt.get(), 3, rows.m_vecFdn[i].data(),
                              static_cast<int>(rows.m_vecFdn[i].size()), SQLITE_STATIC);
            sqlite3_bind_text(stmt.get(), 4, rows.m_vecInfo[i].data(),
                              static_cast<int>(rows.m_vecInfo[i].size()), SQLITE_STATIC);
            if (sqlite3_step(stmt.get()) != SQLITE_DONE) {
                const std::string error = sqlite3_errmsg(db);
                rawExec(db, "ROLLBACK");
                throw std::runtime_error(error);
            }
            sqlite3_reset(stmt.get());
        }
        rawExec(db, "COMMIT");
    }
};

BenchFiles& files() {
    static BenchFiles instance;
    return instance;
}

void BM_BulkInsert_Raw(benchmark::State& state) {
    BenchFiles& f = files();
    RawDb db = openRaw(f.m_strDb);
    for (auto _ : state) {
        state.PauseTiming();
        rawExec(db.get(), "DELETE FROM bulk_raw");
        state.ResumeTiming();
        BenchFiles::insertRaw(db.get(), "bulk_raw", f.m_rows, kRows);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_BulkInsert_Helper(benchmark::State& state) {
    BenchFiles& f = files();
    RawDb db = openRaw(f.m_strDb);
    const std::map<std::string, int> sizes;
    for (auto _ : state) {
        state.PauseTiming();
        rawExec(db.get(), "DELETE FROM bulk_helper");
        state.ResumeTiming();
        SABulkInserterHelper helper;
        helper.setTable("bulk_helper");
        helper.addBuffer(&f.m_rows.m_vecNe);
        helper.addBuffer(&f.m_rows.m_vecSeverity);
        helper.addBuffer(&f.m_rows.m_vecFdn);
        helper.addBuffer(&f.m_rows.m_vecInfo);
        helper.execute(kRows, nullptr, sizes);
        if (helper.getStatus() != 0) {
            state.SkipWithError("the bulk insert failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_BulkRead_Raw(benchmark::State& state) {
    BenchFiles& f = files();
    RawDb db = openRaw(f.m_strDb);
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
    AlarmBuffers buffers(kBatch);
    long rowsRead = 0;
    for (auto _ : state) {
        SABulkReaderHelper helper;
        helper.addTable("alarm_read");
        helper.addField("ne", "");
        helper.addField("severity", "");
        helper.addField("fdn", "");
        helper.addField("info", "");
        helper.addBuffer(&buffers.m_vecNe);
        helper.addBuffer(&buffers.m_vecSeverity);
        helper.addBuffer(&buffers.m_vecFdn);
        helper.addBuffer(&buffers.m_vecInfo);
        helper.setConnection(&connection);
        int got = 0;
        do {
            got = helper.fetch();
            benchmark::DoNotOptimize(buffers.m_vecFdn.data());
            rowsRead += got;
        } while (got == kBatch);
        if (got < 0) {
            state.SkipWithError("the fetch failed");
            break;
        }
    }
    if (rowsRead != state.iterations() * kRows)
        state.SkipWithError("rows missing");
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Autocommit: every row is its own commit.
void BM_SingleInsert_Raw(benchmark::State& state) {
    BenchFiles& f = files();
    const AlarmBuffers& rows = f.m_rows;
    RawDb db = openRaw(f.m_strDb);
    RawStmt stmt = prepareRaw(db.get(), "insert into single_raw values(?, ?, ?, ?)");
    for (auto _ : state) {
        state.PauseTiming();
        rawExec(db.get(), "DELETE FROM single_raw");
        state.ResumeTiming();
        for (int i = 0; i < kSingleRows; ++i) {
            sqlite3_bind_int64(stmt.get(), 1, rows.m_vecNe[i]);
            sqlite3_bind_int64(stmt.get(), 2, rows.m_vecSeverity[i]);
            sqlite3_bind_text(stmt.get(), 3, rows.m_vecFdn[i].data(),
                              static_cast<int>(rows.m_vecFdn[i].size()), SQLITE_STATIC);
            sqlite3_bind_text(stmt.get(), 4, rows.m_vecInfo[i].data(),
                              static_cast<int>(rows.m_vecInfo[i].size()), SQLITE_STATIC);
            if (sqlite3_step(stmt.get()) != SQLITE_DONE) {
                state.SkipWithError(sqlite3_errmsg(db.get()));
                return;
            }
            sqlite3_reset(stmt.get());
        }
    }
    state.SetItemsProcessed(state.iterations() * kSingleRows);
}

// A helper per row, as a caller builds one for each new row.
void BM_SingleInsert_Helper(benchmark::State& state) {
    BenchFiles& f = files();
    const AlarmBuffers& rows = f.m_rows;
    RawDb db = openRaw(f.m_strDb);
    for (auto _ : state) {
        state.PauseTiming();
        rawExec(db.get(), "DELETE FROM single_helper");
        state.ResumeTiming();
        for (int i = 0; i < kSingleRows; ++i) {
            SAInserterHelper helper;
            helper.setTable("single_helper");
            helper.addValue(static_cast<long>(rows.m_vecNe[i]));
            helper.addValue(static_cast<long>(rows.m_vecSeverity[i]));
            helper.addValue(rows.m_vecFdn[i].c_str());
            helper.addValue(rows.m_vecInfo[i].c_str());
            helper.execute(nullptr);
            if (helper.getStatus() != 0) {
                state.SkipWithError("the insert failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kSingleRows);
}

BENCHMARK(BM_BulkInsert_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BulkInsert_Helper)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BulkRead_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BulkRead_Helper)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SingleInsert_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SingleInsert_Helper)->Unit(benchmark::kMillisecond)->UseRealTime();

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
        std::printf("\nsummary (helper/raw is throughput: raw time over helper time)\n");
        ratio("bulk insert of 100000 rows", "BM_BulkInsert_Raw", "BM_BulkInsert_Helper");
        ratio("bulk read in batches of 200", "BM_BulkRead_Raw", "BM_BulkRead_Helper");
        ratio("10000 single autocommit rows", "BM_SingleInsert_Raw", "BM_SingleInsert_Helper");
    }

private:
    void ratio(const char* label, const char* raw, const char* helper) const {
        auto r = m_mapSeconds.find(raw);
        auto h = m_mapSeconds.find(helper);
        if (r == m_mapSeconds.end() || h == m_mapSeconds.end() || h->second <= 0)
            return;
        const double value = r->second / h->second;
        std::printf("  %-32s helper/raw %.3f  budget >= 0.90  %s\n", label, value,
                    value >= 0.90 ? "ok" : "MISSED");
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
