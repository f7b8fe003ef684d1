// SACommand batch mode on the SQLite driver: rows buffered with ParamByIndex/EndRow and inserted
// by Execute(n) as one atomic unit, in autocommit and inside an open transaction.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fmdb/platform/sqlapi/sqlapi.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestDriver.h"

namespace {

using fmdbtest::DbFixture;
using sqlapi::driver::ColumnSource;

// Rows first to first + count - 1 of the alarm pattern in the caller's columns: the id, its
// severity, an fdn (empty, so NULL, for every third id) and a text (empty, so kept, likewise).
struct AlarmColumns {
    std::vector<int> m_vecIds;
    std::vector<int> m_vecSeverities;
    std::vector<std::string> m_vecFdns;
    std::vector<std::string> m_vecTexts;
    ColumnSource m_sources[4];

    AlarmColumns(int first, int count) {
        for (int id = first; id < first + count; ++id) {
            m_vecIds.push_back(id);
            m_vecSeverities.push_back(id % 5);
            m_vecFdns.push_back(id % 3 == 0 ? "" : "NE=" + std::to_string(id));
            m_vecTexts.push_back(id % 3 == 0 ? "" : "text");
        }
        m_sources[0].m_bNumbers = true;
        m_sources[0].m_pNumbers = m_vecIds.data();
        m_sources[1].m_bNumbers = true;
        m_sources[1].m_pNumbers = m_vecSeverities.data();
        m_sources[2].m_pTexts = m_vecFdns.data();
        m_sources[2].m_bEmptyIsNull = true;
        m_sources[3].m_pTexts = m_vecTexts.data();
    }
    AlarmColumns(const AlarmColumns&) = delete;
    AlarmColumns& operator=(const AlarmColumns&) = delete;
    int rows() const { return static_cast<int>(m_vecIds.size()); }
};

// The two ways a batch from the caller's columns goes in: buffered by AddRows and sent by Execute,
// or ExecuteRows, which hands the columns to an engine that takes them (SQLite with no other batch
// open, PostgreSQL in autocommit) without buffering them.
struct BatchPath {
    const char* m_pName;
    bool m_bStraight;  // ExecuteRows
};
const BatchPath kBatchPaths[] = {{"buffered", false}, {"straight from the columns", true}};

void insertColumns(SACommand& cmd, const BatchPath& path, const ColumnSource* sources, int columns,
                   int rows) {
    if (path.m_bStraight) {
        cmd.ExecuteRows(sources, columns, rows);
        return;
    }
    cmd.AddRows(sources, columns, rows);
    cmd.Execute(rows);
}

// The error text of what call throws, or "" when it throws nothing.
template <typename Call>
std::string errorOf(Call call) {
    try {
        call();
    } catch (const SAException& e) {
        return e.ErrText().GetMultiByteChars();
    }
    return std::string();
}

class BatchTest : public DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        // extra has no type on SQLite, so that it keeps each value's own type.
        exec(std::string("CREATE TABLE alarm(id INTEGER PRIMARY KEY, severity INTEGER NOT NULL, "
                         "fdn TEXT, text TEXT, extra") +
             (fmdbtest::onPostgreSQL() ? " TEXT)" : ")"));
        m_pConn = openConnection();
    }
    void TearDown() override {
        m_pConn.reset();
        DbFixture::TearDown();
    }

    // A batch command on the alarm table.
    std::unique_ptr<SACommand> batch() {
        auto cmd = std::make_unique<SACommand>(m_pConn.get(), SAString());
        cmd->SetExecBatch(true);
        cmd->SetTable("alarm");
        return cmd;
    }
    // Buffers rows [first, first + count) of the alarm pattern.
    static void addRows(SACommand& cmd, int first, int count) {
        for (int id = first; id < first + count; ++id) {
            cmd.ParamByIndex(0).setAsLong() = id;
            cmd.ParamByIndex(1).setAsLong() = id % 5;
            cmd.ParamByIndex(2).setAsString() = "NE=" + std::to_string(id) + ",SHELF=3,SLOT=7";
            cmd.ParamByIndex(3).setAsString() = std::string(40, static_cast<char>('a' + id % 26));
            cmd.EndRow();
        }
    }

    std::unique_ptr<SAConnection> m_pConn;
};

TEST_F(BatchTest, ExecuteInsertsTheBufferedRowsAndEmptiesTheBuffer) {
    auto cmd = batch();
    cmd->SetBatchMaxRowCount(100);  // fewer than the rows: the buffer grows past it
    addRows(*cmd, 1, 300);
    cmd->Execute(300);
    EXPECT_EQ(cmd->RowsAffected(), 300);
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 300);
    EXPECT_EQ(queryRows("SELECT id, severity, fdn, length(text), extra IS NULL FROM alarm "
                        "WHERE id = 299"),
              std::vector<std::string>{"299|4|NE=299,SHELF=3,SLOT=7|40|1"});

    // The next Execute(n) inserts only the rows buffered since.
    addRows(*cmd, 301, 2);
    cmd->Execute(2);
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 302);
    EXPECT_FALSE(m_pConn->isInTransaction());
}

