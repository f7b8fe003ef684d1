// Tests of the test driver: the record, scripted answers, faults at the n-th occurrence, dead
// connections and the installer, on a real SQLite file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestDriver.h"

namespace fmdbtest {
namespace {

using sqlapi::driver::BatchRows;
using sqlapi::driver::BoundValue;
using sqlapi::driver::Connection;
using sqlapi::driver::ConnectParams;
using sqlapi::driver::MemoryStatement;
using sqlapi::driver::Registry;
using sqlapi::driver::Statement;

// Exercises TestDriver, which sits between client code and the database driver, where it records
// statements, gives scripted answers, raises injected faults and kills connections. Each test
// installs it before connecting, because connect() takes whatever driver the registry holds at
// that moment. The tests then compare the scope's record and counters with what the session
// reported, and often with what the fixture's direct queries find in the tables t and u.
class TestDriverTest : public DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        // The tables are made by direct access before a TestDriver is installed, so they never
        // appear in a scope's record.
        exec("CREATE TABLE t(a INTEGER, b TEXT); CREATE TABLE u(a INTEGER)");
    }

    // A session through whatever driver serves client.
    std::unique_ptr<Connection> connect(SAClient_t client = SA_SQLite_Client) {
        std::shared_ptr<sqlapi::driver::Driver> driver = Registry::instance().find(client);
        // A missing driver raises a different type from SAException, so it cannot satisfy a check
        // that expects a driver error.
        if (!driver)
            throw std::runtime_error("no driver for the client");
        ConnectParams params;
        params.m_strDatabase = dbPath();
        params.m_eClient = client;
        return driver->connect(params);
    }

    // Prepares and executes in one step, so either failure surfaces here. The statement is
    // destroyed at the end of the line and does not stay open on the connection when the caller
    // commits, rolls back or kills it.
    static void run(Connection& connection, const std::string& sql) {
        connection.prepare(sql)->execute();
    }

    // Builds a batch of one integer column counting from 0: rows(3) holds 0, 1 and 2, and rows(0)
    // is empty.
    static BatchRows rows(int count) {
        BatchRows batch;
        for (int i = 0; i < count; ++i) {
            batch.addInteger(i);
            batch.endRow();
        }
        return batch;
    }
};

TEST_F(TestDriverTest, RecordsEveryExecutionTransactionCallAndBatchInOrder) {
    auto scope = TestDriver::install();
    auto connection = connect();

    connection->begin();
    std::unique_ptr<Statement> insert = connection->prepare("INSERT INTO t VALUES(?, 'x')");
    BoundValue value;
    value.m_eType = SA_dtLong;
    value.m_llInteger = 1;
    insert->bind(0, value);
    insert->execute();
    insert->execute();  // a second run of one prepared statement is a second entry
    connection->commit();
    connection->insertBatch("u", rows(3));
    connection->rollback();  // nothing open: still recorded
    // A successful prepare alone leaves no entry, since the record is of executions. The refused
    // text on the next line does get one, because it fails before it could be executed.
    std::unique_ptr<Statement> unused = connection->prepare("SELECT a FROM t");
    EXPECT_THROW(connection->prepare("SELEC nonsense"), SAException);

    // The batch is a single entry made of table name and row count, not one entry per row.
    EXPECT_EQ(scope->statements(),
              (std::vector<std::string>{"BEGIN", "INSERT INTO t VALUES(?, 'x')",
                                        "INSERT INTO t VALUES(?, 'x')", "COMMIT",
                                        "INSERT BATCH u 3", "ROLLBACK", "SELEC nonsense"}));
    EXPECT_EQ(scope->count("INSERT INTO t VALUES(?, 'x')"), 2);
    // The two single inserts and the entry "INSERT BATCH u 3" make three.
    EXPECT_EQ(scope->countContaining("INSERT"), 3);
    // Everything reached the file.
    EXPECT_EQ(queryInt("SELECT count(*) FROM t"), 2);
    EXPECT_EQ(queryInt("SELECT count(*) FROM u"), 3);

    scope->clear();
    EXPECT_TRUE(scope->statements().empty());
}

