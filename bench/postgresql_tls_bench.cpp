// The statement helpers over TLS against the same without TLS, in one run on one server: a bulk
// insert of 100 000 alarm rows (the library's pool, configured from a server entry) and reading
// them back in batches of 200 (a connection of its own), on the throw-away TLS server of
// scripts/pg-tls.sh, which the program starts in a folder of its own and stops at its end. The TLS
// side connects as fmdb_tls_cert with sslmode verify-full and its client certificate; the plain
// side as fmdb_plain with sslmode disable (the server's one role allowed without TLS). Same server,
// loopback, database, table layout and rows; only TLS differs.
//
//   ./build/bench/bench/postgresql_tls_bench --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "bench/support/PgBenchSupport.h"
#include "fmdb/StatementHelper/SABulkInserterHelper.h"
#include "fmdb/StatementHelper/SABulkReaderHelper.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAConnection.h"

namespace {

using fmdbbench::SummaryReporter;

constexpr int kRows = 100000;
constexpr int kBatch = SABulkReaderHelper::BATCH_ROWS;

using AlarmBuffers = fmdbbench::AlarmBuffers<int>;

std::string tlsScript(const std::string& command, const std::string& dir) {
    FILE* pipe =
        popen((std::string(FMDB_TLS_SCRIPT) + " " + command + " " + dir + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run " FMDB_TLS_SCRIPT);
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("pg-tls.sh " + command + " failed: " + out);
    return out;
}

std::string exported(const std::string& text, const std::string& name) {
    const std::string key = "export " + name + "=";
    const std::size_t at = text.find(key);
    if (at == std::string::npos)
        throw std::runtime_error("pg-tls.sh printed no " + name);
    const std::size_t begin = at + key.size();
    return text.substr(begin, text.find('\n', begin) - begin);
}

// The TLS server of pg-tls.sh in its folder, stopped when the object goes.
class TlsServerProcess {
public:
    TlsServerProcess() : m_strEnv(tlsScript("start", m_strDir)) {}
    ~TlsServerProcess() {
        try {
            tlsScript("stop", m_strDir);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
    }
    TlsServerProcess(const TlsServerProcess&) = delete;
    TlsServerProcess& operator=(const TlsServerProcess&) = delete;
    const std::string& env() const { return m_strEnv; }

private:
    // Not inside the bench folder, which only its owner may enter: the server runs as its own
    // user when the program runs as root.
    std::string m_strDir = "/tmp/fmdb-tls-bench-" + std::to_string(::getpid());
    std::string m_strEnv;
};

// The TLS server (stopped when the program ends), its alarm rows, and the library's
// configuration for either side.
struct BenchServer {
    fmdbbench::BenchFolder m_folder{"fmdbtlsbench"};
    TlsServerProcess m_process;
    std::string m_strPort = exported(m_process.env(), "FMDB_TLS_PORT");
    std::string m_strCerts = exported(m_process.env(), "FMDB_TLS_CERTS");
    AlarmBuffers m_rows = AlarmBuffers::filled(kRows);

    BenchServer() {
        use(false);
        SAConnection conn;
        connect(conn, false);
        for (const char* table : {"bulk_plain", "bulk_tls", "alarm_read"}) {
            SACommand(&conn,
                      SAString(std::string("CREATE TABLE ") + table + fmdbbench::kAlarmColumns))
                .Execute();
        }
        if (!insert("alarm_read"))
            throw std::runtime_error("cannot fill alarm_read (see the trace)");
        SACommand(&conn, "VACUUM ANALYZE alarm_read").Execute();
    }

    // The server entry's connection settings of a side.
    std::map<std::string, std::string> settings(bool tls) const {
        std::map<std::string, std::string> keys = {{"serverName", "localhost"},
                                                   {"serverPort", m_strPort}};
        if (tls) {
            keys["sslmode"] = "verify-full";
            keys["sslrootcert"] = m_strCerts + "/ca.crt";
            keys["sslcert"] = m_strCerts + "/client.crt";
            keys["sslkey"] = m_strCerts + "/client.key";
        } else {
            keys["sslmode"] = "disable";
        }
        return keys;
    }
    static const char* user(bool tls) { return tls ? "fmdb_tls_cert" : "fmdb_plain"; }

    // The library's pool on the side's settings from here on: its configuration written and the
    // maintainer made again (the pool manager keeps one pool per user, so each side has its own).
    void use(bool tls) const {
        std::string entry;
        for (const auto& key : settings(tls))
            entry += key.first + " = " + key.second + "\n";
        fmdbbench::configureLibrary(
            m_folder,
            "[/orvo/ifms/fmdb/config]\nconnection = 5\nminconnection = 1\n"
            "keepconnection = 1\ntimeout = 600\nconnpooltimeout = 30\ndbsection = alarm\n\n"
            "[/orvo/ifms/databaseparam/alarm]\ndbname = BENCHDB\n\n"
            "[dbserver:BENCHDB]\ntype = postgresql\nlib = pq\nserviceName = alarms\nuser = " +
                std::string(user(tls)) + "\n" + entry +
                "\n[system]\nlocalDBServerName = BENCHDB\n\n" + fmdbbench::traceConfig(3));
        Orvofmdb::CDBMaintain::destroy();
    }

    void connect(SAConnection& conn, bool tls) const {
        for (const auto& key : settings(tls))
            conn.setOption(SAString(key.first), SAString(key.second));
        conn.Connect("alarms", user(tls), "", SA_PostgreSQL_Client);
    }

    // The rows into table through the bulk inserter on the pool in use; false when it failed.
    bool insert(const std::string& table) {
        SABulkInserterHelper helper;
        helper.setTable(table.c_str());
        helper.addBuffer(&m_rows.m_vecNe);
        helper.addBuffer(&m_rows.m_vecSeverity);
        helper.addBuffer(&m_rows.m_vecFdn);
        helper.addBuffer(&m_rows.m_vecInfo);
        helper.execute(kRows, nullptr, {});
        return helper.getStatus() == 0;
    }
};

BenchServer& server() {
    static BenchServer instance;
    return instance;
}

void benchBulkInsert(benchmark::State& state, bool tls) {
    BenchServer& s = server();
    s.use(tls);
    SAConnection conn;
    s.connect(conn, tls);
    const std::string table = tls ? "bulk_tls" : "bulk_plain";
    for (auto _ : state) {
        state.PauseTiming();
        SACommand(&conn, SAString("TRUNCATE " + table)).Execute();
        state.ResumeTiming();
        if (!s.insert(table)) {
            state.SkipWithError("the bulk insert failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void benchBulkRead(benchmark::State& state, bool tls) {
    BenchServer& s = server();
    SAConnection conn;
    s.connect(conn, tls);
    fmdbbench::benchAlarmTableRead(state, conn, kRows);
}

// The reference: libpq alone reading the rows in single-row mode (as the library reads them) into
// the same buffers, with and without TLS; how much of the cost of TLS is libpq's and OpenSSL's.
void benchRawRead(benchmark::State& state, bool tls) {
    BenchServer& s = server();
    std::vector<std::string> keys = {"dbname", "user"};
    std::vector<std::string> values = {"alarms", BenchServer::user(tls)};
    for (const auto& key : s.settings(tls)) {
        keys.push_back(key.first == "serverName"   ? "host"
                       : key.first == "serverPort" ? "port"
                                                   : key.first);
        values.push_back(key.second);
    }
    std::vector<const char*> keyArgs;
    std::vector<const char*> valueArgs;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keyArgs.push_back(keys[i].c_str());
        valueArgs.push_back(values[i].c_str());
    }
    keyArgs.push_back(nullptr);
    valueArgs.push_back(nullptr);
    fmdbbench::RawPgConn conn(PQconnectdbParams(keyArgs.data(), valueArgs.data(), 0));
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        state.SkipWithError(PQerrorMessage(conn.get()));
        return;
    }
    AlarmBuffers buffers(kBatch);
    long rowsRead = 0;
    for (auto _ : state) {
        PQsendQuery(conn.get(), "select ne, severity, fdn, info from alarm_read");
        PQsetSingleRowMode(conn.get());
        int filled = 0;
        while (PGresult* result = PQgetResult(conn.get())) {
            if (PQresultStatus(result) == PGRES_SINGLE_TUPLE) {
                buffers.m_vecNe[filled] = std::atoi(PQgetvalue(result, 0, 0));
                buffers.m_vecSeverity[filled] = std::atoi(PQgetvalue(result, 0, 1));
                buffers.m_vecFdn[filled].assign(
                    PQgetvalue(result, 0, 2), static_cast<std::size_t>(PQgetlength(result, 0, 2)));
                buffers.m_vecInfo[filled].assign(
                    PQgetvalue(result, 0, 3), static_cast<std::size_t>(PQgetlength(result, 0, 3)));
                if (++filled == kBatch) {
                    benchmark::DoNotOptimize(buffers.m_vecFdn.data());
                    rowsRead += filled;
                    filled = 0;
                }
            }
            PQclear(result);
        }
        rowsRead += filled;
    }
    if (rowsRead != state.iterations() * kRows)
        state.SkipWithError("rows missing");
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_TlsBulkInsert_Plain(benchmark::State& state) {
    benchBulkInsert(state, false);
}
void BM_TlsBulkInsert_Tls(benchmark::State& state) {
    benchBulkInsert(state, true);
}
void BM_TlsBulkRead_Plain(benchmark::State& state) {
    benchBulkRead(state, false);
}
void BM_TlsBulkRead_Tls(benchmark::State& state) {
    benchBulkRead(state, true);
}
void BM_TlsBulkRead_RawPlain(benchmark::State& state) {
    benchRawRead(state, false);
}
void BM_TlsBulkRead_RawTls(benchmark::State& state) {
    benchRawRead(state, true);
}

BENCHMARK(BM_TlsBulkInsert_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TlsBulkInsert_Tls)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TlsBulkRead_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TlsBulkRead_Tls)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TlsBulkRead_RawPlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TlsBulkRead_RawTls)->Unit(benchmark::kMillisecond)->UseRealTime();

void printSummary(const SummaryReporter& r) {
    SummaryReporter::heading("tls/raw is throughput: time without TLS over time with TLS");
    r.ratioLine("bulk insert over TLS", "BM_TlsBulkInsert_Plain", "BM_TlsBulkInsert_Tls", "tls",
                ">= 0.90", 0.90);
    r.ratioLine("bulk read over TLS", "BM_TlsBulkRead_Plain", "BM_TlsBulkRead_Tls", "tls",
                ">= 0.90", 0.90);
    r.ratioLine("libpq alone: read over TLS", "BM_TlsBulkRead_RawPlain", "BM_TlsBulkRead_RawTls",
                "tls");
    r.ratioLine("library read vs libpq, TLS", "BM_TlsBulkRead_RawTls", "BM_TlsBulkRead_Tls",
                "library");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        server();  // the server, its rows and the configuration, before the library reads it
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return fmdbbench::runBenchmarks(argc, argv, printSummary);
}
