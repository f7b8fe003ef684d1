// Through a connection pooler: pgbouncer (scripts/pgbouncer.sh) in session and in transaction
// mode in front of the test server, with the server entry's pooler setting naming the mode. In
// transaction mode the pooler has three server sessions for the six connections of the pool, so
// every statement may land on a session that another client used just before.
//
// Asserted: connections pass the pooler with the default settings (keepalives on); every row
// reported written through the statement execution, both inserters and the bulk reader is
// stored exactly once and nothing else is; the catalog and the literals mean the same on every
// server session, also in a database whose default is standard_conforming_strings = off; and
// database-scope table locks exclude across two processes and leave no lock held once the
// processes have ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/StatementHelper/SABulkInserterHelper.h"
#include "fmdb/StatementHelper/SABulkReaderHelper.h"
#include "fmdb/StatementHelper/SAInserterHelper.h"
#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/service_flag/CFMServiceFlag.h"
#include "fmdb/table_operation_lock/KTFMTableOperationLockManager.h"
#include "tests/support/Command.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestEngine.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Orvofmdb::CFMDBTools;
using Orvofmdb::kFMDBSuccess;

constexpr int kRowsPerWriter = 60;
constexpr int kBatchRows = 15;

// Runs scripts/pgbouncer.sh with args; its exit status, out its output.
int poolerScript(const std::string& args, std::string* out = nullptr) {
    return fmdbtest::runCommand(std::string(FMDB_POOLER_SCRIPT) + " " + args, out);
}

// Runs table_lock_worker with args and waits for it; its exit status, -1 when it did not end in
// time (it is killed then) or could not start.
int runWorkers(const std::vector<std::vector<std::string>>& runs, std::chrono::seconds limit) {
    std::vector<pid_t> pids;
    for (const std::vector<std::string>& args : runs) {
        std::string program = FMDB_LOCK_WORKER;
        std::vector<std::string> copies(args);
        std::vector<char*> argv{program.data()};
        for (std::string& arg : copies)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0)
            pids.push_back(pid);
        else
            return -1;
    }
    const Clock::time_point deadline = Clock::now() + limit;
    int worst = 0;
    for (pid_t pid : pids) {
        int status = 0;
        for (;;) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                worst = std::max(worst, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
                break;
            }
            if (Clock::now() >= deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                worst = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return worst;
}

class Pooler : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const char* serverPort = std::getenv("PGPORT");
        ASSERT_NE(serverPort, nullptr) << "no test server (scripts/pg.sh start)";
        m_strPoolerDir = std::string(FMDB_POOLER_DIR) + "-" + GetParam();
        poolerScript("stop " + m_strPoolerDir);  // what a killed earlier run may have left
        std::string out;
        ASSERT_EQ(
            poolerScript("start " + m_strPoolerDir + " " + GetParam() + " " + serverPort, &out), 0)
            << out;
        const std::string port = fmdbtest::exportedValue(out, "FMDB_POOLER_PORT");
        ASSERT_FALSE(port.empty()) << out;

        m_strDatabase = fmdbtest::createServerDatabase();
        m_pDirect = fmdbtest::openDirect(m_strDatabase);
        m_pDirect->exec(
            "create table alarms(id integer, writer integer, note varchar(16));"
            "create table lock_counter(n integer); insert into lock_counter values (0);"
            "create table fdns(fdn varchar(64)); insert into fdns values ('NE=1'), ('NE=2');"
            // The legacy default under which a backslash escapes a quote: every server session
            // the pooler opens from now on starts with it.
            "alter database \"" +
            m_strDatabase + "\" set standard_conforming_strings = off");

        const std::string config =
            "[/orvo/ifms/fmdb/config]\n"
            "connection = 6\nminconnection = 1\nkeepconnection = 1\n"
            "timeout = 600\nconnpooltimeout = 60\ndbsection = alarm\n"
            "tableLockScope = database\n\n"
            "[/orvo/ifms/databaseparam/alarm]\ndbname = ALARMDB\n\n"
            "[dbserver:ALARMDB]\ntype = postgresql\nlib = pq\n"
            "serviceName = " +
            m_strDatabase +
            "\nuser = fmdb\n"
            "serverName = 127.0.0.1\nserverPort = " +
            port + "\npooler = " + GetParam() +
            "\n\n"
            "[system]\nlocalDBServerName = ALARMDB\n\n"
            "[trace]\nlevel = 3\nmodules = all\n";
        setenv("FMDB_CONFIG", m_dir.write("fmdb.ini", config).c_str(), 1);
        setenv("FMDB_TRACE_FILE", m_dir.file("fmdb.log").c_str(), 1);
        // Not stopping: a failed statement is tried again.
        Orvofm::CFMServiceFlag::instance()->setServiceStatus(0, 0);
        ASSERT_EQ(Orvofmdb::CDBMaintain::instance()->Init(6), kFMDBSuccess);
    }
    void TearDown() override {
        Orvofmdb::CDBMaintain::destroy();
        Orvofm::CFMServiceFlag::destroy();
        KTFMTableOperationLockManager::destory();
        poolerScript("stop " + m_strPoolerDir);
        m_pDirect.reset();
        if (!m_strDatabase.empty())
            fmdbtest::dropServerDatabase(m_strDatabase);
        unsetenv("FMDB_CONFIG");
        unsetenv("FMDB_TRACE_FILE");
    }

    long long directCount(const std::string& sql) {
        return std::stoll(m_pDirect->query(sql).at(0).at(0).m_strText);
    }

    void report(std::vector<int> ids) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecReported.insert(m_vecReported.end(), ids.begin(), ids.end());
    }
    void fail(const std::string& what) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecFailures.push_back(what);
    }

    static int idOf(int writer, int k) { return (writer + 1) * 100000 + k; }

    fmdbtest::TempDir m_dir;
    std::string m_strPoolerDir;
    std::string m_strDatabase;
    std::unique_ptr<fmdbtest::DirectDb> m_pDirect;
    std::mutex m_mutex;
    std::vector<int> m_vecReported;
    std::vector<std::string> m_vecFailures;
};