TEST_F(BatchTest, ValuesKeepTheirTypesAndNullsSqliteOnly) {
    auto cmd = batch();
    cmd->ParamByIndex(0).setAsLong() = 1;
    cmd->ParamByIndex(1).setAsLong() = -7;
    cmd->ParamByIndex(2).setAsNull();
    cmd->ParamByIndex(3).setAsString() = std::string("with\0nul", 8);
    cmd->ParamByIndex(4).setAsDouble() = 2.5;
    cmd->EndRow();
    cmd->Execute(1);
    EXPECT_EQ(
        queryRows("SELECT id, severity, fdn, length(CAST(text AS BLOB)), typeof(extra), extra "
                  "FROM alarm"),
        std::vector<std::string>{"1|-7|NULL|8|real|2.5"});
}

// A row the engine refuses late in a batch of several chunks and statements leaves no row of the
// batch, on either path, with the same error; the command takes the next batch.
TEST_F(BatchTest, AConstraintViolationLeavesNoRowOfTheBatchSqliteOnly) {
    struct CollisionCase {
        const char* m_pName;
        int m_iCollidingId;
    };
    // 3000 rows go in 64 a statement, the last 56 one a statement.
    const CollisionCase cases[] = {{"among many rows a statement", 1500},
                                   {"in the one-row tail", 2999}};
    std::string errors[2][2];
    for (int p = 0; p < 2; ++p) {
        const BatchPath& path = kBatchPaths[p];
        for (int k = 0; k < 2; ++k) {
            const CollisionCase& c = cases[k];
            SCOPED_TRACE(std::string(path.m_pName) + ", " + c.m_pName);
            exec("DELETE FROM alarm");
            exec("INSERT INTO alarm(id, severity) VALUES(" + std::to_string(c.m_iCollidingId) +
                 ", 1)");
            AlarmColumns rows(1, 3000);
            auto cmd = batch();
            try {
                insertColumns(*cmd, path, rows.m_sources, 4, rows.rows());
                ADD_FAILURE() << "the duplicate key went through";
            } catch (const SAException& e) {
                EXPECT_EQ(e.ErrClass(), SA_DBMS_API_Error);
                EXPECT_EQ(e.ErrNativeCode(), 1555);  // SQLITE_CONSTRAINT_PRIMARYKEY
                errors[p][k] = e.ErrText().GetMultiByteChars();
            }
            EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 1);
            EXPECT_FALSE(m_pConn->isInTransaction());

            AlarmColumns next(5001, 3);
            insertColumns(*cmd, path, next.m_sources, 4, next.rows());
            EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 4);
        }
    }
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(errors[1][k], errors[0][k]);
}

// A batch of 3000 rows reaches the engine in chunks of 1024 as its rows are closed: EndRow sends
// the first two, Execute the third. Whichever chunk fails, none of the batch's rows stays.
TEST_F(BatchTest, AFailureInALaterChunkLeavesNoneOfTheEarlierChunksRowsSqliteOnly) {
    struct ChunkCase {
        const char* m_pName;
        int m_iCollidingId;     // 0: no collision, the test driver fails the chunk
        int m_iFaultChunk;      // with the test driver: the chunk that fails, from 1
        bool m_bInTransaction;  // the batch runs inside the caller's transaction
        bool m_bAtEndRow;       // the failing chunk goes out from EndRow, not Execute
    };
    const ChunkCase cases[] = {
        {"second chunk refused by the engine", 1500, 0, false, true},
        {"third chunk refused by the engine", 2500, 0, false, false},
        {"second chunk refused inside a transaction", 1500, 0, true, true},
        {"third chunk failed by the driver", 0, 3, false, false},
        {"second chunk failed by the driver inside a transaction", 0, 2, true, true},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.m_pName);
        auto scope = fmdbtest::TestDriver::install();
        auto conn = openConnection();
        exec("DELETE FROM alarm");
        exec("INSERT INTO alarm(id, severity) VALUES(9000, 1)");
        if (c.m_iCollidingId != 0)
            exec("INSERT INTO alarm(id, severity) VALUES(" + std::to_string(c.m_iCollidingId) +
                 ", 1)");
        else
            scope->inject(fmdbtest::Fault::at(fmdbtest::FaultPoint::InsertBatch,
                                              fmdbtest::Match::exact("alarm"))
                              .nth(c.m_iFaultChunk)
                              .error(1555, "chunk refused"));
        const long long before = queryInt("SELECT count(*) FROM alarm");
        if (c.m_bInTransaction) {
            conn->BeginTrans();
            SACommand earlier(conn.get(), "UPDATE alarm SET fdn = 'kept' WHERE id = 9000");
            earlier.Execute();
        }
        scope->clear();

        SACommand cmd(conn.get());
        cmd.SetExecBatch(true);
        cmd.SetTable("alarm");
        bool thrownAtEndRow = false;
        try {
            addRows(cmd, 1, 3000);
        } catch (const SAException&) {
            thrownAtEndRow = true;
        }
        EXPECT_EQ(thrownAtEndRow, c.m_bAtEndRow);
        if (!thrownAtEndRow) {
            EXPECT_THROW(cmd.Execute(3000), SAException);
        }
        EXPECT_EQ(scope->count("INSERT BATCH alarm 1024"), 2)
            << "the earlier chunks reached the engine before the failure";
        if (c.m_bInTransaction) {
            ASSERT_TRUE(conn->isInTransaction());
            conn->Commit();
            EXPECT_EQ(queryRows("SELECT fdn FROM alarm WHERE id = 9000"),
                      std::vector<std::string>{"kept"});
        }
        EXPECT_FALSE(conn->isInTransaction());
        EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), before);

        // The command is ready for the next batch.
        exec("DELETE FROM alarm WHERE id < 9000");
        scope->clearFaults();
        addRows(cmd, 1, 2100);
        cmd.Execute(2100);
        EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 2101);
    }
}

