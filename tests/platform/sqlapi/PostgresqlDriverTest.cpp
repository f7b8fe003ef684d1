// The PostgreSQL driver on the test server: placeholders, rows streamed while other statements
// run, batches by COPY, the server's errors, aborted transactions, liveness, passwords and the
// connection options.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/sqlapi.h"
#include "tests/support/DbFixture.h"
#include "tests/support/HangUpRelay.h"
#include "tests/support/WordSize.h"

namespace {

using fmdbtest::DbFixture;

// The packed SQLSTATE of the driver's native codes.
int sqlstate(const char* state) {
    int code = 0;
    for (int i = 0; i < 5; ++i)
        code |= ((state[i] - '0') & 0x3F) << (6 * i);
    return code;
}

class PostgresqlOnlyDriverTest : public DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        exec(
            "CREATE TABLE alarm(id BIGINT PRIMARY KEY, severity SMALLINT NOT NULL, "
            "fdn VARCHAR(64), text TEXT)");
        m_pConn = openConnection(SA_PostgreSQL_Client);
    }
    void TearDown() override {
        m_pConn.reset();
        DbFixture::TearDown();
    }
    SAConnection& conn() { return *m_pConn; }

    template <typename F>
    static SAException caught(F&& f) {
        try {
            f();
        } catch (const SAException& e) {
            return e;
        }
        ADD_FAILURE() << "no SAException";
        return SAException(SA_No_Error, 0, "");
    }

    std::unique_ptr<SAConnection> m_pConn;
};

TEST_F(PostgresqlOnlyDriverTest, PlaceholdersBecomeServerParametersAndQuotedTextStaysText) {
    SCOPED_TRACE(fmdbtest::wordSizeLabel());
    SACommand insert(
        &conn(),
        "INSERT INTO alarm VALUES(:id, :sev, ?, ':not_a_name' || '?' || :sev::smallint::text)");
    ASSERT_EQ(insert.ParamByIndex(0).Name(), SAString("id"));
    insert.Param("id").setAsLong() = fmdbtest::kWideLong;
    insert.Param("sev").setAsLong() = 3;
    insert.ParamByIndex(2).setAsString() = "NE=1,'quoted'";
    insert.Execute();
    EXPECT_EQ(insert.RowsAffected(), 1);
    insert.Param("id").setAsLong() = 2;
    insert.ParamByIndex(2).setAsNull();
    insert.Execute();

    EXPECT_EQ(
        queryRows("SELECT id, severity, fdn, text FROM alarm ORDER BY id"),
        (std::vector<std::string>{"2|3|NULL|:not_a_name?3", std::to_string(fmdbtest::kWideLong) +
                                                                "|3|NE=1,'quoted'|:not_a_name?3"}));
    SACommand select(&conn(), "SELECT id, fdn FROM alarm WHERE id = :id");
    select.Param("id").setAsLong() = fmdbtest::kWideLong;
    select.Execute();
    ASSERT_TRUE(select.FetchNext());
    EXPECT_EQ(select.Field(1).asLong(), fmdbtest::kWideLong);
    EXPECT_STREQ(select.Field("FDN").asString(), "NE=1,'quoted'");
    EXPECT_FALSE(select.FetchNext());
}

// Whole numbers read back as the server wrote them, whatever the text: the digits alone take a
// short way, anything else (a sign or blanks strtoll allows, a fraction, a boolean, 19 digits) the
// general one.
TEST_F(PostgresqlOnlyDriverTest, WholeNumbersReadBackAsTheServerWroteThem) {
    SCOPED_TRACE(fmdbtest::wordSizeLabel());
    struct Case {
        const char* m_pSql;
        long long m_llValue;
        bool m_bNeedsWideLong;
    };
    const Case cases[] = {
        {"0", 0, false},
        {"-0", 0, false},
        {"7", 7, false},
        {"-2147483648", -2147483648LL, false},
        {"2147483647", 2147483647LL, false},
        {"'0012'::text", 12, false},
        {"' 12'::text", 12, false},
        {"'+5'::text", 5, false},
        {"12.7::numeric", 12, false},
        {"true", 1, false},
        {"999999999999999999::int8", 999999999999999999LL, true},
        {"-999999999999999999::int8", -999999999999999999LL, true},
        {"9223372036854775807::int8", 9223372036854775807LL, true},
        {"(-9223372036854775807 - 1)::int8", -9223372036854775807LL - 1, true},
    };
    for (const Case& c : cases) {
        if (c.m_bNeedsWideLong && !fmdbtest::kLongHas64Bits)
            continue;
        SCOPED_TRACE(c.m_pSql);
        SACommand select(&conn(), (std::string("SELECT ") + c.m_pSql).c_str());
        select.Execute();
        ASSERT_TRUE(select.FetchNext());
        EXPECT_EQ(static_cast<long long>(select.Field(1).asLong()), c.m_llValue);
    }
}

