// SAConnection on the SQLite driver: opening files, options, transactions (also one the engine
// rolls back by itself), two connections on one file, liveness, resetting running statements,
// and the driver registry.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fmdb/platform/sqlapi/drivers/driver.h"
#include "fmdb/platform/sqlapi/sqlapi.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestDriver.h"

namespace {

using fmdbtest::DbFixture;

long long scalar(SAConnection& conn, const char* sql) {
    SACommand cmd(&conn, sql);
    cmd.Execute();
    EXPECT_TRUE(cmd.FetchNext()) << sql;
    return cmd.Field(1).asLong();
}

std::string text(SAConnection& conn, const char* sql) {
    SACommand cmd(&conn, sql);
    cmd.Execute();
    EXPECT_TRUE(cmd.FetchNext()) << sql;
    return cmd.Field(1).asString().str();
}

class ConnectionTest : public DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        exec("CREATE TABLE t(id INTEGER PRIMARY KEY)");
    }
};

TEST_F(ConnectionTest, OpensTheFileWithWalForeignKeysAndTheBusyTimeOutSqliteOnly) {
    const std::string path = dir().file("sub.db");  // created on connect
    SAConnection conn;
    conn.setOption("busyTimeoutMs", "1234");
    EXPECT_EQ(conn.Option("busyTimeoutMs"), SAString("1234"));
    conn.Connect(path.c_str(), "user", "pw", SA_SQLite_Client);
    EXPECT_TRUE(conn.isConnected());
    EXPECT_TRUE(conn.isAlive());
    EXPECT_EQ(conn.Client(), SA_SQLite_Client);
    EXPECT_EQ(text(conn, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(scalar(conn, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(scalar(conn, "PRAGMA busy_timeout"), 1234);

    SAConnection byDefault(SA_SQLite_Client);
    byDefault.Connect(path.c_str(), "", "");
    EXPECT_EQ(scalar(byDefault, "PRAGMA busy_timeout"), 5000);

    // Foreign keys are enforced.
    SACommand(&conn, "CREATE TABLE parent(id INTEGER PRIMARY KEY)").Execute();
    SACommand(&conn, "CREATE TABLE child(p INTEGER REFERENCES parent(id))").Execute();
    SACommand orphan(&conn, "INSERT INTO child VALUES(42)");
    try {
        orphan.Execute();
        FAIL() << "an orphan row went in";
    } catch (const SAException& e) {
        EXPECT_EQ(e.ErrNativeCode(), 787);  // SQLITE_CONSTRAINT_FOREIGNKEY
    }

    conn.Disconnect();
    EXPECT_FALSE(conn.isConnected());
    EXPECT_FALSE(conn.isAlive());
}

TEST_F(ConnectionTest, RefusedConnectsThrowSqliteOnly) {
    struct Case {
        const char* m_pWhat;
        std::string m_strPath;
        SAClient_t m_eClient;
        const char* m_pBusyTimeout;
        SAErrorClass_t m_eClass;
    };
    const std::vector<Case> cases = {
        {"no driver for the client", dbPath(), SA_Oracle_Client, nullptr, SA_Library_Error},
        {"no client at all", dbPath(), SA_Client_NotSpecified, nullptr, SA_Library_Error},
        {"empty path", "", SA_SQLite_Client, nullptr, SA_Library_Error},
        {"folder missing", dir().file("no/such/dir/x.db"), SA_SQLite_Client, nullptr,
         SA_DBMS_API_Error},
        {"time-out not a number", dbPath(), SA_SQLite_Client, "soon", SA_Library_Error},
        {"negative time-out", dbPath(), SA_SQLite_Client, "-5", SA_Library_Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pWhat);
        SAConnection conn;
        if (c.m_pBusyTimeout != nullptr)
            conn.setOption("busyTimeoutMs", c.m_pBusyTimeout);
        try {
            conn.Connect(c.m_strPath.c_str(), "", "", c.m_eClient);
            ADD_FAILURE() << "connected";
        } catch (const SAException& e) {
            EXPECT_EQ(e.ErrClass(), c.m_eClass) << e.ErrText().str();
        }
        EXPECT_FALSE(conn.isConnected());
        EXPECT_THROW(conn.driverConnection(), SAException);
        EXPECT_THROW(conn.BeginTrans(), SAException);
        EXPECT_NO_THROW(conn.Rollback());
    }
}

TEST_F(ConnectionTest, SynchronousOptionSetsTheLevelOrIsRefusedSqliteOnly) {
    struct Case {
        const char* m_pValue;  // null: not set
        long m_lLevel;         // PRAGMA synchronous as read back; -1: the connect is refused
    };
    const std::vector<Case> cases = {
        {nullptr, 2}, {"", 2},      {"normal", 1},     {"OFF", 0},
        {"Full", 2},  {"extra", 3}, {"sometimes", -1}, {"1", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pValue ? c.m_pValue : "(not set)");
        SAConnection conn;
        if (c.m_pValue != nullptr)
            conn.setOption("synchronous", c.m_pValue);
        if (c.m_lLevel < 0) {
            try {
                conn.Connect(dbPath().c_str(), "", "", SA_SQLite_Client);
                ADD_FAILURE() << "connected";
            } catch (const SAException& e) {
                EXPECT_EQ(e.ErrClass(), SA_Library_Error);
                EXPECT_NE(e.ErrText().str().find("synchronous"), std::string::npos);
            }
            EXPECT_FALSE(conn.isConnected());
            continue;
        }
        conn.Connect(dbPath().c_str(), "", "", SA_SQLite_Client);
        EXPECT_EQ(scalar(conn, "PRAGMA synchronous"), c.m_lLevel);
    }
}

TEST_F(ConnectionTest, RollbackUndoesAndCommitKeeps) {
    auto conn = openConnection();
    EXPECT_FALSE(conn->isInTransaction());
    // Without an open transaction there is nothing to end.
    EXPECT_NO_THROW(conn->Commit());
    EXPECT_NO_THROW(conn->Rollback());

    conn->BeginTrans();
    EXPECT_TRUE(conn->isInTransaction());
    SACommand(conn.get(), "INSERT INTO t VALUES(1)").Execute();
    EXPECT_THROW(conn->BeginTrans(), SAException);  // no nesting
    conn->Rollback();
    EXPECT_FALSE(conn->isInTransaction());
    EXPECT_EQ(queryInt("SELECT count(*) FROM t"), 0);

    conn->BeginTrans();
    SACommand(conn.get(), "INSERT INTO t VALUES(2)").Execute();
    conn->Commit();
    EXPECT_EQ(queryRows("SELECT id FROM t"), std::vector<std::string>{"2"});

    // A transaction left open dies with its connection.
    conn->BeginTrans();
    SACommand(conn.get(), "INSERT INTO t VALUES(3)").Execute();
    conn->Disconnect();
    EXPECT_EQ(queryInt("SELECT count(*) FROM t"), 1);
}

TEST_F(ConnectionTest, TwoConnectionsOnOneFileSeeEachOthersCommittedRowsSqliteOnly) {
    auto first = openConnection();
    auto second = openConnection();
    SACommand(first.get(), "INSERT INTO t VALUES(1)").Execute();
    EXPECT_EQ(scalar(*second, "SELECT count(*) FROM t"), 1);

    second->BeginTrans();
    SACommand(second.get(), "INSERT INTO t VALUES(2)").Execute();
    EXPECT_EQ(scalar(*first, "SELECT count(*) FROM t"), 1);  // not yet committed
    second->Commit();
    EXPECT_EQ(scalar(*first, "SELECT count(*) FROM t"), 2);

    // A writer waits under the busy time-out for the other's transaction, then fails cleanly.
    SAConnection impatient;
    impatient.setOption("busyTimeoutMs", "0");
    impatient.Connect(dbPath().c_str(), "", "", SA_SQLite_Client);
    first->BeginTrans();
    try {
        impatient.BeginTrans();
        FAIL() << "two write transactions at once";
    } catch (const SAException& e) {
        EXPECT_EQ(e.ErrNativeCode() & 0xff, 5);  // SQLITE_BUSY
    }
    EXPECT_FALSE(impatient.isInTransaction());
    first->Rollback();
    impatient.BeginTrans();
    impatient.Commit();
}

TEST_F(ConnectionTest, RegistryServesClientsAndInstallReturnsThePreviousSqliteOnly) {
    auto& registry = sqlapi::driver::Registry::instance();
    auto sqlite = registry.byName("sqlite");
    ASSERT_NE(sqlite, nullptr);
    EXPECT_STREQ(sqlite->name(), "sqlite");
    EXPECT_EQ(registry.find(SA_SQLite_Client), sqlite);
    EXPECT_EQ(registry.find(SA_Sybase_Client), nullptr);
    EXPECT_EQ(registry.byName("nosuch"), nullptr);

    // The SQLite engine may serve the Sybase client too, and stop again.
    EXPECT_EQ(registry.install(SA_Sybase_Client, sqlite), nullptr);
    SAConnection sybase;
    sybase.Connect(dbPath().c_str(), "", "", SA_Sybase_Client);
    EXPECT_EQ(scalar(sybase, "SELECT count(*) FROM t"), 0);
    EXPECT_EQ(registry.install(SA_Sybase_Client, nullptr), sqlite);
    EXPECT_EQ(registry.find(SA_Sybase_Client), nullptr);
    EXPECT_EQ(registry.byName("sqlite"), sqlite);  // install leaves the built-in by name
}

TEST_F(ConnectionTest, IsAliveFollowsTheSession) {
    auto scope = fmdbtest::TestDriver::install();
    auto conn = openConnection();
    EXPECT_TRUE(conn->isAlive());
    scope->killConnections();
    EXPECT_FALSE(conn->isAlive());
    EXPECT_TRUE(conn->isConnected());  // until Disconnect
    conn->Connect(dbPath().c_str(), "", "", SA_SQLite_Client);
    EXPECT_TRUE(conn->isAlive());
}

TEST_F(ConnectionTest, StatementsOutlivingTheirConnectionFailCleanly) {
    exec("INSERT INTO t VALUES(1), (2)");
    auto conn = openConnection();
    std::unique_ptr<sqlapi::driver::Statement> statement =
        conn->driverConnection().prepare("SELECT id FROM t ORDER BY id");
    statement->execute();
    ASSERT_TRUE(statement->next());
    conn.reset();
    EXPECT_THROW(statement->next(), SAException);
    EXPECT_THROW(statement->execute(), SAException);
    statement.reset();  // the handle is finalized after its connection
    EXPECT_EQ(queryInt("SELECT count(*) FROM t"), 2);
}

// A trigger makes the engine itself roll back the transaction it fires in, as a full disk or an
// I/O error can: the connection then refuses everything but a rollback, so nothing of the caller's
// transaction is lost silently and nothing runs in autocommit behind the caller's back.
TEST_F(ConnectionTest, TransactionRolledBackByTheEngineFailsUntilTheCallerRollsBack) {
    createAbortingTable();
    auto conn = openConnection();
    SACommand again(conn.get(), "INSERT INTO t VALUES(?)");
    conn->BeginTrans();
    again.ParamByIndex(0).setAsLong() = 1;
    again.Execute();
    EXPECT_THROW(SACommand(conn.get(), "INSERT INTO guarded VALUES(-1)").Execute(), SAException);
    EXPECT_TRUE(conn->isInTransaction());

    SACommand batch(conn.get());
    batch.SetExecBatch(true);
    batch.SetTable("t");
    batch.ParamByIndex(0).setAsLong() = 4;
    batch.EndRow();
    struct Step {
        const char* m_pWhat;
        std::function<void()> m_fn;
    };
    const std::vector<Step> refused = {
        {"a new statement", [&] { SACommand(conn.get(), "INSERT INTO t VALUES(2)").Execute(); }},
        {"a statement prepared before",
         [&] {
             again.ParamByIndex(0).setAsLong() = 3;
             again.Execute();
         }},
        {"a read", [&] { SACommand(conn.get(), "SELECT count(*) FROM t").Execute(); }},
        {"a batch", [&] { batch.Execute(1); }},
        {"a new transaction", [&] { conn->BeginTrans(); }},
        {"the commit", [&] { conn->Commit(); }},
        {"the commit again", [&] { conn->Commit(); }},
    };
    for (const Step& step : refused) {
        SCOPED_TRACE(step.m_pWhat);
        try {
            step.m_fn();
            ADD_FAILURE() << "not refused";
        } catch (const SAException& e) {
            EXPECT_NE(e.ErrText().str().find("rolled back"), std::string::npos)
                << e.ErrText().str();
        }
        EXPECT_TRUE(conn->isInTransaction());
    }
    EXPECT_EQ(queryInt("SELECT count(*) FROM t"), 0);

    // The rollback ends it; the connection is in autocommit again.
    EXPECT_NO_THROW(conn->Rollback());
    EXPECT_FALSE(conn->isInTransaction());
    EXPECT_NO_THROW(conn->Commit());
    again.ParamByIndex(0).setAsLong() = 5;
    again.Execute();
    EXPECT_EQ(queryRows("SELECT id FROM t"), std::vector<std::string>{"5"});
}

TEST_F(ConnectionTest, TransactionEndedByTheCallersOwnStatementIsNoAbort) {
    auto conn = openConnection();
    struct Case {
        const char* m_pEnd;
        long long m_llKept;
    } cases[] = {{"COMMIT", 1}, {"ROLLBACK", 0}, {"END", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pEnd);
        exec("DELETE FROM t");
        conn->BeginTrans();
        SACommand(conn.get(), "INSERT INTO t VALUES(1)").Execute();
        SACommand(conn.get(), c.m_pEnd).Execute();
        EXPECT_FALSE(conn->isInTransaction());
        EXPECT_EQ(queryInt("SELECT count(*) FROM t"), c.m_llKept);
        SACommand(conn.get(), "INSERT INTO t VALUES(2)").Execute();  // autocommit
        EXPECT_NO_THROW(conn->Commit());
        EXPECT_EQ(queryInt("SELECT count(*) FROM t WHERE id = 2"), 1);
    }
    // A statement run inside the transaction of a batch in progress leaves it the batch's.
    exec("DELETE FROM t");
    {
        std::unique_ptr<sqlapi::driver::BatchInsert> batch =
            conn->driverConnection().beginBatch("t");
        sqlapi::driver::BatchRows rows;
        rows.addInteger(10);
        rows.endRow();
        batch->write(rows);
        SACommand(conn.get(), "INSERT INTO t VALUES(11)").Execute();
        batch->finish();
    }
    EXPECT_FALSE(conn->isInTransaction());
    SACommand(conn.get(), "INSERT INTO t VALUES(12)").Execute();
    EXPECT_EQ(queryInt("SELECT count(*) FROM t"), 3);

    // A transaction begun by a statement text ends with Commit like one of BeginTrans.
    SACommand(conn.get(), "BEGIN").Execute();
    EXPECT_TRUE(conn->isInTransaction());
    SACommand(conn.get(), "INSERT INTO t VALUES(3)").Execute();
    conn->Commit();
    EXPECT_EQ(queryInt("SELECT count(*) FROM t WHERE id = 3"), 1);
}

// A cursor left open holds the connection's read snapshot; resetting the running statements
// lets the connection see later commits and write without a busy wait, and the stale cursor
// fails instead of starting its statement over.
TEST_F(ConnectionTest, ResetStatementsEndsEveryRunningStatement) {
    exec("INSERT INTO t VALUES(1), (2), (3)");
    auto conn = openConnection();
    SACommand open(conn.get(), "SELECT id FROM t ORDER BY id");
    open.Execute();
    ASSERT_TRUE(open.FetchNext());
    SACommand finished(conn.get(), "SELECT count(*) FROM t");
    finished.Execute();
    ASSERT_TRUE(finished.FetchNext());

    conn->ResetStatements();
    exec("INSERT INTO t VALUES(4)");
    EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM t"), 4);
    EXPECT_NO_THROW(SACommand(conn.get(), "INSERT INTO t VALUES(5)").Execute());
    EXPECT_THROW(open.FetchNext(), SAException);
    EXPECT_FALSE(open.FetchNext());  // at its end, not at its first row again

    // Executed again, the commands run as usual.
    open.Execute();
    ASSERT_TRUE(open.FetchNext());
    EXPECT_EQ(open.Field(1).asLong(), 1);
    finished.Execute();
    ASSERT_TRUE(finished.FetchNext());
    EXPECT_EQ(finished.Field(1).asLong(), 5);
    // Open again, they are ended by the next reset as by the first.
    conn->ResetStatements();
    exec("INSERT INTO t VALUES(6)");
    EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM t"), 6);
    EXPECT_THROW(open.FetchNext(), SAException);
    EXPECT_NO_THROW(conn->ResetStatements());  // nothing running: nothing to do
    conn->Disconnect();
    EXPECT_NO_THROW(conn->ResetStatements());
}

}  // namespace

namespace {

// A connection keeps the commands of the texts used last: the same command for the same text,
// prepared once, eight of them at most, none once the session has been closed or replaced.
TEST_F(ConnectionTest, KeptCommandsArePreparedOnceAndDroppedWithTheSession) {
    exec("CREATE TABLE k(a INTEGER, b TEXT)");
    auto scope = fmdbtest::TestDriver::install();
    scope->inject(fmdbtest::Fault::at(fmdbtest::FaultPoint::Prepare,
                                      fmdbtest::Match::exact("INSERT INTO k VALUES(?, ?)"))
                      .nth(2)
                      .error(1, "prepared a second time"));
    auto conn = openConnection();
    SACommand* first = nullptr;
    for (int i = 0; i < 3; ++i) {
        SACommand& insert = conn->keptCommand("INSERT INTO k VALUES(?, ?)");
        if (first == nullptr)
            first = &insert;
        EXPECT_EQ(&insert, first);
        insert.ParamByIndex(0).setAsLong() = i;
        insert.ParamByIndex(1).setAsString() = "row " + std::to_string(i);
        insert.Execute();
    }
    EXPECT_EQ(queryInt("SELECT count(*) FROM k WHERE b = 'row ' || a"), 3);

    // Eight other texts push the first out: it is made (and prepared) anew.
    for (int i = 0; i < 8; ++i)
        conn->keptCommand("SELECT " + std::to_string(i)).Execute();
    SACommand& again = conn->keptCommand("INSERT INTO k VALUES(?, ?)");
    EXPECT_THROW(again.ParamByIndex(0), SAException);  // the second prepare of the text

    // A closed session leaves no command behind; a new one starts empty.
    scope->clearFaults();
    conn->Disconnect();
    conn->Connect(dbPath().c_str(), "", "", SA_SQLite_Client);
    SACommand& fresh = conn->keptCommand("SELECT count(*) FROM k");
    fresh.Execute();
    ASSERT_TRUE(fresh.FetchNext());
    EXPECT_EQ(fresh.Field(1).asLong(), 3);
}

}  // namespace