// Execute() without a count inserts every row buffered since the last execution, those of the
// chunks already sent included.
TEST_F(BatchTest, ExecuteWithoutACountInsertsEveryBufferedRow) {
    auto cmd = batch();
    addRows(*cmd, 1, 1500);  // one chunk sent, 476 rows buffered
    cmd->Execute();
    EXPECT_EQ(cmd->RowsAffected(), 1500);
    EXPECT_FALSE(m_pConn->isInTransaction());
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 1500);
}

// A Commit or Rollback of the connection after the first chunk went out ends the batch: the
// rows sent are undone, the later rows or Execute throw saying why, the caller's own work follows
// its Commit or Rollback, and the command takes the next batch.
TEST_F(BatchTest, ACommitOrRollbackDuringTheBatchEndsItAndKeepsNoneOfItsRows) {
    struct EndCase {
        const char* m_pName;
        bool m_bCallerTransaction;  // the caller began a transaction and inserted row 9000
        bool m_bCommit;             // else Rollback
        int m_iLaterRows;           // rows added afterwards: 1024 send a chunk, fewer go at Execute
    };
    const EndCase cases[] = {
        {"rollback in autocommit, next chunk at EndRow", false, false, 1024},
        {"rollback of the caller's transaction, rest at Execute", true, false, 476},
        {"commit of the caller's transaction, next chunk at EndRow", true, true, 1024},
        {"commit in autocommit, rest at Execute", false, true, 476},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.m_pName);
        exec("DELETE FROM alarm");
        if (c.m_bCallerTransaction) {
            m_pConn->BeginTrans();
            SACommand(m_pConn.get(), "INSERT INTO alarm(id, severity) VALUES(9000, 1)").Execute();
        }
        auto cmd = batch();
        addRows(*cmd, 1, 1024);  // the first chunk is out
        if (c.m_bCommit)
            m_pConn->Commit();
        else
            m_pConn->Rollback();
        EXPECT_FALSE(m_pConn->isInTransaction());
        const std::string expected =
            c.m_bCommit ? "ended by a commit of its connection" : "ended by a rollback";
        try {
            addRows(*cmd, 1025, c.m_iLaterRows);
            cmd->Execute(1024 + c.m_iLaterRows);
            ADD_FAILURE() << "the batch went on after its transaction ended";
        } catch (const SAException& e) {
            EXPECT_EQ(e.ErrClass(), SA_Library_Error);
            EXPECT_NE(std::string(e.ErrText()).find(expected), std::string::npos)
                << e.ErrText().GetMultiByteChars();
        }
        EXPECT_FALSE(m_pConn->isInTransaction());
        EXPECT_EQ(queryInt("SELECT count(*) FROM alarm WHERE id < 9000"), 0);
        EXPECT_EQ(queryInt("SELECT count(*) FROM alarm WHERE id = 9000"),
                  c.m_bCallerTransaction && c.m_bCommit ? 1 : 0);

        addRows(*cmd, 1, 10);
        cmd->Execute(10);
        EXPECT_EQ(queryInt("SELECT count(*) FROM alarm WHERE id < 9000"), 10);
    }
}

// A reset of the connection (as the pool makes when a connection goes back) after the first
// chunk went out ends the batch the same way: its rows are undone, its Execute throws saying
// why, and the command takes the next batch.
TEST_F(BatchTest, AResetOfTheConnectionDuringTheBatchEndsItAndKeepsNoneOfItsRows) {
    auto cmd = batch();
    addRows(*cmd, 1, 1024);  // the first chunk is out
    m_pConn->ResetStatements();
    EXPECT_FALSE(m_pConn->isInTransaction());
    try {
        cmd->Execute(1024);
        ADD_FAILURE() << "the batch went on after its connection was reset";
    } catch (const SAException& e) {
        EXPECT_EQ(e.ErrClass(), SA_Library_Error);
        EXPECT_NE(std::string(e.ErrText()).find("ended when its connection went back to the pool"),
                  std::string::npos)
            << e.ErrText().GetMultiByteChars();
    }
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 0);

    addRows(*cmd, 1, 10);
    cmd->Execute(10);
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 10);
}