TEST_F(TestDriverTest, RecordsTheTextsSentThroughTheLibrarysCommands) {
    // Registers the test driver for the Sybase client, so the library's own Connect() with that
    // client reaches the test database through it.
    auto scope = TestDriver::install(SA_Sybase_Client);
    SAConnection connection;
    connection.Connect(dbPath().c_str(), "fm", "", SA_Sybase_Client);
    SACommand command(&connection, "UPDATE t SET a = 1");
    command.Execute();
    command.Execute();

    EXPECT_EQ(scope->count("UPDATE t SET a = 1"), 2);
}

TEST_F(TestDriverTest, ScriptedAnswerReplacesTheEngine) {
    auto scope = TestDriver::install();
    // The test database has no all_tables, so rows for this text can only come from the script.
    // The last check of this test relies on the engine refusing nearly the same text.
    const std::string oracleCatalog =
        "select table_name from all_tables where table_name like 'T%'";
    scope->answer(Match::exact(oracleCatalog),
                  MemoryStatement().addResultSet({"table_name"}).addRow({"T1"}).addRow({"T2"}));
    // One answer can hold several result sets. The reader leaves the first with nextResultSet()
    // and must call next() again to reach the row of the second.
    scope->answer(
        Match::containing("@@servername"),
        MemoryStatement().addResultSet({"a"}).addRow({1}).addResultSet({"b"}).addRow({"second"}));
    auto connection = connect();

    std::unique_ptr<Statement> catalog = connection->prepare(oracleCatalog);
    catalog->execute();
    std::vector<std::string> names;
    while (catalog->next())
        names.emplace_back(catalog->textValue(0));
    EXPECT_EQ(names, (std::vector<std::string>{"T1", "T2"}));
    EXPECT_EQ(catalog->columnName(0), "table_name");
    EXPECT_EQ(scope->count(oracleCatalog), 1);  // answered, and recorded

    std::unique_ptr<Statement> sets = connection->prepare("select @@servername, @@spid");
    sets->execute();
    ASSERT_TRUE(sets->next());
    EXPECT_EQ(sets->integerValue(0), 1);
    ASSERT_TRUE(sets->nextResultSet());
    ASSERT_TRUE(sets->next());
    EXPECT_EQ(sets->textValue(0), "second");

    // An exact answer needs the exact text: another text still goes to SQLite.
    EXPECT_THROW(connection->prepare(oracleCatalog + " "), SAException);
}

TEST_F(TestDriverTest, AnswersWithUsesScriptASequenceThenFallThroughToTheEngine) {
    auto scope = TestDriver::install();
    // The last argument limits the answer to one use, and answers for the same text are used up in
    // the order they were added: 7, then 8, then the engine's own count, which is 1 after the
    // direct insert below.
    scope->answer(Match::exact("SELECT count(*) FROM t"),
                  MemoryStatement().addResultSet({"n"}).addRow({7}), 1);
    scope->answer(Match::exact("SELECT count(*) FROM t"),
                  MemoryStatement().addResultSet({"n"}).addRow({8}), 1);
    exec("INSERT INTO t VALUES(1, 'a')");
    auto connection = connect();

    std::vector<long long> seen;
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<Statement> query = connection->prepare("SELECT count(*) FROM t");
        query->execute();
        ASSERT_TRUE(query->next());
        seen.push_back(query->integerValue(0));
    }
    EXPECT_EQ(seen, (std::vector<long long>{7, 8, 1}));

    scope->clearAnswers();
    scope->answer(Match::exact("SELECT count(*) FROM t"), MemoryStatement());  // no rows at all
    std::unique_ptr<Statement> none = connection->prepare("SELECT count(*) FROM t");
    none->execute();
    // An answer built without addResultSet() acts like a statement that returns no columns, which
    // is not the same as a result set with zero rows.
    EXPECT_FALSE(none->hasResultSet());
}

