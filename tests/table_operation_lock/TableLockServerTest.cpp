// Tests of table locks in database scope: the server's advisory lock held with a table, the
// ordering of writers in several processes, a holder killed while it holds, the failure to take
// a server lock, and what the setting does (and does not do) on the embedded engine.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/service_flag/CFMServiceFlag.h"
#include "fmdb/table_operation_lock/KTFMMultiTableOperationGuard.h"
#include "fmdb/table_operation_lock/KTFMTableOperationGuard.h"
#include "fmdb/table_operation_lock/KTFMTableOperationLockManager.h"
#include "tests/support/DbFixture.h"

extern char** environ;

namespace fmdbtest {
namespace {

using Clock = std::chrono::steady_clock;
using Orvofmdb::CDBMaintain;

// Advisory locks granted on the test database, whoever holds them.
constexpr const char* kAdvisoryLocks =
    "select count(*) from pg_locks where locktype = 'advisory' and granted and database = "
    "(select oid from pg_database where datname = current_database())";

// The server lock key of a table as every host must compute it: FNV-1a (64 bits) over the bytes
// of the name, as a signed bigint. Written out here so that a change of the library's key, which
// would let processes of two builds miss each other's locks, fails the tests.
long long serverKey(const std::string& table) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char byte : table) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    return static_cast<long long>(hash);
}