// A statement run on the connection during the batch joins the batch's transaction; one that
// ends that transaction (a ROLLBACK text) or, on the server, aborts it by failing makes Execute
// throw, and no row of the batch stays.
TEST_F(BatchTest, AStatementThatEndsTheBatchsTransactionFailsItsExecute) {
    struct StatementCase {
        const char* m_pName;
        const char* m_pSql;
        bool m_bServerOnly;  // SQLite keeps the transaction after a failed statement
    };
    const StatementCase cases[] = {
        {"a rollback statement", "ROLLBACK", false},
        {"a failing statement", "INSERT INTO alarm(id, severity) VALUES(1, NULL)", true},
    };
    for (const StatementCase& c : cases) {
        if (c.m_bServerOnly && !fmdbtest::onPostgreSQL())
            continue;
        SCOPED_TRACE(c.m_pName);
        exec("DELETE FROM alarm");
        auto cmd = batch();
        addRows(*cmd, 1, 2048);  // every chunk is out: Execute only finishes the batch
        try {
            SACommand(m_pConn.get(), c.m_pSql).Execute();
        } catch (const SAException&) {
            // the caller handles it and goes on with the batch
        }
        EXPECT_THROW(cmd->Execute(2048), SAException);
        EXPECT_FALSE(m_pConn->isInTransaction());
        EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 0);
    }
}

// A chunk refused when EndRow sends it empties the batch: the rows closed before it count no
// more, and the next rows start a new batch.
TEST_F(BatchTest, AChunkRefusedAtEndRowEmptiesTheBatchSqliteOnly) {
    exec("INSERT INTO alarm(id, severity) VALUES(1000, 1)");
    auto cmd = batch();
    addRows(*cmd, 1, 1023);  // buffered only: nothing has reached the engine
    EXPECT_FALSE(m_pConn->isInTransaction());
    EXPECT_THROW(addRows(*cmd, 1024, 1), SAException);  // the full chunk collides at id 1000
    EXPECT_FALSE(m_pConn->isInTransaction());
    EXPECT_THROW(cmd->Execute(1024), SAException);
    cmd->Execute(0);
    addRows(*cmd, 2000, 2);
    cmd->Execute(2);
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 3);
}

// A streamed batch holds the write lock from its first chunk; it becomes visible to other
// connections only at Execute, and a command given up (batch mode left, or destroyed) before
// Execute leaves nothing.
TEST_F(BatchTest, RowsSentInChunksShowOnlyAtExecuteAndAGivenUpBatchLeavesNothing) {
    auto cmd = batch();
    addRows(*cmd, 1, 2500);
    EXPECT_TRUE(m_pConn->isInTransaction());
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 0);
    cmd->Execute(2500);
    EXPECT_FALSE(m_pConn->isInTransaction());
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 2500);

    addRows(*cmd, 3001, 1500);
    cmd->SetExecBatch(false);
    EXPECT_FALSE(m_pConn->isInTransaction());
    {
        auto dropped = batch();
        addRows(*dropped, 5001, 1500);
    }
    EXPECT_FALSE(m_pConn->isInTransaction());
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 2500);

    // A connection opened anew ends the batch: the session that held its rows is gone.
    auto reopened = batch();
    addRows(*reopened, 6001, 1500);
    m_pConn->Disconnect();
    m_pConn->Connect(dbPath().c_str(), "", "", SA_SQLite_Client);
    EXPECT_THROW(addRows(*reopened, 7501, 1024), SAException);
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 2500);

    // One streamed batch at a time on a connection.
    auto first = batch();
    addRows(*first, 7001, 1024);
    auto second = batch();
    EXPECT_THROW(addRows(*second, 9001, 1024), SAException);
    first->Execute(1024);
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 3524);
}