// One fault point, and the operation that reaches it with a matching or another text.
struct FaultCase {
    // Becomes part of the test's name, so it must be unique among the cases and hold only
    // characters GoogleTest accepts there.
    const char* m_pName;
    FaultPoint m_ePoint;
    // What it is compared with depends on the point: the SQL text for Prepare and Execute, the
    // table name for InsertBatch and Describe.
    Match m_match;
    // Counts from 1, over matching operations only.
    int m_iNth;
    // When true the fault keeps firing from m_iNth on; when false it fires once and later
    // operations pass.
    bool m_bRepeat;
    std::vector<bool> m_vecThrows;  // of four matching operations in a row
};

class FaultAtOccurrence : public TestDriverTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    // Runs the operation of point; matching false uses a text the fault must not count.
    void operate(FaultPoint point, Connection& connection, bool matching) {
        switch (point) {
            case FaultPoint::Connect:
                connect();  // the fault matches on the database path: every connect matches
                break;
            case FaultPoint::Prepare:
                connection.prepare(matching ? "SELECT a FROM t" : "SELECT b FROM t");
                break;
            case FaultPoint::Execute:
                // The fault looks for "SET a", which the second text, with "SET b", does not
                // contain.
                run(connection, matching ? "UPDATE t SET a = 2" : "UPDATE t SET b = 'y'");
                break;
            case FaultPoint::InsertBatch:
                connection.insertBatch(matching ? "t" : "u", rows(1));
                break;
            case FaultPoint::Describe:
                if (matching)
                    connection.describeTable("t");
                else
                    connection.tableExists("u");
                break;
            case FaultPoint::Begin:
                connection.begin();
                // Closes the transaction so the next pass can begin again; when begin() throws,
                // this is skipped and nothing is left to close.
                connection.rollback();
                break;
            case FaultPoint::Commit:
                connection.begin();
                run(connection, "INSERT INTO u VALUES(1)");
                try {
                    connection.commit();
                } catch (const SAException&) {
                    EXPECT_TRUE(connection.inTransaction());  // a failed commit leaves it open
                    // Without this the next pass would call begin() inside a transaction that is
                    // still open. The rethrow lets the test body count the failure.
                    connection.rollback();
                    throw;
                }
                break;
            case FaultPoint::Rollback:
                connection.begin();
                try {
                    connection.rollback();
                } catch (const SAException&) {
                    // The failed rollback leaves the transaction open, and commit() closes it
                    // through an operation that the Rollback case does not fault.
                    connection.commit();
                    throw;
                }
                break;
        }
    }
};

TEST_P(FaultAtOccurrence, FiresAtTheChosenMatchingOccurrences) {
    const FaultCase& c = GetParam();
    auto scope = TestDriver::install();
    // Connecting before the fault is injected keeps this connect out of its count, so in
    // ConnectSecond it is the loop's second connect that throws.
    auto connection = connect();
    Fault fault = Fault::at(c.m_ePoint, c.m_match).nth(c.m_iNth).error(1205, "deadlock victim");
    if (c.m_bRepeat)
        fault.always();
    const int id = scope->inject(fault);

    std::vector<bool> threw;
    int throwsSeen = 0;
    for (std::size_t i = 0; i < c.m_vecThrows.size(); ++i) {
        // operate() has no unmatched variant for these four points, so an extra call would itself
        // be counted. ConnectSecond would then already throw in its first pass.
        if (c.m_ePoint != FaultPoint::Connect && c.m_ePoint != FaultPoint::Begin &&
            c.m_ePoint != FaultPoint::Commit && c.m_ePoint != FaultPoint::Rollback) {
            operate(c.m_ePoint, *connection, false);  // another text: never counted
        }
        try {
            operate(c.m_ePoint, *connection, true);
            threw.push_back(false);
        } catch (const SAException& e) {
            threw.push_back(true);
            ++throwsSeen;
            // Shows that the injected error arrived and not some error of the engine's own.
            EXPECT_EQ(e.ErrNativeCode(), 1205);
        }
    }
    EXPECT_EQ(threw, c.m_vecThrows);
    // fired() counts the faults raised, not the matches seen: 1 for ExecuteFirst, 2 for
    // ExecuteFromThirdOn and 4 for CommitEveryTime, each over four matching operations.
    EXPECT_EQ(scope->fired(id), throwsSeen);
}

