// The statement helpers through a transaction pooler against the same helpers connected to the
// server directly, in one run: a bulk insert of 100 000 alarm rows, reading them back in batches
// of 200, and 2 000 single-row inserts in autocommit (a row inserter per row, its connection from
// the pool). The pooler is pgbouncer in transaction mode (scripts/pgbouncer.sh, started and
// stopped here) with the server entry's pooler = transaction, so statements go unnamed; directly,
// the same entry without a pooler, so they stay prepared.
//
//   eval "$(scripts/pg.sh start)"
//   ./build/bench/bench/pooler_bench --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//
// The server is the one of the environment (PGHOST, PGPORT, PGUSER, as scripts/pg.sh env prints
// them); the program makes a database of its own there and drops it at the end. Emptying the
// insert tables and switching the library between the two entries are not timed.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include "bench/support/BenchSupport.h"
#include "bench/support/PgBenchSupport.h"
#include "fmdb/StatementHelper/SABulkInserterHelper.h"
#include "fmdb/StatementHelper/SABulkReaderHelper.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SAConnection.h"

namespace {

using fmdbbench::SummaryReporter;

constexpr int kRows = 100000;
constexpr int kSingleRows = 2000;

using AlarmBuffers = fmdbbench::AlarmBuffers<int>;

void rawExec(PGconn* conn, const std::string& sql) {
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error(sql + ": " + PQerrorMessage(conn));
}

// The output of a command, or throws when it fails.
std::string run(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run " + command);
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        text += buffer;
    if (pclose(pipe) != 0)
        throw std::runtime_error(command + ": " + text);
    return text;
}

enum class Route { Direct, Pooler };

// The bench database, the pooler in front of its server, and the library's two entries.
struct BenchServer {
    fmdbbench::BenchFolder m_folder{"fmdbpoolerbench"};
    std::string m_strDb = "fmdbpooler_" + std::to_string(::getpid());
    // Beside the bench folder, not in it: the pooler runs as the server's user, which may not
    // enter a folder of root's.
    std::string m_strPoolerDir = m_folder.path() + "-pgbouncer";
    std::string m_strServerPort = std::getenv("PGPORT") ? std::getenv("PGPORT") : "5432";
    std::string m_strPoolerPort;
    AlarmBuffers m_rows = AlarmBuffers::filled(kRows);
    bool m_bInitialised = false;
    Route m_eRoute = Route::Direct;

    BenchServer() {
        {
            fmdbbench::RawPgConn admin = fmdbbench::connectRaw("postgres");
            rawExec(admin.get(), "CREATE DATABASE " + m_strDb);
        }
        fmdbbench::RawPgConn conn = fmdbbench::connectRaw(m_strDb);
        for (const char* table : {"bulk", "single", "alarm_read"})
            rawExec(conn.get(), std::string("CREATE TABLE ") + table + fmdbbench::kAlarmColumns);
        const std::string out = run(std::string(FMDB_POOLER_SCRIPT) + " start " + m_strPoolerDir +
                                    " transaction " + m_strServerPort);
        const std::string key = "export FMDB_POOLER_PORT=";
        const std::size_t at = out.find(key);
        if (at == std::string::npos)
            throw std::runtime_error("the pooler did not start: " + out);
        m_strPoolerPort = out.substr(at + key.size(), out.find('\n', at) - at - key.size());
        use(Route::Direct);
        SABulkInserterHelper fill;
        fill.setTable("alarm_read");
        fill.addBuffer(&m_rows.m_vecNe);
        fill.addBuffer(&m_rows.m_vecSeverity);
        fill.addBuffer(&m_rows.m_vecFdn);
        fill.addBuffer(&m_rows.m_vecInfo);
        fill.execute(kRows, nullptr, {});
        if (fill.getStatus() != 0)
            throw std::runtime_error("cannot fill alarm_read");
        rawExec(conn.get(), "VACUUM ANALYZE alarm_read");
    }
    ~BenchServer() {
        Orvofmdb::CDBMaintain::destroy();
        std::system((std::string(FMDB_POOLER_SCRIPT) + " stop " + m_strPoolerDir).c_str());
        try {
            fmdbbench::RawPgConn admin = fmdbbench::connectRaw("postgres");
            rawExec(admin.get(), "DROP DATABASE IF EXISTS " + m_strDb + " WITH (FORCE)");
        } catch (const std::exception&) {
        }
    }

    std::string port(Route route) const {
        return route == Route::Pooler ? m_strPoolerPort : m_strServerPort;
    }
    const char* pooler(Route route) const { return route == Route::Pooler ? "transaction" : ""; }

