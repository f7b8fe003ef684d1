// SQL access library against the raw SQLite C API in one run: batch insert of 100 000 alarm rows,
// batch read of them into caller buffers of 200, and pool check-out plus return. The summary at
// the end gives the library/raw throughput ratios and the pool figure next to their budgets.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fmdb/platform/host/OrvoDBConnPoolMgr.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/platform/sqlapi/SAException.h"

namespace {

constexpr int kRows = 100000;
constexpr int kBufferRows = 200;
constexpr const char* kCreate = "(ne INTEGER, severity INTEGER, fdn VARCHAR(64), info VARCHAR(48))";

// The rows both sides insert: two integers, an FDN and a 40-byte text, built once.
struct AlarmRows {
    std::vector<long> m_vecNe;
    std::vector<long> m_vecSeverity;
    std::vector<std::string> m_vecFdn;
    std::vector<std::string> m_vecInfo;

    AlarmRows() {
        char fdn[64];
        char info[48];
        for (int i = 0; i < kRows; ++i) {
            m_vecNe.push_back(i / 1000);
            m_vecSeverity.push_back(i % 5 + 1);
            std::snprintf(fdn, sizeof fdn, "NE=%d,SHELF=%d,SLOT=%d,PORT=%d", i / 1000, i % 8,
                          i % 17, i % 32);
            m_vecFdn.emplace_back(fdn);
            std::snprintf(info, sizeof info, "loss of signal on port, alarm %08d     ", i);
            m_vecInfo.emplace_back(info, 40);
        }
    }
};

// One row of a caller's buffer.
struct AlarmRecord {
    long m_lNe;
    long m_lSeverity;
    char m_szFdn[64];
    char m_szInfo[48];
};

void copyText(char* target, std::size_t size, const char* text, std::size_t length) {
    if (length >= size)
        length = size - 1;
    std::memcpy(target, text, length);
    target[length] = '\0';
}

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

// The raw side opens the file as the library's SQLite driver does: WAL journal, a busy
// time-out of 5000 ms, foreign keys on, synchronous left at its default.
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

// The bench's folder and file, with the read table filled once.
struct BenchFiles {
    std::string m_strDir;
    std::string m_strDb;
    AlarmRows m_rows;

    BenchFiles() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "fmdbbench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_strDir = pattern;
        m_strDb = m_strDir + "/bench.db";
        RawDb db = openRaw(m_strDb);
        rawExec(db.get(), (std::string("CREATE TABLE alarm_ins_raw") + kCreate).c_str());
        rawExec(db.get(), (std::string("CREATE TABLE alarm_ins_lib") + kCreate).c_str());
        rawExec(db.get(), (std::string("CREATE TABLE alarm_read") + kCreate).c_str());
        insertRaw(db.get(), "alarm_read");
    }
    ~BenchFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(m_strDir, ignored);
    }

    void insertRaw(sqlite3* db, const std::string& table) const {
        const std::string sql = "INSERT INTO " + table + " VALUES(?, ?, ?, ?)";
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        rawExec(db, "BEGIN IMMEDIATE");
        for (int i = 0; i < kRows; ++i) {
            sqlite3_bind_int64(stmt, 1, m_rows.m_vecNe[i]);
            sqlite3_bind_int64(stmt, 2, m_rows.m_vecSeverity[i]);
            sqlite3_bind_text(stmt, 3, m_rows.m_vecFdn[i].data(),
                              static_cast<int>(m_rows.m_vecFdn[i].size()), SQLITE_STATIC);
            sqlite3_bind_text(stmt, 4, m_rows.m_vecInfo[i].data(),
                              static_cast<int>(m_rows.m_vecInfo[i].size()), SQLITE_STATIC);
            if (sqlite3_step(stmt) != SQLITE_DONE) {
                sqlite3_finalize(stmt);
                throw std::runtime_error(sqlite3_errmsg(db));
            }
            sqlite3_reset(stmt);
        }
        rawExec(db, "COMMIT");
        sqlite3_finalize(stmt);
    }
};

BenchFiles& files() {
    static BenchFiles instance;
    return instance;
}