// Texts given by reference are read where they are when their chunk goes out (at EndRow or at
// Execute), so the caller's texts must stay put until Execute; a statement outside batch mode
// reads them at Execute. asString() gives a copy, and any other setter ends the reference.
TEST_F(BatchTest, TextsByReferenceAreReadWhereTheyAre) {
    std::vector<std::string> fdns;
    for (int id = 1; id <= 2500; ++id)
        fdns.push_back("NE=" + std::to_string(id) + ",SHELF=1");
    auto cmd = batch();
    for (int id = 1; id <= 2500; ++id) {
        cmd->ParamByIndex(0).setAsLong() = id;
        cmd->ParamByIndex(1).setAsLong() = 1;
        const std::string& fdn = fdns[static_cast<std::size_t>(id - 1)];
        cmd->ParamByIndex(2).setAsStringRef(fdn.data(), fdn.size());
        cmd->ParamByIndex(3).setAsStringRef(nullptr, 0);
        if (id == 2500) {
            EXPECT_EQ(cmd->ParamByIndex(2).asString(), SAString("NE=2500,SHELF=1"));
        }
        cmd->EndRow();
    }
    cmd->Execute(2500);
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm WHERE fdn = 'NE=' || id || ',SHELF=1' AND "
                       "text = ''"),
              2500);

    SACommand update(m_pConn.get(), "UPDATE alarm SET text = ? WHERE id = 7");
    const std::string text = "by reference";
    update.ParamByIndex(0).setAsStringRef(text.data(), text.size());
    EXPECT_TRUE(update.ParamByIndex(0).isStringRef());
    update.Execute();
    update.ParamByIndex(0).setAsString() = "copied";
    EXPECT_FALSE(update.ParamByIndex(0).isStringRef());
    EXPECT_EQ(update.ParamByIndex(0).asString(), SAString("copied"));
    EXPECT_EQ(queryRows("SELECT text FROM alarm WHERE id = 7"),
              std::vector<std::string>{"by reference"});
}

// AddRows takes the rows from the caller's columns as ParamByIndex and EndRow would, after rows
// of EndRow too: numbers, texts where they are, an empty text as NULL where its column says so,
// in the same chunks; its misuse throws and leaves the batch as it was.
TEST_F(BatchTest, AddRowsTakesTheCallersColumnsAsRowsOfParametersWould) {
    const int kRows = 2500;
    std::vector<int> ids, severities;
    std::vector<std::string> fdns, texts;
    for (int r = 0; r < kRows; ++r) {
        ids.push_back(r + 2);
        severities.push_back(r % 5);
        fdns.push_back(r % 3 == 0 ? "" : "NE=" + std::to_string(r + 2));
        texts.push_back(r % 3 == 0 ? "" : "text");
    }
    sqlapi::driver::ColumnSource sources[4];
    sources[0].m_bNumbers = true;
    sources[0].m_pNumbers = ids.data();
    sources[1].m_bNumbers = true;
    sources[1].m_pNumbers = severities.data();
    sources[2].m_pTexts = fdns.data();
    sources[2].m_bEmptyIsNull = true;
    sources[3].m_pTexts = texts.data();

    auto scope = fmdbtest::TestDriver::install();
    auto conn = openConnection();
    SACommand cmd(conn.get(), SAString());
    cmd.SetExecBatch(true);
    cmd.SetTable("alarm");
    addRows(cmd, 1, 1);
    cmd.AddRows(sources, 4, 0);  // nothing
    cmd.AddRows(sources, 4, kRows);
    cmd.Execute(kRows + 1);
    EXPECT_EQ(scope->statements(),
              (std::vector<std::string>{"INSERT BATCH alarm 1024", "INSERT BATCH alarm 1024",
                                        "INSERT BATCH alarm 453"}));
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), kRows + 1);
    EXPECT_EQ(queryRows("SELECT id, severity, fdn IS NULL, text IS NULL, text FROM alarm "
                        "WHERE id IN (2, 3) ORDER BY id"),
              (std::vector<std::string>{"2|0|1|0|", "3|1|0|0|text"}));
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm WHERE fdn = 'NE=' || id"), kRows * 2 / 3);

    // Misuse: outside batch mode, a row left open, another width than the first row's, no values.
    SACommand plain(conn.get(), "SELECT 1");
    EXPECT_THROW(plain.AddRows(sources, 4, 1), SAException);
    cmd.ParamByIndex(0).setAsLong() = 9000;
    EXPECT_THROW(cmd.AddRows(sources, 4, 1), SAException);
    cmd.ParamByIndex(1).setAsLong() = 1;
    cmd.ParamByIndex(2).setAsNull();
    cmd.ParamByIndex(3).setAsNull();
    cmd.EndRow();
    EXPECT_THROW(cmd.AddRows(sources, 3, 1), SAException);
    EXPECT_THROW(cmd.AddRows(sources, 0, 1), SAException);
    cmd.Execute(1);  // the row of EndRow alone
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), kRows + 2);
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm WHERE id = 9000"), 1);
}

