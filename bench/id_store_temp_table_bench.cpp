// The ID store and temporary id tables against the raw SQLite C API in one run: initTempTable of
// 100 000 ids against the raw engine making the same table and index and inserting the same ids
// in one transaction; CFMId2DButil's load, save and read of one kind against the same statement
// texts prepared, stepped and finalized by the raw engine.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DFMDB_BUILD_TESTS=OFF
//   cmake --build build/bench --target id_store_temp_table_bench
//   ./build/bench/bench/id_store_temp_table_bench --benchmark_repetitions=9
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//
// Both sides open one file in a fresh temporary folder with the same settings (WAL journal, busy
// time-out 5000 ms, foreign keys on, synchronous at the engine's default). Each temporary-table
// iteration, on both sides, drops the table left by the one before, creates it and its index and
// fills it, so both pay the same DDL commits. A save is an update in autocommit on both sides (a
// commit each) whose values change every iteration, so each is a new statement text. The trace
// runs at level 3, as in service.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "bench/support/BenchSupport.h"
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/FMId2DButil/CFMId2DButil.h"
#include "fmdb/db_maintain/CDBMaintain.h"

namespace {

using fmdbbench::openRaw;
using fmdbbench::prepareRaw;
using fmdbbench::RawDb;
using fmdbbench::rawExec;
using fmdbbench::RawStmt;
using fmdbbench::SummaryReporter;

constexpr const char* kIdTable = "tbl_id";
constexpr const char* kTempTable = "t_fdn_bench";
constexpr int kTempIds = 100000;

// The folder, the database file with its ID table of the four kinds, and the configuration.
struct BenchFiles {
    fmdbbench::BenchFolder m_folder{"fmdbidbench"};
    std::string m_strDb = m_folder.file("bench.db");
    std::set<long> m_setIds;