void BM_BatchInsert_Raw(benchmark::State& state) {
    BenchFiles& f = files();
    RawDb db = openRaw(f.m_strDb);
    for (auto _ : state) {
        state.PauseTiming();
        rawExec(db.get(), "DELETE FROM alarm_ins_raw");
        state.ResumeTiming();
        f.insertRaw(db.get(), "alarm_ins_raw");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_BatchInsert_Library(benchmark::State& state) {
    BenchFiles& f = files();
    const AlarmRows& rows = f.m_rows;
    SAConnection connection;
    connection.Connect(f.m_strDb.c_str(), "", "", SA_SQLite_Client);
    SACommand cleaner(&connection, "DELETE FROM alarm_ins_lib");
    SACommand batch(&connection);
    batch.SetExecBatch(true);
    batch.SetTable("alarm_ins_lib");
    batch.SetBatchMaxRowCount(kRows);
    for (auto _ : state) {
        state.PauseTiming();
        cleaner.Execute();
        state.ResumeTiming();
        for (int i = 0; i < kRows; ++i) {
            batch.ParamByIndex(0).setAsLong() = rows.m_vecNe[i];
            batch.ParamByIndex(1).setAsLong() = rows.m_vecSeverity[i];
            batch.ParamByIndex(2).setAsString() = rows.m_vecFdn[i];
            batch.ParamByIndex(3).setAsString() = rows.m_vecInfo[i];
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
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db.get(), "SELECT ne, severity, fdn, info FROM alarm_read", -1, &stmt,
                       nullptr);
    long rowsRead = 0;
    for (auto _ : state) {
        sqlite3_reset(stmt);
        int filled = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            AlarmRecord& r = buffer[filled];
            r.m_lNe = static_cast<long>(sqlite3_column_int64(stmt, 0));
            r.m_lSeverity = static_cast<long>(sqlite3_column_int64(stmt, 1));
            copyText(r.m_szFdn, sizeof r.m_szFdn,
                     reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, 2)));
            copyText(r.m_szInfo, sizeof r.m_szInfo,
                     reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, 3)));
            if (++filled == kBufferRows) {
                benchmark::DoNotOptimize(buffer.data());
                rowsRead += filled;
                filled = 0;
            }
        }
        benchmark::DoNotOptimize(buffer.data());
        rowsRead += filled;
    }
    sqlite3_finalize(stmt);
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
    if (pool == nullptr) {
        state.SkipWithError("no pool for the sqlite type");
        return;
    }
    ACE_Time_Value wait(1);
    for (auto _ : state) {
        OrvoTransaction* transaction = pool->getTransaction(&wait);
        if (transaction == nullptr) {
            state.SkipWithError("no connection came");
            break;
        }
        pool->releaseTransaction(*transaction);
    }
}

BENCHMARK(BM_BatchInsert_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchInsert_Library)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchRead_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchRead_Library)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PoolCheckoutReturn)->Unit(benchmark::kNanosecond)->UseRealTime();

// The console output, plus the mean real time of each benchmark kept for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, as the library's own main does.
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean")
                continue;
            const double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            m_mapSeconds[run.run_name.function_name] = seconds;
        }
    }

    void printSummary() const {
        std::printf("\nsummary (library/raw is throughput: raw time over library time)\n");
        ratio("batch insert of 100000 rows", "BM_BatchInsert_Raw", "BM_BatchInsert_Library");
        ratio("batch read into buffers of 200", "BM_BatchRead_Raw", "BM_BatchRead_Library");
        auto pool = m_mapSeconds.find("BM_PoolCheckoutReturn");
        if (pool != m_mapSeconds.end()) {
            const double micros = pool->second * 1e6;
            line("pool check-out + return", "%.3f us", micros, "< 2 us", micros < 2.0);
        }
    }

private:
    void ratio(const char* label, const char* raw, const char* library) const {
        auto r = m_mapSeconds.find(raw);
        auto l = m_mapSeconds.find(library);
        if (r == m_mapSeconds.end() || l == m_mapSeconds.end() || l->second <= 0)
            return;
        const double value = r->second / l->second;
        line(label, "library/raw %.3f", value, ">= 0.85", value >= 0.85);
    }

    static void line(const char* label, const char* format, double value, const char* budget,
                     bool met) {
        char figure[48];
        std::snprintf(figure, sizeof figure, format, value);
        std::printf("  %-32s %-18s budget %-8s %s\n", label, figure, budget, met ? "ok" : "MISSED");
    }

    std::map<std::string, double> m_mapSeconds;  // function name -> real seconds per iteration
};

}  // namespace

int main(int argc, char** argv) {
    // Trace and configuration stay in the bench's own folder, never the working directory.
    BenchFiles& f = files();
    const std::string config = f.m_strDir + "/fmdb.ini";
    if (std::FILE* out = std::fopen(config.c_str(), "w")) {
        std::fputs("[trace]\nlevel = 5\nmodules = all\n", out);
        std::fclose(out);
    }
    setenv("FMDB_CONFIG", config.c_str(), 1);
    setenv("FMDB_TRACE_FILE", (f.m_strDir + "/trace.log").c_str(), 1);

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