// ExecuteRows with nothing buffered hands the columns to the engine in one piece, and the table
// then holds exactly what the buffered path leaves, whatever the count (part of one statement's
// rows, one statement, one row more, several chunks): numbers in their columns, an empty text NULL
// where its column says so and the empty text where it does not.
TEST_F(BatchTest, ExecuteRowsLeavesWhatTheBufferedPathLeaves) {
    auto scope = fmdbtest::TestDriver::install();
    auto conn = openConnection();
    for (int count : {1, 3, 64, 65, 2500}) {
        SCOPED_TRACE(count);
        AlarmColumns rows(1, count);
        std::vector<std::string> tables[2];
        for (int p = 0; p < 2; ++p) {
            exec("DELETE FROM alarm");
            scope->clear();
            SACommand cmd(conn.get());
            cmd.SetExecBatch(true);
            cmd.SetTable("alarm");
            insertColumns(cmd, kBatchPaths[p], rows.m_sources, 4, count);
            EXPECT_EQ(cmd.RowsAffected(), count);
            if (kBatchPaths[p].m_bStraight) {
                EXPECT_EQ(scope->statements(),
                          std::vector<std::string>{"INSERT BATCH alarm " + std::to_string(count)});
            }
            tables[p] =
                queryRows("SELECT id, severity, fdn, text, text IS NULL FROM alarm ORDER BY id");
        }
        EXPECT_EQ(tables[1], tables[0]);
        ASSERT_EQ(tables[1].size(), static_cast<std::size_t>(count));
        EXPECT_EQ(tables[1].front(), "1|1|NE=1|text|0");
        if (count >= 3) {
            EXPECT_EQ(tables[1][2], "3|3|NULL||0");
        }
    }
}

// ExecuteRows while another command's batch holds the connection is refused as a second batch
// is, leaves nothing and leaves that batch as it was; once it is executed, the columns go in.
TEST_F(BatchTest, ExecuteRowsBesideAnOpenBatchIsRefusedAndLeavesThatBatchAlone) {
    auto open = batch();
    addRows(*open, 1, 1024);  // the first chunk is out: the batch holds the connection
    AlarmColumns rows(5001, 10);
    auto cmd = batch();
    EXPECT_THROW(cmd->ExecuteRows(rows.m_sources, 4, rows.rows()), SAException);
    EXPECT_TRUE(m_pConn->isInTransaction());
    open->Execute(1024);
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 1024);

    cmd->ExecuteRows(rows.m_sources, 4, rows.rows());
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 1034);
    EXPECT_FALSE(m_pConn->isInTransaction());
}

// A chunk that makes the engine roll back the caller's whole transaction (a trigger's
// RAISE(ROLLBACK)) fails the batch and leaves the connection in the aborted transaction: nothing
// of it, nor of the caller's earlier work, runs on or commits until the caller rolls back. (On
// the server a trigger's error is an error like any other, which the batch's savepoint takes
// back, so the caller's transaction goes on there.)
TEST_F(BatchTest, AnEngineRollbackDuringTheBatchLeavesTheCallersTransactionAbortedSqliteOnly) {
    createAbortingTrigger("alarm", "NEW.severity < 0", "negative severity");
    for (const BatchPath& path : kBatchPaths) {
        SCOPED_TRACE(path.m_pName);
        m_pConn->BeginTrans();
        SACommand earlier(m_pConn.get(), "INSERT INTO alarm(id, severity) VALUES(9000, 1)");
        earlier.Execute();
        auto cmd = batch();
        AlarmColumns rows(1, 1501);  // buffered, the first chunk goes in before the last row
        rows.m_vecSeverities[1500] = -1;
        EXPECT_THROW(insertColumns(*cmd, path, rows.m_sources, 4, rows.rows()), SAException);

        EXPECT_TRUE(m_pConn->isInTransaction());
        SACommand later(m_pConn.get(), "INSERT INTO alarm(id, severity) VALUES(9001, 1)");
        EXPECT_THROW(later.Execute(), SAException);
        AlarmColumns next(1, 10);
        EXPECT_THROW(insertColumns(*cmd, path, next.m_sources, 4, next.rows()), SAException);
        EXPECT_THROW(m_pConn->Commit(), SAException);
        m_pConn->Rollback();
        EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 0);

        // Rolled back, the connection takes the next batch in autocommit.
        insertColumns(*cmd, path, next.m_sources, 4, next.rows());
        EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 10);
        exec("DELETE FROM alarm");
    }
}

// A table made anew by another connection with its columns in another order: the next batch of a
// connection that described the table before places value j in the new table's column j.
TEST_F(BatchTest, ATableMadeAnewElsewhereIsDescribedAgainSqliteOnly) {
    exec("CREATE TABLE pair(a INTEGER, b TEXT)");
    SACommand cmd(m_pConn.get());
    cmd.SetExecBatch(true);
    cmd.SetTable("pair");
    cmd.ParamByIndex(0).setAsLong() = 1;
    cmd.ParamByIndex(1).setAsString() = "one";
    cmd.EndRow();
    cmd.Execute(1);

    exec("DROP TABLE pair; CREATE TABLE pair(b TEXT, a INTEGER)");  // through another connection
    cmd.ParamByIndex(0).setAsString() = "two";
    cmd.ParamByIndex(1).setAsLong() = 2;
    cmd.EndRow();
    cmd.Execute(1);
    EXPECT_EQ(queryRows("SELECT b, a, typeof(a) FROM pair"),
              std::vector<std::string>{"two|2|integer"});
}