// A table made anew with other column types, by another session, after the connection prepared
// an insert into it: the server had fixed the parameters' types from the old table, so values of
// the new columns failed against them ("invalid input syntax for type integer") for as long as
// the connection kept the statement. A value the new table refuses still fails, with the
// server's error.
TEST_F(PostgresqlOnlyDriverTest, AnInsertPreparedBeforeItsTableWasMadeAnewTakesTheNewTypes) {
    exec("CREATE TABLE remade(id INTEGER, d INTEGER)");
    SACommand insert(&conn(), "INSERT INTO remade VALUES(:1, :2)");
    insert.ParamByIndex(0).setAsLong() = 1;
    insert.ParamByIndex(1).setAsLong() = 2;
    insert.Execute();  // prepared, and kept by the connection
    exec("DROP TABLE remade; CREATE TABLE remade(id BIGINT, d DOUBLE PRECISION)");

    insert.ParamByIndex(0).setAsLong() = fmdbtest::kWideLong;
    insert.ParamByIndex(1).setAsDouble() = 0.5;
    insert.Execute();
    EXPECT_EQ(insert.RowsAffected(), 1);
    EXPECT_EQ(queryRows("SELECT id, d FROM remade"),
              std::vector<std::string>{std::to_string(fmdbtest::kWideLong) + "|0.5"});

    exec("DROP TABLE remade; CREATE TABLE remade(id SMALLINT, d DOUBLE PRECISION)");
    insert.ParamByIndex(0).setAsLong() = 70000;
    const SAException e = caught([&] { insert.Execute(); });
    EXPECT_EQ(e.ErrNativeCode(), sqlstate("22003")) << e.ErrText().str();
    EXPECT_EQ(queryInt("SELECT count(*) FROM remade"), 0);

    // Made anew with one column: the text no longer prepares, and the command's statement is
    // gone from the server; made anew with two, the same command runs again.
    exec("DROP TABLE remade; CREATE TABLE remade(id DOUBLE PRECISION)");
    insert.ParamByIndex(0).setAsDouble() = 1.5;
    EXPECT_THROW(insert.Execute(), SAException);
    exec("DROP TABLE remade; CREATE TABLE remade(id BIGINT, d DOUBLE PRECISION)");
    insert.ParamByIndex(0).setAsLong() = 3;
    insert.ParamByIndex(1).setAsDouble() = 0.25;
    insert.Execute();
    EXPECT_EQ(queryRows("SELECT id, d FROM remade"), std::vector<std::string>{"3|0.25"});
}

TEST_F(PostgresqlOnlyDriverTest, RowsKeepStreamingWhileOtherStatementsRunOnTheConnection) {
    exec("INSERT INTO alarm SELECT g, g % 5, 'NE=' || g, NULL FROM generate_series(1, 2000) g");
    SACommand reader(&conn(), "SELECT id FROM alarm WHERE id <= 2000 ORDER BY id");
    SACommand writer(&conn(), "INSERT INTO alarm VALUES(:id, 1, NULL, NULL)");
    reader.Execute();
    long long expected = 1;
    long long sum = 0;
    while (reader.FetchNext()) {
        ASSERT_EQ(reader.Field(1).asLong(), expected++);
        sum += reader.Field(1).asLong();
        if (expected % 500 == 0) {  // another statement while the rows are on their way
            writer.Param("id").setAsLong() = 100000 + expected;
            writer.Execute();
        }
    }
    EXPECT_EQ(expected, 2001);
    EXPECT_EQ(sum, 2000LL * 2001 / 2);
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm WHERE id > 100000"), 4);
}

TEST_F(PostgresqlOnlyDriverTest, BatchIsOneUnitAndKeepsTheEarlierWorkOfATransaction) {
    auto batch = [&](long long first, int count, const char* severity = nullptr) {
        SACommand cmd(&conn(), SAString());
        cmd.SetExecBatch(true);
        cmd.SetTable("alarm");
        for (long long id = first; id < first + count; ++id) {
            cmd.ParamByIndex(0).setAsLong() = id;
            if (severity != nullptr)
                cmd.ParamByIndex(1).setAsString() = severity;
            else
                cmd.ParamByIndex(1).setAsLong() = static_cast<long>(id % 5);
            cmd.ParamByIndex(2).setAsString() = "NE=" + std::to_string(id) + "\t\\x";
            cmd.ParamByIndex(3).setAsNull();
            cmd.EndRow();
        }
        cmd.Execute(count);
    };
    batch(1, 1000);
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 1000);
    EXPECT_EQ(queryText("SELECT fdn FROM alarm WHERE id = 7"), "NE=7\t\\x");
    EXPECT_TRUE(queryIsNull("SELECT text FROM alarm WHERE id = 7"));

    // A repeated key in the middle: nothing of that batch stays.
    SAException repeated = caught([&] { batch(990, 20); });
    EXPECT_EQ(repeated.ErrNativeCode(), sqlstate("23505"));
    EXPECT_EQ(std::string(repeated.ErrText()).find("990"), std::string::npos)
        << repeated.ErrText().GetMultiByteChars();
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 1000);

    // Inside a transaction: the failed batch rolls back to its savepoint only.
    conn().BeginTrans();
    SACommand(&conn(), "DELETE FROM alarm WHERE id > 10").Execute();
    SAException bad = caught([&] { batch(5000, 3, "high"); });
    EXPECT_EQ(bad.ErrNativeCode(), sqlstate("22P02"));
    EXPECT_EQ(std::string(bad.ErrText()).find("high"), std::string::npos);
    batch(20, 2, "4");  // the transaction goes on
    conn().Commit();
    EXPECT_EQ(queryRows("SELECT id, severity FROM alarm WHERE id > 8 ORDER BY id"),
              (std::vector<std::string>{"9|4", "10|0", "20|4", "21|4"}));
}