TEST_P(Pooler, EveryPathStoresEachReportedRowExactlyOnce) {
    std::vector<std::thread> threads;
    // Statements, each its own row.
    threads.emplace_back([this] {
        for (int k = 0; k < kRowsPerWriter; ++k) {
            const int id = idOf(0, k);
            if (CFMDBTools::ExecuteSqlWithOneTable(
                    "alarms", "insert into alarms values (" + std::to_string(id) + ", 0, 'sql')",
                    3) == kFMDBSuccess)
                report({id});
            else
                fail("ExecuteSqlWithOneTable");
        }
    });
    // The row inserter, one prepared text run again and again.
    threads.emplace_back([this] {
        for (int k = 0; k < kRowsPerWriter; ++k) {
            SAInserterHelper inserter;
            inserter.setTable("alarms");
            inserter.addValue(static_cast<long>(idOf(1, k)));
            inserter.addValue(1L);
            inserter.addValue("row");
            inserter.execute(nullptr);
            if (inserter.getStatus() == 0)
                report({idOf(1, k)});
            else
                fail("SAInserterHelper");
        }
    });
    // The bulk inserter.
    threads.emplace_back([this] {
        for (int first = 0; first < kRowsPerWriter; first += kBatchRows) {
            std::vector<int> ids;
            for (int r = 0; r < kBatchRows; ++r)
                ids.push_back(idOf(2, first + r));
            std::vector<int> writers(ids.size(), 2);
            std::vector<std::string> notes(ids.size(), "batch");
            SABulkInserterHelper inserter;
            inserter.setTable("alarms");
            inserter.addBuffer(&ids);
            inserter.addBuffer(&writers);
            inserter.addBuffer(&notes);
            inserter.execute(static_cast<int>(ids.size()), nullptr, {});
            if (inserter.getStatus() == 0)
                report(ids);
            else
                fail("SABulkInserterHelper");
        }
    });
    // Catalog texts and literals meanwhile, on whichever server session comes.
    threads.emplace_back([this] {
        const std::string filter = CFMDBTools::getFDNFiltSql("x\\' or 1=1 --", 1, "fdn", false);
        for (int k = 0; k < kRowsPerWriter; ++k) {
            std::list<std::string> tables;
            if (CFMDBTools::getFMDbTables(tables, "alarm%") != kFMDBSuccess ||
                tables != std::list<std::string>{"alarms"})
                fail("getFMDbTables");
            std::list<std::string> selected;
            if (CFMDBTools::getFieldValueList("select fdn from fdns where" + filter, "fdn",
                                              selected) != kFMDBSuccess ||
                !selected.empty())
                fail("a literal holding a backslash selected rows");
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(m_vecFailures, std::vector<std::string>{});

    // Read back through the bulk reader on a pooled connection, 200 a batch.
    std::vector<int> stored;
    {
        Orvofmdb::CDBMaintain* maintain = Orvofmdb::CDBMaintain::instance();
        FMAutoTransaction transaction(maintain->GetDBPool(), maintain->getConnPoolTimeOut());
        SABulkReaderHelper reader;
        reader.addTable("alarms");
        reader.addField("id", "");
        reader.AddOrderBy("id", SA_OrderAsc);
        std::vector<int> batch(200);
        reader.addBuffer(&batch);
        reader.execute(transaction.getConnPtr()->ptr());
        int rows = 0;
        do {
            rows = reader.fetch();
            ASSERT_GE(rows, 0);
            stored.insert(stored.end(), batch.begin(), batch.begin() + rows);
        } while (rows == 200);
    }
    std::sort(m_vecReported.begin(), m_vecReported.end());
    EXPECT_EQ(stored, m_vecReported);
    EXPECT_EQ(directCount("select count(*) from alarms"),
              static_cast<long long>(m_vecReported.size()));
    EXPECT_EQ(m_vecReported.size(), static_cast<std::size_t>(3 * kRowsPerWriter));
}

TEST_P(Pooler, TableLocksExcludeAcrossTwoProcessesAndNoneOutlivesThem) {
    constexpr int kThreads = 2;
    constexpr int kIterations = 40;
    ASSERT_EQ(
        runWorkers(
            {{"count", "lock_counter", std::to_string(kThreads), std::to_string(kIterations)},
             {"count", "lock_counter", std::to_string(kThreads), std::to_string(kIterations)}},
            std::chrono::seconds(240)),
        0);
    // Every increment read the value the one before wrote: none was lost to an overlap.
    EXPECT_EQ(directCount("select n from lock_counter"), 2 * kThreads * kIterations);
    // The pooler keeps its server sessions: none of them may still hold a table lock. A session
    // pooler resets a session when its client has gone, which takes a moment.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    long long held = 0;
    do {
        held = directCount("select count(*) from pg_locks where locktype = 'advisory'");
        if (held != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (held != 0 && Clock::now() < deadline);
    EXPECT_EQ(held, 0);
    // A later process takes the table: nothing left holds it.
    EXPECT_EQ(runWorkers({{"count", "lock_counter", "1", "1"}}, std::chrono::seconds(60)), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, Pooler, ::testing::Values("session", "transaction"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