// However another connection changes a table between two batches of a connection that described
// it (the same types everywhere, so a value in the wrong column would go in silently), the next
// batch places value j in the table's column j as it is now, buffered or straight from columns.
TEST_F(BatchTest, EachBatchPlacesItsValuesByTheTablesColumnsAsTheyAreNow) {
    struct Case {
        const char* m_pWhat;
        const char* m_pChange;   // run through another connection
        const char* m_pColumns;  // the table's first two columns afterwards
    };
    const std::vector<Case> cases = {
        {"unchanged", "DELETE FROM pair", "a, b"},
        {"made anew in another order",
         "DROP TABLE pair; CREATE TABLE pair(b INTEGER, a INTEGER, c INTEGER)", "b, a"},
        {"names swapped by renames",
         "DELETE FROM pair; ALTER TABLE pair RENAME COLUMN a TO t; "
         "ALTER TABLE pair RENAME COLUMN b TO a; ALTER TABLE pair RENAME COLUMN t TO b",
         "b, a"},
        {"a column dropped and one added",
         "DELETE FROM pair; ALTER TABLE pair DROP COLUMN a; ALTER TABLE pair ADD COLUMN a INTEGER",
         "b, c"},
    };
    const int ten[] = {10};
    const int twenty[] = {20};
    ColumnSource sources[2];
    sources[0].m_bNumbers = sources[1].m_bNumbers = true;
    sources[0].m_pNumbers = ten;
    sources[1].m_pNumbers = twenty;
    for (const BatchPath& path : kBatchPaths) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(path.m_pName) + ", " + c.m_pWhat);
            exec("DROP TABLE IF EXISTS pair; CREATE TABLE pair(a INTEGER, b INTEGER, c INTEGER)");
            SACommand cmd(m_pConn.get());
            cmd.SetExecBatch(true);
            cmd.SetTable("pair");
            for (int batch = 0; batch < 2; ++batch) {
                insertColumns(cmd, path, sources, 2, 1);
                if (batch == 0)
                    exec(c.m_pChange);
            }
            EXPECT_EQ(queryRows(std::string("SELECT ") + c.m_pColumns + " FROM pair"),
                      std::vector<std::string>{"10|20"});
        }
    }
}

TEST_F(BatchTest, InsideATransactionAFailedBatchKeepsTheEarlierWork) {
    for (const BatchPath& path : kBatchPaths) {
        SCOPED_TRACE(path.m_pName);
        exec("DELETE FROM alarm");
        m_pConn->BeginTrans();
        SACommand before(m_pConn.get(), "INSERT INTO alarm(id, severity) VALUES(5000, 1)");
        before.Execute();
        auto cmd = batch();
        AlarmColumns good(1, 10);
        insertColumns(*cmd, path, good.m_sources, 4, good.rows());

        AlarmColumns bad(100, 1000);
        bad.m_vecIds[500] = 5;  // a key the transaction already holds
        EXPECT_THROW(insertColumns(*cmd, path, bad.m_sources, 4, bad.rows()), SAException);

        ASSERT_TRUE(m_pConn->isInTransaction());
        m_pConn->Commit();
        EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 11);
        EXPECT_EQ(queryInt("SELECT count(*) FROM alarm WHERE id >= 100 AND id < 5000"), 0);

        // A batch inside a transaction that is then rolled back leaves nothing either.
        m_pConn->BeginTrans();
        AlarmColumns undone(7000, 5);
        insertColumns(*cmd, path, undone.m_sources, 4, undone.rows());
        m_pConn->Rollback();
        EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 11);
    }
}

TEST_F(BatchTest, MisuseThrowsBeforeTouchingTheDatabase) {
    auto scope = fmdbtest::TestDriver::install();
    auto conn = openConnection();
    auto make = [&] {
        auto cmd = std::make_unique<SACommand>(conn.get());
        cmd->SetExecBatch(true);
        cmd->SetTable("alarm");
        return cmd;
    };
    scope->clear();

    auto wrongCount = make();
    addRows(*wrongCount, 1, 3);
    EXPECT_THROW(wrongCount->Execute(2), SAException);
    EXPECT_THROW(wrongCount->Execute(4), SAException);
    EXPECT_THROW(wrongCount->Execute(-1), SAException);
    // The buffer stays as it was, so the right count still works.
    wrongCount->Execute(3);
    EXPECT_EQ(scope->statements(), std::vector<std::string>{"INSERT BATCH alarm 3"});

    auto narrowRow = make();
    addRows(*narrowRow, 10, 1);
    narrowRow->ParamByIndex(0).setAsLong() = 11;
    narrowRow->ParamByIndex(1).setAsLong() = 1;
    EXPECT_THROW(narrowRow->EndRow(), SAException);  // 2 values after a row of 4
    narrowRow->Execute(1);                           // the narrow row was dropped

    auto unclosed = make();
    addRows(*unclosed, 20, 1);
    unclosed->ParamByIndex(0).setAsLong() = 21;
    EXPECT_THROW(unclosed->Execute(1), SAException);

    auto emptyRow = make();
    EXPECT_THROW(emptyRow->EndRow(), SAException);

    auto noTable = std::make_unique<SACommand>(conn.get());
    noTable->SetExecBatch(true);
    addRows(*noTable, 30, 1);
    EXPECT_THROW(noTable->Execute(1), SAException);

    EXPECT_THROW(make()->ParamByIndex(-1), SAException);
    EXPECT_EQ(scope->statements(),
              (std::vector<std::string>{"INSERT BATCH alarm 3", "INSERT BATCH alarm 1"}));
}