// A batch in autocommit into a table the connection has described is one simple query, the
// column check and the COPY, which the server runs as one implicit transaction: a refused last row
// and a session the server ends in the middle of the COPY both leave nothing of the batch. So for
// a batch of rows closed by EndRow (up to a chunk: handed over whole at Execute) and for one taken
// straight from the caller's columns (ExecuteRows: any size in one piece).
TEST_F(PostgresqlOnlyDriverTest, AnAutocommitBatchInOneExchangeStaysWholeOrLeavesNothing) {
    for (const bool fromColumns : {false, true}) {
        SCOPED_TRACE(fromColumns ? "ExecuteRows" : "EndRow");
        exec("DROP TRIGGER IF EXISTS end_session ON alarm; DELETE FROM alarm");
        m_pConn = openConnection(SA_PostgreSQL_Client);
        const int scale = fromColumns ? 3 : 1;  // 2700 rows from columns: more than a chunk
        auto batch = [&](int first, int count, int lastKey) {
            SACommand cmd(&conn(), SAString());
            cmd.SetExecBatch(true);
            cmd.SetTable("alarm");
            std::vector<int> ids, severities;
            std::vector<std::string> fdns, texts;
            for (int id = first; id < first + count; ++id) {
                ids.push_back(id == first + count - 1 ? lastKey : id);
                severities.push_back(1);
                fdns.push_back("NE=" + std::to_string(id));
                texts.emplace_back();
            }
            if (fromColumns) {
                sqlapi::driver::ColumnSource sources[4];
                sources[0].m_bNumbers = sources[1].m_bNumbers = true;
                sources[0].m_pNumbers = ids.data();
                sources[1].m_pNumbers = severities.data();
                sources[2].m_pTexts = fdns.data();
                sources[3].m_pTexts = texts.data();
                sources[3].m_bEmptyIsNull = true;
                cmd.ExecuteRows(sources, 4, count);
                return;
            }
            for (int r = 0; r < count; ++r) {
                cmd.ParamByIndex(0).setAsLong() = ids[r];
                cmd.ParamByIndex(1).setAsLong() = severities[r];
                cmd.ParamByIndex(2).setAsString() = fdns[r];
                cmd.ParamByIndex(3).setAsNull();
                cmd.EndRow();
            }
            cmd.Execute(count);
        };
        batch(1, 10, 10);  // the table is described
        batch(11, 10, 20);
        EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 20);
        EXPECT_TRUE(queryIsNull("SELECT text FROM alarm WHERE id = 15"));
        EXPECT_FALSE(conn().isInTransaction());

        const SAException repeated = caught([&] { batch(101, 900 * scale, 5); });
        EXPECT_EQ(repeated.ErrNativeCode(), sqlstate("23505"));
        EXPECT_FALSE(conn().isInTransaction());
        EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 20);
        batch(101, 10, 110);  // the connection goes on
        EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 30);

        // The server ends the session at the batch's last row, its earlier rows already copied.
        const int last = 10000 + 900 * scale - 1;
        exec(
            "CREATE OR REPLACE FUNCTION end_session() RETURNS trigger LANGUAGE plpgsql AS $$ "
            "BEGIN IF NEW.id = " +
            std::to_string(last) +
            " THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF; "
            "RETURN NEW; END $$; CREATE TRIGGER end_session BEFORE INSERT ON alarm "
            "FOR EACH ROW EXECUTE FUNCTION end_session()");
        EXPECT_THROW(batch(10000, 900 * scale, last), SAException);
        EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 30);
    }
}

// A batch value in each column type the COPY writes in binary, by the kind it was bound as: it
// arrives as the number or text bound, at the edges of the integer types too, and one the column
// cannot take fails as the server fails it, with nothing stored.
TEST_F(PostgresqlOnlyDriverTest, BatchValuesReachEachColumnTypeOrFailAsTheServerWould) {
    exec(
        "CREATE TABLE typed(s SMALLINT, i INTEGER, b BIGINT, v VARCHAR(8), y BYTEA, "
        "r DOUBLE PRECISION, f BOOLEAN)");
    enum class Kind { Long, Text, Real, Null };
    struct ValueCase {
        int m_iColumn;  // the value goes there; the columns before it get NULL
        Kind m_eKind;
        long long m_llLong;
        std::string m_strText;
        double m_dReal;
        const char* m_pStored;  // the column as text; null: NULL; "": refused with m_pState
        const char* m_pState;
    };
    const char* const columns[] = {"s", "i", "b", "v", "y", "r", "f"};
    const ValueCase cases[] = {
        {0, Kind::Long, 32767, "", 0, "32767", nullptr},
        {0, Kind::Long, -32768, "", 0, "-32768", nullptr},
        {0, Kind::Long, 32768, "", 0, "", "22003"},
        {0, Kind::Text, 0, "12", 0, "12", nullptr},
        {0, Kind::Text, 0, "x", 0, "", "22P02"},
        {0, Kind::Real, 0, "", 3.0, "3", nullptr},
        {1, Kind::Long, 2147483647LL, "", 0, "2147483647", nullptr},
        {1, Kind::Long, -2147483648LL, "", 0, "-2147483648", nullptr},
        {1, Kind::Long, 2147483648LL, "", 0, "", "22003"},
        {1, Kind::Null, 0, "", 0, nullptr, nullptr},
        {2, Kind::Long, 5000000000LL, "", 0, "5000000000", nullptr},
        {2, Kind::Long, -1, "", 0, "-1", nullptr},
        {3, Kind::Text, 0, "abc", 0, "abc", nullptr},
        {3, Kind::Long, 42, "", 0, "42", nullptr},
        {3, Kind::Text, 0, "abcdefghij", 0, "", "22001"},
        {3, Kind::Text, 0, "", 0, "", nullptr},
        {4, Kind::Text, 0, std::string("a\0b", 3), 0, "\\x610062", nullptr},
        {5, Kind::Real, 0, "", 0.5, "0.5", nullptr},
        {5, Kind::Long, 7, "", 0, "7", nullptr},
        {6, Kind::Long, 1, "", 0, "true", nullptr},
    };
    for (const ValueCase& c : cases) {
        const char* column = columns[c.m_iColumn];
        SCOPED_TRACE(std::string(column) + " " + std::to_string(c.m_llLong) + " " + c.m_strText);
        if (c.m_eKind == Kind::Long &&
            static_cast<long long>(static_cast<long>(c.m_llLong)) != c.m_llLong)
            continue;  // beyond a long of 32 bits
        exec("DELETE FROM typed");
        SACommand cmd(&conn(), SAString());
        cmd.SetExecBatch(true);
        cmd.SetTable("typed");
        for (int j = 0; j < c.m_iColumn; ++j)
            cmd.ParamByIndex(j).setAsNull();
        SAParam& value = cmd.ParamByIndex(c.m_iColumn);
        switch (c.m_eKind) {
            case Kind::Long:
                value.setAsLong() = static_cast<long>(c.m_llLong);
                break;
            case Kind::Text:
                value.setAsStringRef(c.m_strText.data(), c.m_strText.size());
                break;
            case Kind::Real:
                value.setAsDouble() = c.m_dReal;
                break;
            case Kind::Null:
                value.setAsNull();
                break;
        }
        cmd.EndRow();
        const std::string select = std::string("SELECT ") + column + "::text FROM typed";
        if (c.m_pState != nullptr) {
            EXPECT_EQ(caught([&] { cmd.Execute(1); }).ErrNativeCode(), sqlstate(c.m_pState));
            EXPECT_EQ(queryInt("SELECT count(*) FROM typed"), 0);
            continue;
        }
        cmd.Execute(1);
        if (c.m_pStored == nullptr)
            EXPECT_TRUE(queryIsNull(select));
        else
            EXPECT_EQ(queryText(select), c.m_pStored);
    }
}