    // The library's pool on the route: written, and the maintainer started again, when it
    // changes.
    void use(Route route) {
        if (m_bInitialised && m_eRoute == route)
            return;
        Orvofmdb::CDBMaintain::destroy();
        const char* user = std::getenv("PGUSER");
        fmdbbench::configureLibrary(
            m_folder,
            "[/orvo/ifms/fmdb/config]\nconnection = 5\nminconnection = 1\n"
            "keepconnection = 1\ntimeout = 600\nconnpooltimeout = 30\ndbsection = alarm\n\n"
            "[/orvo/ifms/databaseparam/alarm]\ndbname = BENCHDB\n\n"
            "[dbserver:BENCHDB]\ntype = postgresql\nlib = pq\nserviceName = " +
                m_strDb + "\nuser = " + (user ? user : "") + "\nserverName = 127.0.0.1" +
                "\nserverPort = " + port(route) + "\npooler = " + pooler(route) +
                "\n\n[system]\nlocalDBServerName = BENCHDB\n\n" + fmdbbench::traceConfig(3));
        if (Orvofmdb::CDBMaintain::instance()->Init(5) != Orvofmdb::kFMDBSuccess)
            throw std::runtime_error("the library's Init failed");
        m_bInitialised = true;
        m_eRoute = route;
    }

    void truncate(const char* table) {
        fmdbbench::RawPgConn conn = fmdbbench::connectRaw(m_strDb);
        rawExec(conn.get(), std::string("TRUNCATE ") + table);
    }
};

BenchServer& server() {
    static BenchServer instance;
    return instance;
}

void benchBulkInsert(benchmark::State& state, Route route) {
    BenchServer& s = server();
    s.use(route);
    for (auto _ : state) {
        state.PauseTiming();
        s.truncate("bulk");
        state.ResumeTiming();
        SABulkInserterHelper helper;
        helper.setTable("bulk");
        helper.addBuffer(&s.m_rows.m_vecNe);
        helper.addBuffer(&s.m_rows.m_vecSeverity);
        helper.addBuffer(&s.m_rows.m_vecFdn);
        helper.addBuffer(&s.m_rows.m_vecInfo);
        helper.execute(kRows, nullptr, {});
        if (helper.getStatus() != 0) {
            state.SkipWithError("the bulk insert failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void benchBulkRead(benchmark::State& state, Route route) {
    BenchServer& s = server();
    SAConnection connection;
    connection.setOption("serverName", "127.0.0.1");
    connection.setOption("serverPort", SAString(s.port(route)));
    connection.setOption("pooler", s.pooler(route));
    connection.Connect(s.m_strDb.c_str(), std::getenv("PGUSER") ? std::getenv("PGUSER") : "", "",
                       SA_PostgreSQL_Client);
    fmdbbench::benchAlarmTableRead(state, connection, kRows);
}

// A row inserter per row, each taking a pooled connection and giving it back.
void benchSingleInsert(benchmark::State& state, Route route) {
    BenchServer& s = server();
    s.use(route);
    const AlarmBuffers& rows = s.m_rows;
    for (auto _ : state) {
        state.PauseTiming();
        s.truncate("single");
        state.ResumeTiming();
        for (int i = 0; i < kSingleRows; ++i) {
            if (!fmdbbench::insertRowWithHelper("single", rows, i)) {
                state.SkipWithError("the insert failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kSingleRows);
}

void BM_PoolerBulkInsert_Direct(benchmark::State& state) {
    benchBulkInsert(state, Route::Direct);
}
void BM_PoolerBulkInsert_Transaction(benchmark::State& state) {
    benchBulkInsert(state, Route::Pooler);
}
void BM_PoolerBulkRead_Direct(benchmark::State& state) {
    benchBulkRead(state, Route::Direct);
}
void BM_PoolerBulkRead_Transaction(benchmark::State& state) {
    benchBulkRead(state, Route::Pooler);
}
void BM_PoolerSingleInsert_Direct(benchmark::State& state) {
    benchSingleInsert(state, Route::Direct);
}
void BM_PoolerSingleInsert_Transaction(benchmark::State& state) {
    benchSingleInsert(state, Route::Pooler);
}

BENCHMARK(BM_PoolerBulkInsert_Direct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PoolerBulkInsert_Transaction)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PoolerBulkRead_Direct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PoolerBulkRead_Transaction)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PoolerSingleInsert_Direct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PoolerSingleInsert_Transaction)->Unit(benchmark::kMillisecond)->UseRealTime();

void printSummary(const SummaryReporter& r) {
    SummaryReporter::heading("pooler/raw is throughput: direct time over time through the pooler");
    r.ratioLine("bulk insert", "BM_PoolerBulkInsert_Direct", "BM_PoolerBulkInsert_Transaction",
                "pooler", ">= 0.80", 0.80);
    r.ratioLine("bulk read", "BM_PoolerBulkRead_Direct", "BM_PoolerBulkRead_Transaction", "pooler",
                ">= 0.80", 0.80);
    r.ratioLine("2000 single autocommit rows", "BM_PoolerSingleInsert_Direct",
                "BM_PoolerSingleInsert_Transaction", "pooler", ">= 0.70", 0.70);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        server();  // the database, the pooler and the configuration, before the library reads it
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s (start the server: eval \"$(scripts/pg.sh start)\")\n", e.what());
        return 1;
    }
    return fmdbbench::runBenchmarks(argc, argv, printSummary);
}