// Each point operate() handles has at least one case here; a new point needs a branch there and a
// case in this list. The trailing false values of the single faults prove that the operation works
// again afterwards.
INSTANTIATE_TEST_SUITE_P(
    Points, FaultAtOccurrence,
    ::testing::Values(
        FaultCase{"PrepareSecond",
                  FaultPoint::Prepare,
                  Match::exact("SELECT a FROM t"),
                  2,
                  false,
                  {false, true, false, false}},
        FaultCase{"ExecuteFirst",
                  FaultPoint::Execute,
                  Match::containing("SET a"),
                  1,
                  false,
                  {true, false, false, false}},
        FaultCase{"ExecuteFromThirdOn",
                  FaultPoint::Execute,
                  Match::containing("SET a"),
                  3,
                  true,
                  {false, false, true, true}},
        FaultCase{"InsertBatchSecond",
                  FaultPoint::InsertBatch,
                  Match::exact("t"),
                  2,
                  false,
                  {false, true, false, false}},
        FaultCase{"DescribeSecond",
                  FaultPoint::Describe,
                  Match::exact("t"),
                  2,
                  false,
                  {false, true, false, false}},
        FaultCase{
            "BeginSecond", FaultPoint::Begin, Match::any(), 2, false, {false, true, false, false}},
        FaultCase{"CommitEveryTime",
                  FaultPoint::Commit,
                  Match::exact("COMMIT"),
                  1,
                  true,
                  {true, true, true, true}},
        FaultCase{"RollbackThird",
                  FaultPoint::Rollback,
                  Match::any(),
                  3,
                  false,
                  {false, false, true, false}},
        FaultCase{"ConnectSecond",
                  FaultPoint::Connect,
                  Match::any(),
                  2,
                  false,
                  {false, true, false, false}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.m_pName; });

TEST_F(TestDriverTest, InjectedExceptionCarriesItsFieldsAndSubExceptionsWithNullElements) {
    auto scope = TestDriver::install();
    // error() sets code, text, class and position of the main exception. nullSub() takes a place
    // of its own in the set, so the count is 3 with a null at index 1.
    scope->inject(Fault::at(FaultPoint::Execute, Match::exact("DELETE FROM t"))
                      .error(3621, "command aborted", SA_DBMS_API_Error, 7)
                      .sub(2601, "duplicate key")
                      .nullSub()
                      .sub(0, "second message"));
    exec("INSERT INTO t VALUES(1, 'kept')");
    auto connection = connect();

    try {
        run(*connection, "DELETE FROM t");
        FAIL() << "no exception";
    } catch (const SAException& e) {
        EXPECT_EQ(e.ErrClass(), SA_DBMS_API_Error);
        EXPECT_EQ(e.ErrNativeCode(), 3621);
        EXPECT_EQ(e.ErrText().str(), "command aborted");
        EXPECT_EQ(e.ErrPos(), 7);
        ASSERT_EQ(e.GetSubExceptionCount(), 3);
        SAException* const* subs = e.GetSubExceptionSet();
        ASSERT_NE(subs, nullptr);
        ASSERT_NE(subs[0], nullptr);
        EXPECT_EQ(subs[0]->ErrNativeCode(), 2601);
        EXPECT_EQ(subs[0]->ErrText().str(), "duplicate key");
        EXPECT_EQ(subs[1], nullptr);
        ASSERT_NE(subs[2], nullptr);
        EXPECT_EQ(subs[2]->ErrText().str(), "second message");
    }
    // The statement failed before the engine ran it.
    EXPECT_EQ(queryInt("SELECT count(*) FROM t"), 1);
}

TEST_F(TestDriverTest, FaultedBatchLeavesNoRow) {
    auto scope = TestDriver::install();
    scope->inject(Fault::at(FaultPoint::InsertBatch, Match::exact("u")).error(19, "constraint"));
    auto connection = connect();

    EXPECT_THROW(connection->insertBatch("u", rows(5)), SAException);
    EXPECT_EQ(queryInt("SELECT count(*) FROM u"), 0);
    // The fault fires only once, so the same batch now passes on the same connection. Exactly 5
    // rows also shows that the failed attempt left none behind.
    connection->insertBatch("u", rows(5));
    EXPECT_EQ(queryInt("SELECT count(*) FROM u"), 5);
}

TEST_F(TestDriverTest, RollingBackFaultUndoesTheOpenTransactionBeforeThrowing) {
    auto scope = TestDriver::install();
    // Only inserts into u match, so the insert into t is not counted and the second insert into u
    // is the one that fails.
    const int id = scope->inject(Fault::at(FaultPoint::Execute, Match::containing("INSERT INTO u"))
                                     .nth(2)
                                     .rollsBack()
                                     .error(13, "database or disk is full"));
    auto connection = connect();

    connection->begin();
    run(*connection, "INSERT INTO t VALUES (1, 'kept only if committed')");
    run(*connection, "INSERT INTO u VALUES (1)");
    EXPECT_THROW(run(*connection, "INSERT INTO u VALUES (2)"), SAException);
    EXPECT_EQ(scope->fired(id), 1);
    // The work done before the failing statement is gone too, in both tables, although the caller
    // has not rolled back yet.
    EXPECT_EQ(queryInt("SELECT count(*) FROM t"), 0);
    EXPECT_EQ(queryInt("SELECT count(*) FROM u"), 0);
    // The driver finds the transaction given up by the engine, as after a real full disk.
    EXPECT_THROW(connection->commit(), SAException);
    // rollback() is still accepted after the refused commit and brings the connection's own state
    // back to no transaction.
    connection->rollback();
    EXPECT_FALSE(connection->inTransaction());
}

TEST_F(TestDriverTest, KilledConnectionsAreDeadAndLoseTheirTransaction) {
    auto scope = TestDriver::install();
    auto first = connect();
    auto second = connect();
    first->begin();
    run(*first, "INSERT INTO t VALUES(1, 'lost')");
    EXPECT_EQ(scope->openConnections(), 2);

    scope->killConnections();

    EXPECT_FALSE(first->isAlive());
    EXPECT_FALSE(second->isAlive());
    EXPECT_FALSE(first->inTransaction());
    // Cleanup code may roll back a dead connection without an error, whereas prepare, begin and
    // insertBatch on one throw.
    EXPECT_NO_THROW(first->rollback());
    try {
        first->prepare("SELECT 1");
        FAIL() << "a dead connection prepared a statement";
    } catch (const SAException& e) {
        EXPECT_EQ(e.ErrNativeCode(), TestDriver::kDeadConnectionCode);
    }
    EXPECT_THROW(second->begin(), SAException);
    EXPECT_THROW(second->insertBatch("u", rows(1)), SAException);
    // The lost session's row never became visible, and its lock is gone.
    EXPECT_EQ(queryInt("SELECT count(*) FROM t"), 0);

    auto fresh = connect();
    EXPECT_TRUE(fresh->isAlive());
    run(*fresh, "INSERT INTO t VALUES(2, 'kept')");
    EXPECT_EQ(queryInt("SELECT count(*) FROM t"), 1);
    // Counts connections not yet destroyed, dead ones included: two killed and one fresh make 3.
    // Releasing the killed ones leaves 1, while connectCount() stays at 3 because it only adds up
    // successful connects.
    EXPECT_EQ(scope->openConnections(), 3);
    first.reset();
    second.reset();
    EXPECT_EQ(scope->openConnections(), 1);
    EXPECT_EQ(scope->connectCount(), 3);
}

TEST_F(TestDriverTest, FailingConnectThrowsUntilTheFaultIsCleared) {
    auto scope = TestDriver::install();
    // With no nth(), always() makes the fault fire from the first connect on.
    scope->inject(Fault::at(FaultPoint::Connect).always().error(14, "unable to open"));

    for (int i = 0; i < 2; ++i)
        EXPECT_THROW(connect(), SAException);
    EXPECT_EQ(scope->openConnections(), 0);
    // Failed connects are not counted, neither as open nor as made.
    EXPECT_EQ(scope->connectCount(), 0);

    scope->clearFaults();
    EXPECT_TRUE(connect()->isAlive());
}

TEST_F(TestDriverTest, InstallerRestoresThePreviousDriverOfEachClient) {
    Registry& registry = Registry::instance();
    const std::shared_ptr<sqlapi::driver::Driver> builtIn = registry.find(SA_SQLite_Client);
    ASSERT_NE(builtIn, nullptr);
    // The later check for nullptr depends on this: with no Sybase driver at the start, restoring
    // means leaving the client without one again.
    ASSERT_EQ(registry.find(SA_Sybase_Client), nullptr);
    {
        auto outer = TestDriver::install();
        EXPECT_EQ(registry.find(SA_SQLite_Client), outer.shared());
        {
            // Registers the outer driver instance for a second client, so both clients write to
            // one record; the next install then replaces outer for SQLite only.
            auto sybase = TestDriver::install(outer.shared(), SA_Sybase_Client);
            auto inner = TestDriver::install();
            EXPECT_EQ(registry.find(SA_Sybase_Client), outer.shared());
            EXPECT_EQ(registry.find(SA_SQLite_Client), inner.shared());

            // The Sybase client runs on the SQLite file and shares outer's record.
            run(*connect(SA_Sybase_Client), "INSERT INTO t VALUES(3, 'sybase')");
            EXPECT_EQ(outer->count("INSERT INTO t VALUES(3, 'sybase')"), 1);
            EXPECT_EQ(queryInt("SELECT count(*) FROM t"), 1);
        }
        // The inner scopes end in reverse order of creation, and each puts back what it found:
        // outer for SQLite and nothing for Sybase.
        EXPECT_EQ(registry.find(SA_SQLite_Client), outer.shared());
        EXPECT_EQ(registry.find(SA_Sybase_Client), nullptr);

        TestDriver::Scope moved = std::move(outer);  // restores once, at the end of moved
        EXPECT_EQ(registry.find(SA_SQLite_Client), moved.shared());
    }
    // moved is destroyed first and restores the built-in driver; outer, emptied by the move, must
    // then leave the registry alone.
    EXPECT_EQ(registry.find(SA_SQLite_Client), builtIn);
}

TEST_F(TestDriverTest, ConnectionsKeptPastTheScopeStillWork) {
    std::unique_ptr<Connection> kept;
    std::shared_ptr<TestDriver> driver;
    {
        auto scope = TestDriver::install();
        // Holding the driver itself keeps its record readable after the scope has ended.
        driver = scope.shared();
        kept = connect();
    }
    // The registry no longer offers this driver, yet the kept connection still records through it
    // and reaches the database.
    run(*kept, "INSERT INTO u VALUES(9)");
    EXPECT_EQ(driver->count("INSERT INTO u VALUES(9)"), 1);
    EXPECT_EQ(queryInt("SELECT count(*) FROM u"), 1);
}

}  // namespace
}  // namespace fmdbtest