// A batch streams its chunks through COPY; a statement run on the connection between two chunks
// ends the COPY and joins the batch's transaction; the server's refusal of a row comes at the
// latest with Execute, and nothing of the batch stays.
TEST_F(PostgresqlOnlyDriverTest, StreamedBatchTakesStatementsBetweenChunksAndStaysWhole) {
    auto run = [&](long long first, int count, long long repeatedKey) {
        SACommand cmd(&conn(), SAString());
        cmd.SetExecBatch(true);
        cmd.SetTable("alarm");
        for (long long id = first; id < first + count; ++id) {
            cmd.ParamByIndex(0).setAsLong() =
                id == first + count - 1 && repeatedKey != 0 ? repeatedKey : id;
            cmd.ParamByIndex(1).setAsLong() = 1;
            cmd.ParamByIndex(2).setAsString() = "NE=" + std::to_string(id);
            cmd.ParamByIndex(3).setAsNull();
            cmd.EndRow();
            if (id == first + 1500) {  // after the first chunk went out
                SACommand probe(&conn(), "SELECT count(*) FROM alarm");
                probe.Execute();
                ASSERT_TRUE(probe.FetchNext());
                EXPECT_EQ(probe.Field(1).asLong(), (first == 1 ? 0 : 5000) + 1024);
            }
        }
        cmd.Execute(count);
    };
    run(1, 5000, 0);
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 5000);
    EXPECT_FALSE(conn().isInTransaction());

    SAException repeated = caught([&] { run(10001, 3000, 10005); });
    EXPECT_EQ(repeated.ErrNativeCode(), sqlstate("23505"));
    EXPECT_FALSE(conn().isInTransaction());
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 5000);
}

// A batch left open when its connection closes is safe: its calls throw, and nothing stays.
TEST_F(PostgresqlOnlyDriverTest, ABatchOutlivingItsConnectionFailsCleanly) {
    auto other = openConnection(SA_PostgreSQL_Client);
    auto cmd = std::make_unique<SACommand>(other.get(), SAString());
    cmd->SetExecBatch(true);
    cmd->SetTable("alarm");
    for (int id = 1; id <= 1500; ++id) {  // the first chunk is out
        cmd->ParamByIndex(0).setAsLong() = id;
        cmd->ParamByIndex(1).setAsLong() = 1;
        cmd->ParamByIndex(2).setAsNull();
        cmd->ParamByIndex(3).setAsNull();
        cmd->EndRow();
    }
    other->Disconnect();
    EXPECT_THROW(cmd->Execute(1500), SAException);
    cmd.reset();
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 0);
}

TEST_F(PostgresqlOnlyDriverTest, ServerErrorsCarryTheSqlstateMessageAndPositionInTheCallersText) {
    SAException missing =
        caught([&] { SACommand(&conn(), "SELECT :a, nosuch FROM alarm").Execute(); });
    EXPECT_EQ(missing.ErrClass(), SA_DBMS_API_Error);
    EXPECT_EQ(missing.ErrNativeCode(), sqlstate("42703"));
    EXPECT_EQ(std::string(missing.ErrText()), "42703: column \"nosuch\" does not exist");
    EXPECT_EQ(missing.ErrPos(), 11);  // where "nosuch" starts in the text as given

    SAException twoStatements =
        caught([&] { SACommand(&conn(), "DELETE FROM alarm; DELETE FROM alarm").Execute(); });
    EXPECT_EQ(twoStatements.ErrNativeCode(), sqlstate("42601"));
}