    BenchFiles() {
        RawDb db = openRaw(m_strDb);
        rawExec(db.get(),
                "create table tbl_id(IdType integer, Id integer, Timer integer, IdName "
                "varchar(32))");
        rawExec(db.get(),
                "insert into tbl_id values (1, 500, 30, 'ID_LISTID'), (2, 0, 0, 'ID_PRELOGID'),"
                "(3, 0, 0, 'ID_TEMPTABLE'), (4, 1200, 60, 'ID_CSN')");
        fmdbbench::configureLibrary(m_folder, fmdbbench::poolConfig(m_strDb, 3));
        // Spread ids, as the alarm ids of a query are.
        for (long i = 0; i < kTempIds; ++i)
            m_setIds.insert(i * 37 + 11);
    }
};

BenchFiles& files() {
    static BenchFiles instance;
    return instance;
}

void BM_TempTable_Raw(benchmark::State& state) {
    RawDb db = openRaw(files().m_strDb);
    const std::string table = kTempTable;
    for (auto _ : state) {
        rawExec(db.get(), "drop table if exists " + table);
        rawExec(db.get(), "create table " + table + "(id int)");
        rawExec(db.get(), "create index " + table + "index  on " + table + "(id)");
        RawStmt insert = prepareRaw(db.get(), "insert into " + table + " values (?)");
        rawExec(db.get(), "BEGIN IMMEDIATE");
        for (long id : files().m_setIds) {
            sqlite3_bind_int64(insert.get(), 1, id);
            if (sqlite3_step(insert.get()) != SQLITE_DONE) {
                state.SkipWithError(sqlite3_errmsg(db.get()));
                rawExec(db.get(), "ROLLBACK");
                return;
            }
            sqlite3_reset(insert.get());
        }
        rawExec(db.get(), "COMMIT");
    }
    state.SetItemsProcessed(state.iterations() * kTempIds);
}

void BM_TempTable_Library(benchmark::State& state) {
    for (auto _ : state) {
        if (!Orvofmdb::CFMDBTools::initTempTable(files().m_setIds, kTempTable)) {
            state.SkipWithError("initTempTable failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kTempIds);
}

void BM_IdLoad_Raw(benchmark::State& state) {
    RawDb db = openRaw(files().m_strDb);
    for (auto _ : state) {
        RawStmt select = prepareRaw(db.get(), "select IdType, Id, Timer from tbl_id");
        long sum = 0;
        while (sqlite3_step(select.get()) == SQLITE_ROW)
            sum += sqlite3_column_int64(select.get(), 0) + sqlite3_column_int64(select.get(), 1) +
                   sqlite3_column_int64(select.get(), 2);
        benchmark::DoNotOptimize(sum);
    }
}

void BM_IdLoad_Library(benchmark::State& state) {
    std::map<Orvofm::FMIDTYPE, Orvofm::SFMID> ids;
    for (auto _ : state) {
        if (Orvofmdb::CFMId2DButil::initDBIdFromDB(kIdTable, ids) != 33000) {
            state.SkipWithError("initDBIdFromDB failed");
            break;
        }
        benchmark::DoNotOptimize(ids);
    }
}

long g_lNextId = 2000;  // the stored ID of the next save, on either side

void BM_IdSave_Raw(benchmark::State& state) {
    RawDb db = openRaw(files().m_strDb);
    char sql[128];
    for (auto _ : state) {
        std::snprintf(sql, sizeof sql, "update %s set Id=%ld, Timer=%ld  where IdType=%ld",
                      kIdTable, ++g_lNextId, 60L, 4L);
        RawStmt update = prepareRaw(db.get(), sql);
        if (sqlite3_step(update.get()) != SQLITE_DONE || sqlite3_changes(db.get()) != 1) {
            state.SkipWithError(sqlite3_errmsg(db.get()));
            break;
        }
    }
}

void BM_IdSave_Library(benchmark::State& state) {
    Orvofm::SFMID id;
    id.m_lTimer = 60;
    id.m_strName = "ID_CSN";
    for (auto _ : state) {
        id.m_lDBId = ++g_lNextId;
        if (Orvofmdb::CFMId2DButil::setDBIdToDB(kIdTable, Orvofm::ID_CSN, id) != 33000) {
            state.SkipWithError("setDBIdToDB failed");
            break;
        }
    }
}

void BM_IdRead_Raw(benchmark::State& state) {
    RawDb db = openRaw(files().m_strDb);
    char sql[128];
    for (auto _ : state) {
        std::snprintf(sql, sizeof sql, "select Id from %s where IdType=%ld", kIdTable, 4L);
        RawStmt select = prepareRaw(db.get(), sql);
        if (sqlite3_step(select.get()) != SQLITE_ROW) {
            state.SkipWithError("no row");
            break;
        }
        benchmark::DoNotOptimize(sqlite3_column_int64(select.get(), 0));
    }
}

void BM_IdRead_Library(benchmark::State& state) {
    long id = 0;
    for (auto _ : state) {
        if (Orvofmdb::CFMId2DButil::getDBId(kIdTable, Orvofm::ID_CSN, id) != 33000) {
            state.SkipWithError("getDBId failed");
            break;
        }
        benchmark::DoNotOptimize(id);
    }
}

BENCHMARK(BM_TempTable_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TempTable_Library)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdLoad_Raw)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_IdLoad_Library)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_IdSave_Raw)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_IdSave_Library)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_IdRead_Raw)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_IdRead_Library)->Unit(benchmark::kMicrosecond)->UseRealTime();

void printSummary(const SummaryReporter& r) {
    SummaryReporter::heading("library/raw is throughput: raw time over library time");
    r.ratioLine("initTempTable, 100 000 ids", "BM_TempTable_Raw", "BM_TempTable_Library", "library",
                ">= 0.90", 0.90);
    // Within 1.5x of the raw time: a ratio of at least 1/1.5.
    r.ratioLine("initDBIdFromDB, four kinds", "BM_IdLoad_Raw", "BM_IdLoad_Library", "library",
                ">= 0.667", 1 / 1.5);
    r.ratioLine("setDBIdToDB, update", "BM_IdSave_Raw", "BM_IdSave_Library", "library", ">= 0.667",
                1 / 1.5);
    r.ratioLine("getDBId", "BM_IdRead_Raw", "BM_IdRead_Library", "library", ">= 0.667", 1 / 1.5);
}

}  // namespace

int main(int argc, char** argv) {
    files();  // configuration and trace file in the bench's own folder, before anything reads them
    const int result = fmdbbench::runBenchmarks(argc, argv, printSummary);
    Orvofmdb::CDBMaintain::destroy();
    return result;
}
