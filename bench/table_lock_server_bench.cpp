// A table lock in database scope against raw libpq in one run: acquire and release of one table
// through a KTFMTableOperationGuard (the process's mark, then the server's advisory lock on the
// lock session and its unlock) against the same two advisory-lock statements sent with libpq on
// a connection kept open.
//
//   eval "$(scripts/pg.sh start)"
//   ./build/default/bench/table_lock_server_bench --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//
// The server is the one of the environment (PGHOST, PGPORT, PGUSER, as scripts/pg.sh env prints
// them); the program makes a database of its own there and drops it at the end.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/support/BenchSupport.h"
#include "bench/support/PgBenchSupport.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/table_operation_lock/KTFMTableOperationGuard.h"

namespace {

using fmdbbench::SummaryReporter;

using RawConn = fmdbbench::RawPgConn;
using fmdbbench::connectRaw;

bool rawExec(PGconn* conn, const std::string& sql) {
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    PQclear(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// The bench database and the library's configuration in database scope.
struct BenchServer {
    fmdbbench::BenchFolder m_folder{"fmdblockbench"};
    std::string m_strDb = "fmdblockbench_" + std::to_string(::getpid());

    BenchServer() {
        RawConn admin = connectRaw("postgres");
        if (!rawExec(admin.get(), "CREATE DATABASE " + m_strDb))
            throw std::runtime_error(PQerrorMessage(admin.get()));
        const char* host = std::getenv("PGHOST");
        const char* port = std::getenv("PGPORT");
        const char* user = std::getenv("PGUSER");
        fmdbbench::configureLibrary(
            m_folder,
            "[/orvo/ifms/fmdb/config]\nconnection = 5\nminconnection = 1\n"
            "keepconnection = 1\ntimeout = 600\nconnpooltimeout = 30\ndbsection = alarm\n"
            "tableLockScope = database\n\n"
            "[/orvo/ifms/databaseparam/alarm]\ndbname = BENCHDB\n\n"
            "[dbserver:BENCHDB]\ntype = postgresql\nlib = pq\nserviceName = " +
                m_strDb + "\nuser = " + (user ? user : "") +
                "\nserverName = " + (host ? host : "") + "\nserverPort = " + (port ? port : "") +
                "\n\n[system]\nlocalDBServerName = BENCHDB\n\n" + fmdbbench::traceConfig(3));
        if (Orvofmdb::CDBMaintain::instance()->Init(5) != Orvofmdb::kFMDBSuccess)
            throw std::runtime_error("the library's Init failed");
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
    static BenchServer instance;
    return instance;
}

void BM_ServerTableLock_Raw(benchmark::State& state) {
    RawConn conn = connectRaw(server().m_strDb);
    for (auto _ : state) {
        if (!rawExec(conn.get(), "select pg_advisory_lock(7050502588296245403)") ||
            !rawExec(conn.get(), "select pg_advisory_unlock(7050502588296245403)")) {
            state.SkipWithError(PQerrorMessage(conn.get()));
            return;
        }
    }
}

void BM_ServerTableLock_Guard(benchmark::State& state) {
    server();
    for (auto _ : state) {
        KTFMTableOperationGuard guard("tbl_cur_alm");
        benchmark::DoNotOptimize(guard.locked());
    }
}

BENCHMARK(BM_ServerTableLock_Raw)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServerTableLock_Guard)->Unit(benchmark::kMicrosecond)->UseRealTime();

void printSummary(const SummaryReporter& r) {
    SummaryReporter::heading("guard/raw is throughput: raw time over guard time");
    r.ratioLine("table guard, database scope, vs raw advisory lock + unlock",
                "BM_ServerTableLock_Raw", "BM_ServerTableLock_Guard", "guard");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        server();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s (start the server: eval \"$(scripts/pg.sh start)\")\n", e.what());
        return 1;
    }
    return fmdbbench::runBenchmarks(argc, argv, printSummary);
}