TEST_F(PostgresqlOnlyDriverTest, AnAbortedTransactionNeverCommitsQuietly) {
    conn().BeginTrans();
    SACommand(&conn(), "INSERT INTO alarm VALUES(1, 1, NULL, NULL)").Execute();
    EXPECT_THROW(SACommand(&conn(), "INSERT INTO alarm VALUES(1, 1, NULL, NULL)").Execute(),
                 SAException);
    EXPECT_TRUE(conn().isInTransaction());
    SAException commit = caught([&] { conn().Commit(); });
    EXPECT_EQ(commit.ErrNativeCode(), sqlstate("25P02"));
    // Aborted until rolled back: no statement, no commit, no new transaction.
    EXPECT_TRUE(conn().isInTransaction());
    EXPECT_EQ(caught([&] { SACommand(&conn(), "SELECT 1").Execute(); }).ErrNativeCode(),
              sqlstate("25P02"));
    EXPECT_EQ(caught([&] { conn().BeginTrans(); }).ErrNativeCode(), sqlstate("25P02"));
    conn().Rollback();
    EXPECT_FALSE(conn().isInTransaction());
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 0);
    conn().BeginTrans();
    EXPECT_EQ(caught([&] { conn().BeginTrans(); }).ErrNativeCode(), sqlstate("25001"));
    conn().Rollback();
}

// Commit reads first what is still on its way: the rest of a cursor, whose error in a later row
// aborts the transaction, so that nothing commits; the rows of a batch's COPY, whose refused row
// ends the batch there, its rows undone, while the caller's own work commits.
TEST_F(PostgresqlOnlyDriverTest, ACommitReadsWhatIsStillOnItsWayFirst) {
    conn().BeginTrans();
    SACommand(&conn(), "INSERT INTO alarm VALUES(1, 1, NULL, NULL)").Execute();
    SACommand reader(&conn(), "SELECT 10 / (3 - g) FROM generate_series(1, 5) g");
    reader.Execute();
    ASSERT_TRUE(reader.FetchNext());  // row 3 divides by zero
    EXPECT_EQ(caught([&] { conn().Commit(); }).ErrNativeCode(), sqlstate("25P02"));
    EXPECT_TRUE(conn().isInTransaction());
    EXPECT_EQ(caught([&] {
                  while (reader.FetchNext()) {
                  }
              }).ErrNativeCode(),
              sqlstate("22012"));
    conn().Rollback();
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 0);

    conn().BeginTrans();
    SACommand(&conn(), "INSERT INTO alarm VALUES(1, 1, NULL, NULL)").Execute();
    SACommand batch(&conn(), SAString());
    batch.SetExecBatch(true);
    batch.SetTable("alarm");
    for (long id = 1; id <= 1024; ++id) {  // the chunk is out; its first row repeats a key
        batch.ParamByIndex(0).setAsLong() = id;
        batch.ParamByIndex(1).setAsLong() = 1;
        batch.EndRow();
    }
    conn().Commit();
    EXPECT_FALSE(conn().isInTransaction());
    EXPECT_EQ(queryRows("SELECT id FROM alarm"), std::vector<std::string>{"1"});
    EXPECT_EQ(caught([&] { batch.Execute(1024); }).ErrClass(), SA_Library_Error);
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 1);
}

// Outside a transaction the rest of a plain query that the caller drops (Close, a new Execute or
// text, the command's end) is not read: the server is asked to stop. A sequence counts the rows
// the server made. Inside a transaction, and for a statement that changes rows, the rest is read
// to the end instead, since a stopped statement would abort the transaction or undo its rows.
TEST_F(PostgresqlOnlyDriverTest, ADroppedQueryIsStoppedWhereStoppingUndoesNothing) {
    exec("CREATE SEQUENCE made");
    const char* query = "SELECT nextval('made') FROM generate_series(1, 5000000)";
    struct DropCase {
        const char* m_pName;
        void (*m_pDrop)(std::unique_ptr<SACommand>& cmd);
    };
    const DropCase drops[] = {
        {"Close", [](std::unique_ptr<SACommand>& cmd) { cmd->Close(); }},
        {"a new text", [](std::unique_ptr<SACommand>& cmd) { cmd->setCommandText("SELECT 1"); }},
        {"the command's end", [](std::unique_ptr<SACommand>& cmd) { cmd.reset(); }},
        {"a new Execute",
         [](std::unique_ptr<SACommand>& cmd) {
             cmd->Execute();  // the same query again, dropped in turn below
             ASSERT_TRUE(cmd->FetchNext());
             cmd->Close();
         }},
    };
    for (const DropCase& d : drops) {
        SCOPED_TRACE(d.m_pName);
        exec("ALTER SEQUENCE made RESTART");
        auto cmd = std::make_unique<SACommand>(&conn(), query);
        cmd->Execute();
        ASSERT_TRUE(cmd->FetchNext());
        d.m_pDrop(cmd);
        EXPECT_LT(queryInt("SELECT last_value FROM made"), 5000000);
        SACommand next(&conn(), "SELECT count(*) FROM alarm");  // the connection is free
        next.Execute();
        ASSERT_TRUE(next.FetchNext());
    }

    // Inside a transaction: read to the end, the transaction goes on and commits.
    exec("ALTER SEQUENCE made RESTART");
    conn().BeginTrans();
    SACommand(&conn(), "INSERT INTO alarm VALUES(1, 1, NULL, NULL)").Execute();
    {
        SACommand reader(&conn(), "SELECT nextval('made') FROM generate_series(1, 1000000)");
        reader.Execute();
        ASSERT_TRUE(reader.FetchNext());
    }
    conn().Commit();
    EXPECT_EQ(queryInt("SELECT last_value FROM made"), 1000000);
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 1);

    // A statement that changes rows keeps its changes.
    {
        SACommand inserter(&conn(),
                           "INSERT INTO alarm SELECT g, 1, NULL, NULL FROM generate_series(2, "
                           "1000000) g RETURNING id");
        inserter.Execute();
        ASSERT_TRUE(inserter.FetchNext());
    }
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 1000000);
}