TEST_F(BatchTest, ZeroRowsIsNothingToDo) {
    auto scope = fmdbtest::TestDriver::install();
    auto conn = openConnection();
    scope->clear();
    SACommand cmd(conn.get());
    cmd.SetExecBatch(true);
    cmd.SetTable("alarm");
    cmd.SetBatchMaxRowCount(-1);  // reserves nothing
    cmd.Execute(0);
    EXPECT_EQ(cmd.RowsAffected(), 0);
    EXPECT_TRUE(scope->statements().empty());
}

TEST_F(BatchTest, MoreValuesThanColumnsThrows) {
    const int numbers[] = {0, 1, 2, 9};
    ColumnSource sources[3];
    for (int j = 0; j < 3; ++j) {
        sources[j].m_bNumbers = true;
        sources[j].m_pNumbers = &numbers[j];
    }
    ColumnSource nine;
    nine.m_bNumbers = true;
    nine.m_pNumbers = &numbers[3];
    std::string missingTable[2];
    for (int p = 0; p < 2; ++p) {
        const BatchPath& path = kBatchPaths[p];
        SCOPED_TRACE(path.m_pName);
        exec("DROP TABLE IF EXISTS narrow; CREATE TABLE narrow(a INTEGER, b TEXT)");
        SACommand cmd(m_pConn.get());
        cmd.SetExecBatch(true);
        cmd.SetTable("narrow");
        EXPECT_EQ(errorOf([&] { insertColumns(cmd, path, sources, 3, 1); }),
                  "a batch row holds 3 values but the table has 2 columns");
        EXPECT_EQ(queryInt("SELECT count(*) FROM narrow"), 0);

        // Fewer values than columns fill the first columns, the rest take their defaults.
        insertColumns(cmd, path, &nine, 1, 1);
        EXPECT_EQ(queryRows("SELECT a, b FROM narrow"), std::vector<std::string>{"9|NULL"});

        SACommand missing(m_pConn.get());
        missing.SetExecBatch(true);
        missing.SetTable("no_such_table");
        missingTable[p] = errorOf([&] { insertColumns(missing, path, &nine, 1, 1); });
        EXPECT_FALSE(missingTable[p].empty());
    }
    EXPECT_EQ(missingTable[1], missingTable[0]);
}

TEST_F(BatchTest, NamedParametersOnlyCarrySizes) {
    auto cmd = batch();
    SAParam& sized = cmd->Param("fdn");
    sized.setParamSize(255);
    EXPECT_EQ(&cmd->Param("fdn"), &sized);
    EXPECT_EQ(cmd->Param("fdn").ParamSize(), 255);
    addRows(*cmd, 1, 2);
    cmd->Execute(2);
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 2);

    // Leaving batch mode drops the buffer; the command runs texts again.
    addRows(*cmd, 3, 1);
    cmd->SetExecBatch(false);
    EXPECT_FALSE(cmd->isExecBatch());
    cmd->setCommandText("SELECT count(*) FROM alarm");
    cmd->Execute();
    ASSERT_TRUE(cmd->FetchNext());
    EXPECT_EQ(cmd->Field(1).asLong(), 2);
}

TEST_F(BatchTest, TheTableIsQuotedAndItsColumnsFollowItsChanges) {
    exec("CREATE TABLE \"odd \"\"name\"(a INTEGER)");
    SACommand cmd(m_pConn.get());
    cmd.SetExecBatch(true);
    cmd.SetTable("odd \"name");
    cmd.ParamByIndex(0).setAsLong() = 1;
    cmd.EndRow();
    cmd.Execute(1);
    exec("ALTER TABLE \"odd \"\"name\" ADD COLUMN b TEXT");
    cmd.ParamByIndex(0).setAsLong() = 2;
    cmd.ParamByIndex(1).setAsString() = "two";
    cmd.EndRow();
    cmd.Execute(1);
    EXPECT_EQ(queryRows("SELECT a, b FROM \"odd \"\"name\" ORDER BY a"),
              (std::vector<std::string>{"1|NULL", "2|two"}));

    // Made anew with other column names, the table takes the next batch all the same.
    exec("DROP TABLE \"odd \"\"name\"; CREATE TABLE \"odd \"\"name\"(x INTEGER, y TEXT)");
    cmd.ParamByIndex(0).setAsLong() = 3;
    cmd.ParamByIndex(1).setAsString() = "three";
    cmd.EndRow();
    cmd.Execute(1);
    EXPECT_EQ(queryRows("SELECT x, y FROM \"odd \"\"name\""), std::vector<std::string>{"3|three"});
}

}  // namespace
