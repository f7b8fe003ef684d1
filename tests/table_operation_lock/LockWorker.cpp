// A worker process of the cross-process table lock tests, configured by $FMDB_CONFIG like any
// process of the library:
//
//   table_lock_worker count <table> <threads> <iterations>
//       each thread, <iterations> times: takes the table guard of <table>, reads its one counter
//       n through a pooled transaction, pauses 1 ms, writes n + 1 back with ExecuteSQL, releases.
//       Exit status 0 when every step succeeded, 1 otherwise (the first failure on stderr).
//   table_lock_worker hold <table>
//       takes the table guard, prints "holding" on stdout and sleeps until it is killed (at most
//       120 s, then exits 3).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/service_flag/CFMServiceFlag.h"
#include "fmdb/table_operation_lock/KTFMTableOperationGuard.h"

namespace {

std::mutex g_failureMutex;
std::string g_strFailure;

void fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(g_failureMutex);
    if (g_strFailure.empty())
        g_strFailure = what;
}

long readCounter(const std::string& table) {
    Orvofmdb::CDBMaintain* maintain = Orvofmdb::CDBMaintain::instance();
    FMAutoTransaction transaction(maintain->GetDBPool(), maintain->getConnPoolTimeOut());
    SACommand command(transaction.getConnPtr()->ptr(), SAString("select n from " + table),
                      SA_CmdSQLStmt);
    command.Execute();
    long value = -1;
    while (command.FetchNext())
        value = command.Field(1).asLong();
    return value;
}

void countLoop(const std::string& table, int iterations) {
    for (int i = 0; i < iterations; ++i) {
        try {
            KTFMTableOperationGuard guard(table);
            const long value = readCounter(table);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const std::string update = "update " + table + " set n = " + std::to_string(value + 1);
            if (Orvofmdb::CFMDBTools::ExecuteSQL(update, 3, true) != Orvofmdb::kFMDBSuccess) {
                fail("ExecuteSQL failed");
                return;
            }
        } catch (SAException& e) {
            fail("SAException: " + e.ErrText().str());
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode != "count" || argc != 5) && (mode != "hold" || argc != 3)) {
        std::fprintf(stderr,
                     "usage: table_lock_worker count <table> <threads> <iterations> | hold "
                     "<table>\n");
        return 2;
    }
    const std::string table = argv[2];
    // Not stopping: a failed statement is tried again.
    Orvofm::CFMServiceFlag::instance()->setServiceStatus(0, 0);
    if (Orvofmdb::CDBMaintain::instance()->Init(5) != Orvofmdb::kFMDBSuccess) {
        std::fprintf(stderr, "table_lock_worker: Init failed\n");
        return 1;
    }
    if (mode == "hold") {
        try {
            KTFMTableOperationGuard guard(table);
            std::printf("holding\n");
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::seconds(120));
        } catch (SAException& e) {
            std::fprintf(stderr, "table_lock_worker: %s\n", e.ErrText().str().c_str());
            return 1;
        }
        return 3;
    }
    const int threads = std::atoi(argv[3]);
    const int iterations = std::atoi(argv[4]);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(countLoop, table, iterations);
    for (std::thread& worker : workers)
        worker.join();
    if (!g_strFailure.empty()) {
        std::fprintf(stderr, "table_lock_worker: %s\n", g_strFailure.c_str());
        return 1;
    }
    return 0;
}