// Outside a transaction the server reports a statement before it commits it, at the end of the
// exchange. A commit that then fails must fail the statement: here a deferred trigger decides at
// commit, refusing the row or ending the session (as a crash does while the commit waits for a
// standby). Before, the statement was reported done and its row was not stored.
TEST_F(PostgresqlOnlyDriverTest, AStatementWhoseCommitFailsAfterItsResultFails) {
    exec(
        "CREATE FUNCTION at_commit() RETURNS trigger LANGUAGE plpgsql AS $fmdb$BEGIN "
        "IF NEW.severity = 8 THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF; "
        "IF NEW.severity = 9 THEN RAISE EXCEPTION 'refused at commit'; END IF; "
        "RETURN NULL; END$fmdb$;"
        "CREATE CONSTRAINT TRIGGER at_commit AFTER INSERT ON alarm DEFERRABLE INITIALLY DEFERRED "
        "FOR EACH ROW EXECUTE FUNCTION at_commit()");
    struct Case {
        int m_iSeverity;
        bool m_bSessionEnds;
    };
    for (const Case& c : {Case{9, false}, Case{8, true}}) {
        SCOPED_TRACE(c.m_iSeverity);
        std::unique_ptr<SAConnection> connection = openConnection(SA_PostgreSQL_Client);
        SACommand insert(connection.get(), "INSERT INTO alarm VALUES(:id, :sev, NULL, NULL)");
        insert.Param("id").setAsLong() = c.m_iSeverity;
        insert.Param("sev").setAsLong() = c.m_iSeverity;
        const SAException error = caught([&] { insert.Execute(); });
        if (!c.m_bSessionEnds) {
            EXPECT_EQ(error.ErrNativeCode(), sqlstate("P0001"));
        }
        EXPECT_FALSE(connection->isInTransaction());
        EXPECT_EQ(connection->isAlive(), !c.m_bSessionEnds);
        EXPECT_EQ(
            queryInt("SELECT count(*) FROM alarm WHERE id = " + std::to_string(c.m_iSeverity)), 0);
    }
    // A row the trigger lets through is stored and reported, on the same statement path.
    SACommand insert(&conn(), "INSERT INTO alarm VALUES(1, 1, NULL, NULL)");
    insert.Execute();
    EXPECT_EQ(insert.RowsAffected(), 1);
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 1);
}

// A transaction whose session ended is never committed quietly, also once a statement has seen
// the link go (the driver then reads the transaction's state as unknown).
TEST_F(PostgresqlOnlyDriverTest, ACommitOnALostSessionFails) {
    conn().BeginTrans();
    SACommand(&conn(), "INSERT INTO alarm VALUES(1, 1, NULL, NULL)").Execute();
    exec(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
        "current_database() AND application_name LIKE 'fmdb/%'");
    bool failed = false;
    for (int i = 0; i < 200 && !failed; ++i) {
        try {
            SACommand(&conn(), "SELECT 1").Execute();
            ::usleep(10000);
        } catch (const SAException&) {
            failed = true;
        }
    }
    ASSERT_TRUE(failed);
    EXPECT_THROW(conn().Commit(), SAException);
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 0);
}

TEST_F(PostgresqlOnlyDriverTest, AConnectionWhoseBackendWasEndedIsFoundDead) {
    ASSERT_TRUE(conn().isAlive());
    exec(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
        "current_database() AND application_name LIKE 'fmdb/%'");
    // The server says goodbye before it closes the link; reading it takes a moment.
    bool alive = true;
    for (int i = 0; i < 200 && alive; ++i) {
        alive = conn().isAlive();
        if (alive)
            ::usleep(10000);
    }
    EXPECT_FALSE(alive);
    EXPECT_THROW(SACommand(&conn(), "SELECT 1").Execute(), SAException);
}

// The server says it ends a session (FATAL) a moment before it closes the link, and a call that
// reads input (a check, a cursor dropped) may read that word before the hang-up has arrived. The
// connection is dead from then on: before, the next check found nothing more on the link and
// passed it, so the pool lent it out and the borrower's first statement failed. The relay holds
// the hang-up back.
TEST_F(PostgresqlOnlyDriverTest, ASessionWhoseEndWasAnnouncedIsDeadBeforeItsHangUp) {
    exec("INSERT INTO alarm VALUES(1, 1, NULL, NULL)");
    const char* host = std::getenv("PGHOST");  // the test server's, as TestEngine.h says
    const char* port = std::getenv("PGPORT");
    ASSERT_NE(port, nullptr);
    fmdbtest::HangUpRelay relay(host != nullptr ? host : "127.0.0.1", port);
    struct Case {
        const char* m_pName;
        bool m_bCursorOpen;  // a cursor is open when the session ends and dropped after
    };
    for (const Case& c : {Case{"checked twice", false}, Case{"a cursor dropped", true}}) {
        SCOPED_TRACE(c.m_pName);
        SAConnection relayed(SA_PostgreSQL_Client);
        relayed.setOption("serverName", "127.0.0.1");
        relayed.setOption("serverPort", std::to_string(relay.port()).c_str());
        relayed.Connect(dbPath().c_str(), config().m_strUser.c_str(),
                        config().m_strPassword.c_str(), SA_PostgreSQL_Client);
        SACommand pid(&relayed, "SELECT pg_backend_pid()");
        pid.Execute();
        ASSERT_TRUE(pid.FetchNext());
        const long backend = pid.Field(1).asLong();
        ASSERT_FALSE(pid.FetchNext());  // no rows left to stream
        auto cursor = std::make_unique<SACommand>(&relayed, "SELECT id FROM alarm");
        if (c.m_bCursorOpen) {
            cursor->Execute();
            ASSERT_TRUE(cursor->FetchNext());
        }
        exec("SELECT pg_terminate_backend(" + std::to_string(backend) + ")");
        ASSERT_TRUE(relay.waitForServerHangUp());
        if (c.m_bCursorOpen)
            cursor.reset();  // reads the server's word with what is left of the rows
        else
            EXPECT_FALSE(relayed.isAlive());
        EXPECT_FALSE(relayed.isAlive());
    }
}