// A process of table_lock_worker (LockWorker.cpp); killed if still running at the end.
class Worker {
public:
    explicit Worker(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        std::string program = FMDB_LOCK_WORKER;
        argv.push_back(program.data());
        std::vector<std::string> copies(args);
        for (std::string& arg : copies)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
    }
    ~Worker() {
        if (m_pid > 0 && !m_bReaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    bool started() const { return m_pid > 0; }
    void killHard() {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_bReaped = true;
    }
    // The exit status once the process has ended by the deadline; -1 when it has not (it is
    // then killed), -2 when it ended by a signal.
    int waitUntil(Clock::time_point deadline) {
        int status = 0;
        for (;;) {
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid)
                break;
            if (Clock::now() >= deadline) {
                killHard();
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_bReaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }

private:
    pid_t m_pid = -1;
    bool m_bReaped = false;
};

// A database whose configuration names the given table lock scope; on the server the type is
// the server's own, so the scope is in force there.
class ScopeFixture : public DbFixture {
protected:
    virtual const char* scope() const { return "database"; }
    DbConfig makeConfig() const override {
        DbConfig config;
        if (onPostgreSQL()) {
            config.m_strType = "postgresql";
            config.m_strLib = "pq";
        }
        config.m_strExtra =
            std::string("\n[/orvo/ifms/fmdb/config]\ntableLockScope = ") + scope() + "\n";
        return config;
    }
    void SetUp() override {
        DbFixture::SetUp();
        Orvofm::CFMServiceFlag::instance()->setServiceStatus(0, 0);
        exec("create table lock_counter(n integer); insert into lock_counter values (0);");
    }
    void TearDown() override {
        CDBMaintain::destroy();
        Orvofm::CFMServiceFlag::destroy();
        KTFMTableOperationLockManager::destory();
        DbFixture::TearDown();
    }
    void init() { ASSERT_EQ(CDBMaintain::instance()->Init(5), Orvofmdb::kFMDBSuccess); }
    long long advisoryLocks() const { return queryInt(kAdvisoryLocks); }
    // Whether another session can take the server lock of table now (it frees it at once).
    bool serverLockFree(const std::string& table) const {
        return queryText("select pg_try_advisory_lock(" + std::to_string(serverKey(table)) + ")") ==
               "1";
    }
    // Waits, at most 20 s, until count advisory locks are granted on the database.
    bool waitForAdvisoryLocks(long long count) const {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
        while (advisoryLocks() != count) {
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // Runs processes processes of "table_lock_worker count" with threads threads and iterations
    // iterations each; true when all exited 0 within 120 s.
    bool runCounters(int processes, int threads, int iterations) {
        std::vector<std::unique_ptr<Worker>> workers;
        for (int p = 0; p < processes; ++p) {
            workers.push_back(std::make_unique<Worker>(std::vector<std::string>{
                "count", "lock_counter", std::to_string(threads), std::to_string(iterations)}));
            if (!workers.back()->started())
                return false;
        }
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(120);
        bool allGood = true;
        for (auto& worker : workers)
            allGood = worker->waitUntil(deadline) == 0 && allGood;
        return allGood;
    }
    long long counter() const { return queryInt("select n from lock_counter"); }
};

using TableLockScope = ScopeFixture;

TEST_F(TableLockScope, UnknownScopeIsRefusedByInit) {
    DbConfig config = makeConfig();
    config.m_strExtra = "\n[/orvo/ifms/fmdb/config]\ntableLockScope = databse\n";
    writeConfig(config);
    EXPECT_EQ(CDBMaintain::instance()->Init(5), Orvofmdb::kFMDBFailure);
    bool logged = false;
    for (const std::string& line : traceLines())
        logged = logged || line.find(
                               "tableLockScope must be process or database, not "
                               "\"databse\"") != std::string::npos;
    EXPECT_TRUE(logged);
}

// The embedded engine (also the server serving the embedded client type): the setting is read,
// and the locks stay the process's own.
TEST_F(TableLockScope, SqliteOnlyDatabaseScopeChangesNothing) {
    init();
    EXPECT_EQ(CDBMaintain::instance()->getTableLockScope(), Orvofmdb::TABLE_LOCK_SCOPE_DATABASE);
    EXPECT_EQ(CDBMaintain::tableLockScopeInForce(), Orvofmdb::TABLE_LOCK_SCOPE_PROCESS);
    EXPECT_EQ(Orvofmdb::CFMDBTools::ExecuteSqlWithOneTable("lock_counter",
                                                           "update lock_counter set n = n + 1", 1),
              Orvofmdb::kFMDBSuccess);
    EXPECT_EQ(counter(), 1);
}

TEST_F(TableLockScope, PostgresqlOnlyGuardHoldsTheServerLockOfItsTable) {
    init();
    ASSERT_EQ(CDBMaintain::tableLockScopeInForce(), Orvofmdb::TABLE_LOCK_SCOPE_DATABASE);
    {
        KTFMTableOperationGuard guard("lock_counter");
        EXPECT_EQ(guard.locked(), 1);
        EXPECT_EQ(advisoryLocks(), 1);
        EXPECT_FALSE(serverLockFree("lock_counter"));
        EXPECT_TRUE(serverLockFree("lock_other"));
    }
    EXPECT_EQ(advisoryLocks(), 0);
    EXPECT_TRUE(serverLockFree("lock_counter"));
}

TEST_F(TableLockScope, PostgresqlOnlySetHoldsEveryTableOnTheServerUntilReleased) {
    init();
    const std::list<std::string> tables = {"lock_c", "lock_a", "lock_b", "lock_a"};
    KTFMMultiTableOperationGuard guard(tables);
    EXPECT_EQ(advisoryLocks(), 3);
    for (const char* table : {"lock_a", "lock_b", "lock_c"})
        EXPECT_FALSE(serverLockFree(table)) << table;
    EXPECT_EQ(guard.release(), 1);
    EXPECT_EQ(advisoryLocks(), 0);
    // The lock session is kept and serves the next holding.
    EXPECT_EQ(guard.acquire(), 1);
    EXPECT_EQ(advisoryLocks(), 3);
}

TEST_F(TableLockScope, PostgresqlOnlyLockedOperationsHoldTheServerLockWhileTheyRun) {
    init();
    // A statement that looks at the locks while it runs, under each locked operation.
    const std::string sql = std::string("update lock_counter set n = (") + kAdvisoryLocks + ")";
    ASSERT_EQ(Orvofmdb::CFMDBTools::ExecuteSqlWithOneTable("lock_counter", sql, 1),
              Orvofmdb::kFMDBSuccess);
    EXPECT_EQ(counter(), 1);
    ASSERT_EQ(
        Orvofmdb::CFMDBTools::ExecuteSqlWithMultiTable({"lock_counter", "lock_other"}, sql, 1),
        Orvofmdb::kFMDBSuccess);
    EXPECT_EQ(counter(), 2);
    EXPECT_EQ(advisoryLocks(), 0);
}

// A server wait cut by the statement time-out: the guard throws, and the table is not left
// marked in the process (the next guard takes it once the other session lets go).
TEST_F(TableLockScope, PostgresqlOnlyServerLockThatCannotBeTakenThrowsAndHoldsNothing) {
    DbConfig config = makeConfig();
    config.m_strExtra += "\n[dbserver:" + config.m_strDbName + "]\nstatementTimeoutMs = 300\n";
    writeConfig(config);
    init();
    std::unique_ptr<SAConnection> other = openConnection(SA_PostgreSQL_Client);
    {
        SACommand take(
            other.get(),
            SAString("select pg_advisory_lock(" + std::to_string(serverKey("lock_counter")) + ")"),
            SA_CmdSQLStmt);
        take.Execute();
    }
    EXPECT_THROW(KTFMTableOperationGuard guard("lock_counter"), SAException);
    EXPECT_EQ(Orvofmdb::CFMDBTools::ExecuteSqlWithOneTable("lock_counter",
                                                           "update lock_counter set n = 5", 1),
              Orvofmdb::kFMDBFailure);
    EXPECT_EQ(counter(), 0);
    other->Disconnect();
    KTFMTableOperationGuard guard("lock_counter");
    EXPECT_EQ(guard.locked(), 1);
    EXPECT_EQ(advisoryLocks(), 1);
}

TEST_F(TableLockScope, PostgresqlOnlyProcessesIncrementingOneCounterLoseNoUpdate) {
    ASSERT_TRUE(runCounters(4, 4, 200));
    std::cout << "database scope: the counter ends at " << counter() << " of 3200\n";
    EXPECT_EQ(counter(), 3200);
}

TEST_F(TableLockScope, PostgresqlOnlyHolderKilledWhileHoldingFreesTheTable) {
    Worker holder({"hold", "lock_counter"});
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(waitForAdvisoryLocks(1));
    std::vector<std::unique_ptr<Worker>> counters;
    for (int p = 0; p < 3; ++p) {
        counters.push_back(
            std::make_unique<Worker>(std::vector<std::string>{"count", "lock_counter", "2", "25"}));
        ASSERT_TRUE(counters.back()->started());
    }
    // They wait for the holder.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(counter(), 0);
    holder.killHard();
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    for (auto& worker : counters)
        EXPECT_EQ(worker->waitUntil(deadline), 0);
    EXPECT_EQ(counter(), 150);
}

// The same processes with the process scope: each process orders only its own threads, so the
// processes overwrite each other's increments; this shows that the server lock is what orders
// them above.
class ProcessScope : public ScopeFixture {
protected:
    const char* scope() const override { return "process"; }
};

TEST_F(ProcessScope, PostgresqlOnlyProcessesIncrementingOneCounterLoseUpdates) {
    ASSERT_TRUE(runCounters(4, 4, 200));
    std::cout << "process scope: the counter ends at " << counter() << " of 3200\n";
    EXPECT_LT(counter(), 3200);
    EXPECT_GT(counter(), 0);
}

}  // namespace
}  // namespace fmdbtest