// What a server restart does to a pool: every session ends. The pool finds its connections dead
// on check-out and opens new ones, so the next call succeeds at its first attempt.
TEST_F(PostgresqlOnlyDriverTest, PooledConnectionsWhoseSessionsEndedAreReplacedOnCheckOut) {
    using Orvofmdb::CFMDBTools;
    ASSERT_EQ(CFMDBTools::ExecuteSQL("INSERT INTO alarm VALUES(1, 1, NULL, NULL)", 1, false),
              33000);
    exec(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
        "current_database() AND application_name LIKE 'fmdb/%'");
    for (int i = 0;
         i < 500 && queryInt("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                             "current_database() AND application_name LIKE 'fmdb/%'") > 0;
         ++i)
        ::usleep(10000);
    EXPECT_EQ(CFMDBTools::ExecuteSQL("INSERT INTO alarm VALUES(2, 1, NULL, NULL)", 1, false),
              33000);
    EXPECT_EQ(queryInt("SELECT count(*) FROM alarm"), 2);
    Orvofmdb::CDBMaintain::destroy();
}

TEST_F(PostgresqlOnlyDriverTest, PasswordReachesTheServerAndNoErrorText) {
    SAConnection right(SA_PostgreSQL_Client);
    right.Connect(dbPath().c_str(), "fmdb_pwcheck", "pwcheck-7Hd2", SA_PostgreSQL_Client);
    EXPECT_TRUE(right.isAlive());

    SAConnection wrong(SA_PostgreSQL_Client);
    SAException refused = caught([&] {
        wrong.Connect(dbPath().c_str(), "fmdb_pwcheck", "wrong-Secret-9", SA_PostgreSQL_Client);
    });
    EXPECT_EQ(refused.ErrClass(), SA_DBMS_API_Error);
    EXPECT_EQ(std::string(refused.ErrText()).find("wrong-Secret-9"), std::string::npos);
    EXPECT_FALSE(wrong.isConnected());
}

TEST_F(PostgresqlOnlyDriverTest, ConnectionOptionsReachTheSession) {
    SAConnection timed(SA_PostgreSQL_Client);
    timed.setOption("statementTimeoutMs", "100");
    timed.Connect(dbPath().c_str(), "fm", "", SA_PostgreSQL_Client);
    SAException cancelled = caught([&] { SACommand(&timed, "SELECT pg_sleep(5)").Execute(); });
    EXPECT_EQ(cancelled.ErrNativeCode(), sqlstate("57014"));

    // TCP keepalives reach the server's end too (it ends a session whose peer is lost, freeing
    // its locks): seconds of silence, probes a third of it apart, and the user time-out.
    struct KeepaliveCase {
        const char* m_pszOption;  // nullptr: not set
        const char* m_pszExpected;
    };
    for (const KeepaliveCase& c :
         {KeepaliveCase{nullptr, "30|10|3|60000"}, KeepaliveCase{"4500", "5|1|3|9000"}}) {
        SAConnection kept(SA_PostgreSQL_Client);
        if (c.m_pszOption != nullptr)
            kept.setOption("keepaliveMs", c.m_pszOption);
        kept.Connect(dbPath().c_str(), "fm", "", SA_PostgreSQL_Client);
        SACommand show(&kept,
                       "select string_agg(setting, '|' order by array_position(array["
                       "'tcp_keepalives_idle', 'tcp_keepalives_interval', 'tcp_keepalives_count', "
                       "'tcp_user_timeout'], name)) from pg_settings where name in "
                       "('tcp_keepalives_idle', 'tcp_keepalives_interval', "
                       "'tcp_keepalives_count', 'tcp_user_timeout')");
        show.Execute();
        ASSERT_TRUE(show.FetchNext());
        EXPECT_EQ(show.Field(1).asString().str(), c.m_pszExpected)
            << (c.m_pszOption != nullptr ? c.m_pszOption : "default");
    }

    // Refused before connecting, with a line naming the setting: a keepalive beyond what the
    // system takes would fail every connection in setsockopt, naming nothing.
    struct RefusedCase {
        std::vector<std::pair<const char*, const char*>> m_vecOptions;
        const char* m_pszNamed;  // the setting the error text names
    };
    const RefusedCase refusedCases[] = {
        {{{"connectTimeoutMs", "soon"}}, "connectTimeoutMs"},
        {{{"connectTimeoutMs", "-1"}}, "connectTimeoutMs"},
        {{{"keepaliveMs", "often"}}, "keepaliveMs"},
        {{{"keepaliveMs", "40000000"}}, "keepaliveMs"},
        {{{"pooler", "statement"}}, "pooler"},
        {{{"pooler", "transaction"}, {"statementTimeoutMs", "100"}}, "statementTimeoutMs"},
    };
    for (const RefusedCase& c : refusedCases) {
        SAConnection refused(SA_PostgreSQL_Client);
        for (const auto& [key, value] : c.m_vecOptions)
            refused.setOption(key, value);
        SAException e =
            caught([&] { refused.Connect(dbPath().c_str(), "fm", "", SA_PostgreSQL_Client); });
        EXPECT_EQ(e.ErrClass(), SA_Library_Error) << c.m_pszNamed;
        EXPECT_NE(std::string(e.ErrText()).find(c.m_pszNamed), std::string::npos) << e.ErrText();
    }
    // The longest keepalive the system takes is taken.
    SAConnection longest(SA_PostgreSQL_Client);
    longest.setOption("keepaliveMs", "32767000");
    longest.Connect(dbPath().c_str(), "fm", "", SA_PostgreSQL_Client);
    EXPECT_TRUE(longest.isConnected());

    // Host and port lists as an operator writes them, blanks after the commas.
    const std::string port = std::getenv("PGPORT") != nullptr ? std::getenv("PGPORT") : "5432";
    SAConnection listed(SA_PostgreSQL_Client);
    listed.setOption("serverName", "127.0.0.1, 127.0.0.1 ");
    listed.setOption("serverPort", SAString(" " + port + " ,\t" + port));
    listed.Connect(dbPath().c_str(), "fm", "", SA_PostgreSQL_Client);
    EXPECT_TRUE(listed.isConnected());
    SAConnection noName(SA_PostgreSQL_Client);
    EXPECT_EQ(caught([&] { noName.Connect("", "fm", "", SA_PostgreSQL_Client); }).ErrClass(),
              SA_Library_Error);
    // The service name is a database name, never a connection string.
    SAConnection notConninfo(SA_PostgreSQL_Client);
    EXPECT_THROW(notConninfo.Connect(("dbname=" + dbPath() + " host=/nowhere").c_str(), "fm", "",
                                     SA_PostgreSQL_Client),
                 SAException);
}

// The server entry's keepaliveMs reaches the pool's connections (and so the lock sessions, which
// open with the pool's options).
TEST_F(PostgresqlOnlyDriverTest, KeepaliveOfTheServerEntryReachesPooledConnections) {
    fmdbtest::DbConfig config = makeConfig();
    config.m_strExtra += "\n[dbserver:" + config.m_strDbName + "]\nkeepaliveMs = 6000\n";
    writeConfig(config);
    std::list<std::string> values;
    ASSERT_EQ(Orvofmdb::CFMDBTools::getFieldValueList(
                  "select setting from pg_settings where name = 'tcp_keepalives_idle'", "setting",
                  values),
              33000);
    EXPECT_EQ(values, std::list<std::string>{"6"});
    Orvofmdb::CDBMaintain::destroy();
}

// sysobjects is a query of the catalog put into the statement, never an object of the session
// (which a pooler would leave on a server session that another client gets).
TEST_F(PostgresqlOnlyDriverTest, CatalogQueriesAndDescriptionsFollowTheServer) {
    exec("CREATE VIEW v_alarm AS SELECT id FROM alarm; CREATE TABLE \"Mixed\"(a INTEGER)");
    struct CatalogCase {
        const char* m_pszSql;
        std::vector<std::string> m_vecRows;
    };
    const CatalogCase cases[] = {
        {"select name, type from sysobjects order by name", {"Mixed|U", "alarm|U", "v_alarm|V"}},
        {"SELECT name, type FROM SysObjects o WHERE o.type = :t ORDER BY 1", {"v_alarm|V"}},
        {"with recursive n(k) as (select 1) select name, k from sysobjects, n "
         "where name like 'a%'",
         {"alarm|1"}},
        {"with n as (select 'alarm'::text as k) select count(*), max(n.k) from sysobjects "
         "join n on n.k = sysobjects.name",
         {"1|alarm"}},
        // Quoted, inside a literal or a comment, or part of another name: left alone.
        {"select 'sysobjects', count(*) from alarm -- sysobjects", {"sysobjects|0"}},
        {"select count(*) from alarm where fdn = 'from sysobjects' /* sysobjects */", {"0"}},
    };
    for (const CatalogCase& c : cases) {
        SACommand objects(&conn(), c.m_pszSql);
        if (objects.ParamCount() > 0)
            objects.ParamByIndex(0).setAsString() = "V";
        objects.Execute();
        std::vector<std::string> seen;
        while (objects.FetchNext()) {
            std::string row;
            for (int k = 1; k <= objects.FieldCount(); ++k)
                row += (k > 1 ? "|" : "") + objects.Field(k).asString().str();
            seen.push_back(row);
        }
        EXPECT_EQ(seen, c.m_vecRows) << c.m_pszSql;
    }
    SACommand temporary(&conn(), "select count(*) from pg_class where relpersistence = 't'");
    temporary.Execute();
    ASSERT_TRUE(temporary.FetchNext());
    EXPECT_EQ(temporary.Field(1).asLong(), 0);
    // A server error still points into the caller's text.
    SAException bad = caught(
        [&] { SACommand(&conn(), "select name from sysobjects where nosuch = 1").Execute(); });
    EXPECT_EQ(bad.ErrPos(), 34) << bad.ErrText();  // where "nosuch" starts

    SACommand help(&conn(), "sp_help 'alarm'");
    help.Execute();
    while (help.FetchNext()) {
    }
    std::vector<std::string> columns;
    while (help.FetchNext())
        columns.push_back(help.Field("Column_name").asString().str() + "|" +
                          help.Field("Type").asString().str() + "|" +
                          help.Field("Nulls").asString().str());
    EXPECT_EQ(columns, (std::vector<std::string>{"id|BIGINT|0", "severity|SMALLINT|0",
                                                 "fdn|VARCHAR|1", "text|TEXT|1"}));
    SACommand version(&conn(), "select @@version");
    version.Execute();
    ASSERT_TRUE(version.FetchNext());
    EXPECT_EQ(std::string(version.Field(1).asString()).rfind("PostgreSQL 15.", 0), 0u);
}

}  // namespace
