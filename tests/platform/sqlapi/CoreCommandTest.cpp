// SACommand on the SQLite driver: parameters, results, NULL reads, row counts, the statement
// cache, result-set walking, large values and the errors of bad input.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fmdb/platform/sqlapi/sqlapi.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestDriver.h"
#include "tests/support/WordSize.h"

namespace {

using fmdbtest::DbFixture;
using fmdbtest::Match;
using sqlapi::driver::MemoryStatement;

// Runs SACommand against a fresh table t(id, name, qty) and checks what a caller sees: bound
// values, fetched fields, row counts and thrown errors. The usual path is to bind through
// ParamByIndex or Param, call Execute, step with FetchNext or FetchRows, then read through Field.
// Parameters are counted from 0 and fields from 1. Rows are seeded and checked through the
// inherited exec and query helpers, so a test need not rely on the command it is testing. Two
// tests replace the engine with a scripted driver to get several result sets from one text.
class CommandTest : public DbFixture {
protected:
    // The base fixture goes first because exec depends on it, and the table is in place before
    // m_pConn is opened. exec therefore works without m_pConn.
    void SetUp() override {
        DbFixture::SetUp();
        exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, qty BIGINT)");
        m_pConn = openConnection();
    }
    // The reverse of SetUp: the test's own connection is destroyed before the base fixture tears
    // down what it was opened on. Commands are locals of the test body, so they are already gone
    // by then.
    void TearDown() override {
        m_pConn.reset();
        DbFixture::TearDown();
    }

    SAConnection& conn() { return *m_pConn; }

    // Owned by the fixture and set for the whole test body. Commands hold the address that conn()
    // gives, so resetting this in the middle of a test would leave them pointing at a destroyed
    // connection.
    std::unique_ptr<SAConnection> m_pConn;
};

// Runs text on the command's connection and expects SAException of errClass.
template <typename F>
SAException expectThrows(F&& f, SAErrorClass_t errClass) {
    // Only SAException is caught; another exception type goes on to the test framework and fails
    // the test there. The class is checked with EXPECT rather than ASSERT, since a fatal assertion
    // cannot be used in a function that returns a value.
    try {
        f();
    } catch (const SAException& e) {
        EXPECT_EQ(e.ErrClass(), errClass) << e.ErrText().GetMultiByteChars();
        // The caller gets a copy, so it can go on to check the native code, the text and the
        // position after the handler has ended.
        return e;
    }
    // ADD_FAILURE records the failure but does not leave the function, so a neutral exception is
    // returned and the caller's further checks still have an object to read.
    ADD_FAILURE() << "no SAException thrown";
    return SAException(SA_No_Error, 0, "");
}

TEST_F(CommandTest, PositionalAndNamedParametersBindByPlaceholderSqliteOnly) {
    // Mixes both placeholder styles. Slots follow the order in the text: ? is 0, :name is 1 and
    // :qty is 2, so a named parameter can be reached by index as well, while the ? has an empty
    // name.
    SACommand insert(&conn(), "INSERT INTO t(id, name, qty) VALUES(?, :name, :qty)");
    EXPECT_EQ(insert.ParamCount(), 3);
    insert.ParamByIndex(0).setAsLong() = 1;
    insert.Param("name").setAsString() = "first";
    insert.Param("qty").setAsLong() = 7;
    insert.Execute();
    EXPECT_EQ(insert.ParamByIndex(1).Name(), SAString("name"));
    EXPECT_TRUE(insert.ParamByIndex(0).Name().IsEmpty());

    // A name used twice is one placeholder: ParamByIndex counts distinct placeholders.
    SACommand twice(&conn(), "SELECT :v + :v, :w");
    ASSERT_EQ(twice.ParamCount(), 2);
    // Index 0 is :v, which fills both of its places, so the sum is 20 + 20 = 40. Index 1 is :w,
    // not the second :v.
    twice.ParamByIndex(0).setAsLong() = 20;
    twice.ParamByIndex(1).setAsString() = "w";
    twice.Execute();
    ASSERT_TRUE(twice.FetchNext());
    EXPECT_EQ(twice.Field(1).asLong(), 40);
    EXPECT_STREQ(twice.Field(2).asString(), "w");

    EXPECT_EQ(queryRows("SELECT id, name, qty FROM t"), std::vector<std::string>{"1|first|7"});
}

TEST_F(CommandTest, FieldsByPositionAndCaseInsensitiveName) {
    exec("INSERT INTO t VALUES(1, 'a', 10), (2, 'b', 20)");
    // Quoted, so that the server keeps the alias's case as SQLite does.
    SACommand select(&conn(), "SELECT id, name AS \"Label\", qty FROM t ORDER BY id");
    select.Execute();
    ASSERT_TRUE(select.isResultSet());
    ASSERT_EQ(select.FieldCount(), 3);
    EXPECT_EQ(select.Field(2).Name(), SAString("Label"));
    std::vector<std::string> seen;
    while (select.FetchNext()) {
        // The lookup uses "LABEL" while the column reports "Label": names match without regard to
        // case, but Name() keeps the spelling of the alias. qty is read as text here although it
        // was stored as a number.
        seen.push_back(std::to_string(select.Field(1).asLong()) + "|" +
                       select.Field("LABEL").asString().str() + "|" +
                       select.Field("qty").asString().str());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1|a|10", "2|b|20"}));
}

TEST_F(CommandTest, NullReadsAsZeroAndEmptyText) {
    // Three kinds of parameter in one insert: :1 gets a value, :2 is set to NULL explicitly and :3
    // is left alone.
    SACommand insert(&conn(), "INSERT INTO t(id, name, qty) VALUES(:1, :2, :3)");
    insert.ParamByIndex(0).setAsLong() = 1;
    insert.ParamByIndex(1).setAsNull();
    // A parameter never set binds as NULL too.
    insert.Execute();
    EXPECT_TRUE(queryIsNull("SELECT name FROM t"));
    EXPECT_TRUE(queryIsNull("SELECT qty FROM t"));

    // The third column is an aggregate over nothing but NULLs, so it is NULL too. It covers a
    // computed value beside the two plain table columns.
    SACommand select(&conn(), "SELECT name, qty, (SELECT min(qty) FROM t) FROM t");
    select.Execute();
    ASSERT_TRUE(select.FetchNext());
    for (int i = 1; i <= 3; ++i) {
        SAField& f = select.Field(i);
        // isNull is what tells NULL from a real 0 or an empty text, because asLong and asString
        // give those same values for both.
        EXPECT_TRUE(f.isNull(0)) << i;
        EXPECT_EQ(f.asLong(), 0) << i;
        EXPECT_STREQ(f.asString(), "") << i;
    }
}

TEST_F(CommandTest, AsLongReadsTheTargetsFullWidthAndRefusesWiderNumbers) {
    // The outcome depends on the width of long in the build, so the trace adds that width to the
    // failure messages below.
    SCOPED_TRACE(fmdbtest::wordSizeLabel());
    // Bound with setAsLong and read back with asLong at the widest the target's long holds.
    const long edges[] = {fmdbtest::kWideLong, fmdbtest::kWideNegativeLong, LONG_MAX, LONG_MIN};
    SACommand insert(&conn(), "INSERT INTO t(id, qty) VALUES(?, ?)");
    // One command is executed four times with new bindings. The ids 1 to 4 follow the array order,
    // so the ORDER BY id below returns the edges in the order in which they are compared.
    for (long id = 1; id <= 4; ++id) {
        insert.ParamByIndex(0).setAsLong() = id;
        insert.ParamByIndex(1).setAsLong() = edges[id - 1];
        insert.Execute();
    }
    SACommand select(&conn(), "SELECT qty FROM t ORDER BY id");
    select.Execute();
    for (long edge : edges) {
        ASSERT_TRUE(select.FetchNext());
        EXPECT_EQ(select.Field(1).asLong(), edge);
    }

    // Whole numbers beyond 32 bits: read in full where long has 64 bits, refused where it has 32,
    // with a text that names the column but not the value.
    for (const char* wide : {"2147483648", "-2147483649", "5000000000", "-9223372036854775808"}) {
        SCOPED_TRACE(wide);
        // The leading 'x' puts the number in column 2, so the expected message proves that the
        // real position is reported and not a fixed 1. The first two literals lie just outside 32
        // bits: 2147483647 + 1 and -2147483648 - 1.
        SACommand read(&conn(), std::string("SELECT 'x', ") + wide);
        read.Execute();
        ASSERT_TRUE(read.FetchNext());
        if (fmdbtest::kLongHas64Bits) {
            EXPECT_EQ(std::to_string(read.Field(2).asLong()), wide);
            continue;
        }
        const SAException e = expectThrows([&] { read.Field(2).asLong(); }, SA_Library_Error);
        const std::string text = e.ErrText().GetMultiByteChars();
        EXPECT_EQ(text, "the whole number in column 2 does not fit in a long of 32 bits");
        // The refusal belongs to the conversion and not to the row: after asLong has thrown, the
        // same field of the same row still gives its digits through asString.
        EXPECT_STREQ(read.Field(2).asString(), wide) << "the value stays readable as text";
    }
}

TEST_F(CommandTest, RowsAffectedCountsOnlyRowChangesSqliteOnly) {
    exec("INSERT INTO t VALUES(1, 'a', 1), (2, 'b', 1), (3, 'c', 2)");
    // The cases run in order on one table, so each count depends on those before it. The insert
    // makes four rows, the update lifts the two rows with qty 1 to 2, and the REPLACE gives row 4
    // a qty of 3. All four rows then have qty >= 2, hence the 4 for the DELETE. Adding or moving a
    // case changes the later counts.
    struct Case {
        const char* m_pSql;
        long m_lRows;
    } cases[] = {
        {"INSERT INTO t VALUES(4, 'd', 2)", 1},
        {"UPDATE t SET qty = qty + 1 WHERE qty = 1", 2},
        {"  /* leading comment */ update t SET qty = 0 WHERE id = 99", 0},
        {"REPLACE INTO t VALUES(4, 'e', 3)", 1},
        {"DELETE FROM t WHERE qty >= 2", 4},
        {"SELECT * FROM t", -1},
        {"CREATE TABLE other(x INTEGER)", -1},
        {"DROP TABLE other", -1},
    };
    for (const Case& c : cases) {
        SACommand cmd(&conn(), c.m_pSql);
        // -1 means that there is no count, which differs from 0: the update for id 99 did run and
        // matched no row. SELECT and the DDL cases stay at -1 even after execution.
        EXPECT_EQ(cmd.RowsAffected(), -1) << "before execution: " << c.m_pSql;
        cmd.Execute();
        EXPECT_EQ(cmd.RowsAffected(), c.m_lRows) << c.m_pSql;
    }
}

TEST_F(CommandTest, SameTextAgainRebindsThroughTheCache) {
    const SAString text = "INSERT INTO t(id, name) VALUES(?, ?)";
    for (int i = 1; i <= 40; ++i) {  // more distinct uses than the cache holds is fine too
        SACommand cmd(&conn(), text);
        cmd.ParamByIndex(0).setAsLong() = i;
        cmd.ParamByIndex(1).setAsString() = "n" + std::to_string(i);
        cmd.Execute();
        // Each pass adds a text not used before, such as SELECT 1 and SELECT 2, between two uses
        // of the same INSERT text. The INSERT has to bind correctly whether or not its statement
        // is still cached.
        SACommand other(&conn(), SAString("SELECT ") + SAString(std::to_string(i)));
        other.Execute();
    }
    EXPECT_EQ(queryInt("SELECT count(*) FROM t"), 40);
    EXPECT_EQ(queryText("SELECT name FROM t WHERE id = 40"), "n40");

    // Execute again on one command re-runs with the current bindings.
    SACommand select(&conn(), "SELECT name FROM t WHERE id = ?");
    select.ParamByIndex(0).setAsLong() = 3;
    select.Execute();
    ASSERT_TRUE(select.FetchNext());
    EXPECT_STREQ(select.Field(1).asString(), "n3");
    // The first run is still on its row here, since its end was never fetched. Execute has to drop
    // that open cursor before the new value 5 can take effect.
    select.ParamByIndex(0).setAsLong() = 5;
    select.Execute();
    ASSERT_TRUE(select.FetchNext());
    EXPECT_STREQ(select.Field(1).asString(), "n5");
    EXPECT_FALSE(select.FetchNext());

    // Two commands with the same text open at once do not share a cursor.
    SACommand a(&conn(), "SELECT id FROM t WHERE id <= 2 ORDER BY id");
    SACommand b(&conn(), "SELECT id FROM t WHERE id <= 2 ORDER BY id");
    // The calls are interleaved on purpose. a stands on id 1 when b starts; with a shared cursor,
    // b.Execute would rewind a. Instead a moves on to id 2 while b stays on id 1.
    a.Execute();
    ASSERT_TRUE(a.FetchNext());
    b.Execute();
    ASSERT_TRUE(b.FetchNext());
    ASSERT_TRUE(a.FetchNext());
    EXPECT_EQ(a.Field(1).asLong(), 2);
    EXPECT_EQ(b.Field(1).asLong(), 1);
}

// A command that ran to its end takes new values for the next run: an insert in a loop, and
// a select read to its last row.
TEST_F(CommandTest, ExecuteAgainAfterTheStatementFinishedTakesNewValues) {
    SACommand insert(&conn(), "INSERT INTO t(id, name) VALUES(:id, :name)");
    for (int i = 1; i <= 3; ++i) {
        insert.Param("id").setAsLong() = i;
        insert.Param("name").setAsString() = "r" + std::to_string(i);
        insert.Execute();
        EXPECT_EQ(insert.RowsAffected(), 1);
    }
    EXPECT_EQ(queryInt("SELECT count(*) FROM t"), 3);

    SACommand select(&conn(), "SELECT name FROM t WHERE id = ?");
    for (int i = 1; i <= 3; ++i) {
        select.ParamByIndex(0).setAsLong() = i;
        select.Execute();
        ASSERT_TRUE(select.FetchNext());
        EXPECT_EQ(select.Field(1).asString().str(), "r" + std::to_string(i));
        // Fetching past the single row brings the statement to its end, so the next Execute starts
        // from a finished statement and not from an open cursor.
        EXPECT_FALSE(select.FetchNext());
    }
}

TEST_F(CommandTest, FetchNextPastTheEndKeepsReturningFalse) {
    exec("INSERT INTO t VALUES(1, 'a', 1)");
    SACommand select(&conn(), "SELECT id FROM t");
    select.Execute();
    EXPECT_TRUE(select.FetchNext());
    // Repeated calls must not restart the select: a step that ran the statement again would bring
    // the row with id 1 back.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(select.FetchNext());
    // A value read without a current row throws rather than read a stale row.
    expectThrows([&] { select.Field(1).asLong(); }, SA_Library_Error);

    // A statement without a result set fetches nothing.
    SACommand update(&conn(), "UPDATE t SET qty = 2");
    update.Execute();
    EXPECT_FALSE(update.isResultSet());
    EXPECT_FALSE(update.FetchNext());

    // An empty select is still a result set.
    SACommand empty(&conn(), "SELECT id FROM t WHERE 1 = 0");
    empty.Execute();
    EXPECT_TRUE(empty.isResultSet());
    EXPECT_FALSE(empty.FetchNext());
    EXPECT_FALSE(empty.FetchNext());
}

TEST_F(CommandTest, FetchNextMovesThroughSeveralResultSets) {
    // The scripted driver is installed before the connection is opened, so that the connection
    // uses it. conn is declared after scope and is therefore destroyed before it.
    auto scope = fmdbtest::TestDriver::install();
    scope->answer(Match::exact("multi"), MemoryStatement()
                                             .addResultSet({"a"})
                                             .addRow({1})
                                             .addRow({2})
                                             .addResultSet({"b", "c"})
                                             .addResultSet({"Column_name"})
                                             .addRow({"x"}));
    auto conn = openConnection();
    SACommand cmd(conn.get(), "multi");
    cmd.Execute();
    // Each set reports its end once; the next call starts the following set.
    std::vector<std::string> walk;
    // Eight calls over three sets: two rows and an end for the first, an end alone for the empty
    // second, one row and an end for the third, and then two more calls that keep returning false.
    for (int i = 0; i < 8; ++i) {
        if (cmd.FetchNext()) {
            walk.push_back(cmd.Field(1).Name().str() + "=" + cmd.Field(1).asString().str());
        } else {
            walk.push_back("end");
        }
    }
    EXPECT_EQ(walk, (std::vector<std::string>{"a=1", "a=2", "end", "end", "Column_name=x", "end",
                                              "end", "end"}));
    // After the last set has ended, the fields still describe that set, so a lookup by name finds
    // its only column.
    EXPECT_EQ(cmd.Field("column_name").Pos(), 1);

    // Execute again rewinds to the first set with its own fields.
    cmd.Execute();
    ASSERT_TRUE(cmd.FetchNext());
    EXPECT_EQ(cmd.Field(1).Name(), SAString("a"));
    EXPECT_EQ(cmd.FieldCount(), 1);
}

// FetchRows moves through the rows as FetchNext calls would, on the engine's statement and on a
// scripted one (the driver contract's plain form), and copies the fields as asString() and
// asLong() read them.
TEST_F(CommandTest, FetchRowsReadsBatchesAsFetchNextWouldWalkThem) {
    exec(
        "INSERT INTO t VALUES(1, 'a', 10), (2, NULL, NULL), (3, 'c', 30), (4, 'd', 40), "
        "(5, 'e', 50)");
    // The starting values are ones that no row holds, so a slot that FetchRows failed to write
    // would show up in the walk. Row 2 has to overwrite its slots with "" and 0, giving "=0".
    std::vector<std::string> names(2, "untouched");
    std::vector<int> qty(2, -1);
    // One target for each column in select order. The pointer that is not null picks the form:
    // column 1 goes into names as text, column 2 into qty as int. Each array needs room for a
    // whole batch, here 2 rows.
    const sqlapi::driver::ColumnTarget targets[] = {{names.data(), nullptr}, {nullptr, qty.data()}};
    SACommand select(&conn(), "SELECT name, qty FROM t ORDER BY id");
    expectThrows([&] { select.FetchRows(targets, 2, 2); }, SA_Library_Error);  // not executed
    select.Execute();
    std::vector<std::string> walk;
    for (int batch = 0; batch < 3; ++batch) {
        // The arguments are the targets, the number of columns to copy and the largest number of
        // rows. Five rows in batches of 2 come back as 2, 2 and 1. Slots beyond the returned count
        // keep older values, so the loop reads only the first rows entries.
        const int rows = select.FetchRows(targets, 2, 2);
        for (int n = 0; n < rows; ++n)
            walk.push_back(names[n] + "=" + std::to_string(qty[n]));
        walk.push_back(std::to_string(rows));
    }
    EXPECT_EQ(walk,
              (std::vector<std::string>{"a=10", "=0", "2", "c=30", "d=40", "2", "e=50", "1"}));
    EXPECT_FALSE(select.FetchNext());
    EXPECT_EQ(select.FetchRows(targets, 2, 2), 0);

    // After a batch the command stands on its last row; FetchNext and FetchRows go on from it.
    select.Execute();
    ASSERT_EQ(select.FetchRows(targets, 2, 2), 2);
    EXPECT_EQ(select.Field(1).asString(), SAString(""));  // row 2's NULL name
    ASSERT_TRUE(select.FetchNext());
    EXPECT_EQ(select.Field(2).asLong(), 30);
    // With a column count of 1 only names is filled. The batch before took rows 1 and 2 and
    // FetchNext took row 3, so this one holds rows 4 and 5 and names[1] is "e".
    EXPECT_EQ(select.FetchRows(targets, 1, 2), 2);
    EXPECT_EQ(names[1], "e");
    select.Execute();
    expectThrows([&] { select.FetchRows(targets, 3, 2); }, SA_Library_Error);  // 2 fields

    // A scripted statement of two result sets: each batch stays within one set.
    auto scope = fmdbtest::TestDriver::install();
    scope->answer(Match::exact("multi"), MemoryStatement()
                                             .addResultSet({"n", "q"})
                                             .addRow({"x", 1})
                                             .addResultSet({"n", "q"})
                                             .addRow({"y", 2})
                                             .addRow({"z", 3}));
    auto scripted = openConnection();
    SACommand multi(scripted.get(), "multi");
    multi.Execute();
    // Room for two rows but only one comes back, as the batch does not run on into the second set.
    // This short batch has also used up the end of its set, so the next call starts at "y".
    EXPECT_EQ(multi.FetchRows(targets, 2, 2), 1);
    EXPECT_EQ(names[0] + std::to_string(qty[0]), "x1");
    EXPECT_EQ(multi.FetchRows(targets, 2, 2), 2);
    EXPECT_EQ(names[1] + std::to_string(qty[1]), "z3");
    // The batch before was full and had not yet met the end of its set, so the end is reported
    // here as 0 rows.
    EXPECT_EQ(multi.FetchRows(targets, 2, 2), 0);
}

// A batch copies each value as asString() and asLong() read it, whatever the column's type: a
// boolean, a fraction, a negative number, a NULL and a text with digits, into text and number
// elements alike (each column is selected twice, once for each kind of element).
TEST_F(CommandTest, FetchRowsCopiesEachTypeAsTheFieldReadersReadIt) {
    exec(
        "CREATE TABLE typed(id INTEGER, i INTEGER, b BOOLEAN, n NUMERIC(12,3), "
        "r DOUBLE PRECISION, s TEXT)");
    exec(
        "INSERT INTO typed VALUES(1, 7, TRUE, 2.75, 1.5e3, '12'), "
        "(2, -40, FALSE, -2.75, -0.25, '-3x'), (3, NULL, NULL, NULL, NULL, NULL), "
        "(4, 2147483647, TRUE, 12, 4, ''), (5, -2147483648, FALSE, -0.5, 0, 'text')");
    const char* const select = "SELECT i, i, b, b, n, n, r, r, s, s FROM typed ORDER BY id";
    constexpr int kColumns = 10;
    constexpr int kRows = 5;
    // Room for a row more than there are, so that the batch ends with the result.
    std::vector<std::vector<std::string>> texts(kColumns / 2, std::vector<std::string>(kRows + 1));
    std::vector<std::vector<int>> numbers(kColumns / 2, std::vector<int>(kRows + 1, -1));
    sqlapi::driver::ColumnTarget targets[kColumns];
    for (int k = 0; k < kColumns / 2; ++k) {
        targets[2 * k].m_pTexts = texts[k].data();
        targets[2 * k + 1].m_pNumbers = numbers[k].data();
    }
    SACommand batch(&conn(), select);
    batch.Execute();
    ASSERT_EQ(batch.FetchRows(targets, kColumns, kRows + 1), kRows);

    SACommand fields(&conn(), select);
    fields.Execute();
    for (int row = 0; row < kRows; ++row) {
        ASSERT_TRUE(fields.FetchNext());
        for (int k = 0; k < kColumns / 2; ++k) {
            SCOPED_TRACE("row " + std::to_string(row + 1) + ", column " + std::to_string(k + 1));
            EXPECT_EQ(texts[k][row], fields.Field(2 * k + 1).asString().str());
            EXPECT_EQ(numbers[k][row], fields.Field(2 * k + 2).asLong());
        }
    }
    // The readers' own values where the engines agree, so that the comparison is not between two
    // equal faults.
    EXPECT_EQ(numbers[1][0], 1);     // TRUE
    EXPECT_EQ(numbers[2][0], 2);     // 2.75
    EXPECT_EQ(numbers[2][1], -2);    // -2.75
    EXPECT_EQ(numbers[3][0], 1500);  // 1.5e3
    EXPECT_EQ(numbers[4][1], -3);    // '-3x'
    EXPECT_EQ(texts[0][2], "");      // NULL
    EXPECT_EQ(numbers[0][2], 0);
    EXPECT_EQ(numbers[0][4], INT_MIN);
}

TEST_F(CommandTest, ReadLongOrLobDeliversThePiecesInOrder) {
    // A repeating alphabet rather than one repeated letter, so that pieces delivered twice,
    // dropped or out of order would change the collected text.
    std::string big(200000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    SACommand insert(&conn(), "INSERT INTO t(id, name) VALUES(1, ?), (2, 'short'), (3, NULL)");
    insert.ParamByIndex(0).setAsString() = big;
    insert.Execute();

    struct Collected {
        std::string m_strData;
        std::vector<SAPieceType_t> m_vecTypes;
        std::vector<unsigned int> m_vecLengths;
        unsigned int m_nTotal = 0;
    };
    // The lambda captures nothing and receives its collector through the void* context, which lets
    // it convert to a plain function pointer. It appends exactly length bytes, so the buffer need
    // not end in a NUL.
    auto reader = [](SAPieceType_t type, void* buffer, unsigned int length, unsigned int total,
                     void* context) {
        auto* c = static_cast<Collected*>(context);
        c->m_strData.append(static_cast<const char*>(buffer), length);
        c->m_vecTypes.push_back(type);
        c->m_vecLengths.push_back(length);
        c->m_nTotal = total;
    };

    SACommand select(&conn(), "SELECT name FROM t ORDER BY id");
    select.Execute();
    ASSERT_TRUE(select.FetchNext());
    Collected whole;
    select.Field(1).setLongOrLobReaderMode(1);
    select.Field(1).ReadLongOrLob(reader, 65535, &whole);
    EXPECT_EQ(whole.m_strData, big);
    EXPECT_EQ(whole.m_nTotal, 200000u);
    EXPECT_EQ(whole.m_vecTypes, (std::vector<SAPieceType_t>{SA_FirstPiece, SA_NextPiece,
                                                            SA_NextPiece, SA_LastPiece}));
    // Three full pieces make 3 * 65535 = 196605 bytes, which leaves 200000 - 196605 = 3395 for the
    // last one. The total passed to the reader is the size of the whole value, not of the piece.
    EXPECT_EQ(whole.m_vecLengths, (std::vector<unsigned int>{65535, 65535, 65535, 3395}));

    // A value that fits comes as one piece; NULL as one empty piece.
    const std::vector<std::string> expected = {"short", ""};
    for (const std::string& value : expected) {
        ASSERT_TRUE(select.FetchNext());
        Collected one;
        select.Field(1).ReadLongOrLob(reader, 65535, &one);
        EXPECT_EQ(one.m_vecTypes, std::vector<SAPieceType_t>{SA_OnePiece});
        EXPECT_EQ(one.m_strData, value);
        EXPECT_EQ(one.m_nTotal, value.size());
    }
    // A piece size of 0 could never get through a value, so it is refused. The null context also
    // shows that the reader is not called, since the reader would write through it.
    expectThrows([&] { select.Field(1).ReadLongOrLob(reader, 0, nullptr); }, SA_Library_Error);
}

TEST_F(CommandTest, AsStringKeepsOneBufferPerField) {
    exec("INSERT INTO t VALUES(1, 'a somewhat longer first text', 1), (2, 'b', 2)");
    SACommand select(&conn(), "SELECT name FROM t ORDER BY id");
    select.Execute();
    ASSERT_TRUE(select.FetchNext());
    const SAString& first = select.Field(1).asString();
    // Both the address of the SAString and the address of its characters are kept. A reference
    // from asString therefore shows the new row's text after the next read of that field; a caller
    // that needs the old text must copy it first.
    const char* buffer = first.GetMultiByteChars();
    ASSERT_TRUE(select.FetchNext());
    const SAString& second = select.Field(1).asString();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(second.GetMultiByteChars(), buffer);  // assigned into the grown buffer
    EXPECT_STREQ(second, "b");
}

TEST_F(CommandTest, MalformedSqlThrowsTheEngineMessageAndPositionSqliteOnly) {
    SACommand bad(&conn(), "SELECT id FROM t WHERE AND id = 1");
    SAException e = expectThrows([&] { bad.Execute(); }, SA_DBMS_API_Error);
    EXPECT_EQ(e.ErrNativeCode(), 1);  // SQLITE_ERROR
    EXPECT_NE(std::string(e.ErrText()).find("syntax error"), std::string::npos)
        << e.ErrText().str();
    // Positions are offsets from 0 into the text: "SELECT id FROM t WHERE " has 23 characters, so
    // 23 points at the misplaced AND. In the next text, 7 points at nosuch, right after "SELECT ".
    EXPECT_EQ(e.ErrPos(), 23);
    EXPECT_EQ(*e.GetSerialPos(), 23);

    SACommand missing(&conn(), "SELECT nosuch FROM t");
    e = expectThrows([&] { missing.Execute(); }, SA_DBMS_API_Error);
    EXPECT_NE(std::string(e.ErrText()).find("no such column: nosuch"), std::string::npos);
    EXPECT_EQ(e.ErrPos(), 7);
}

TEST_F(CommandTest, ConstraintErrorsCarryTheExtendedCodeAndNoValuesSqliteOnly) {
    exec("INSERT INTO t VALUES(1, 'a', 1)");
    SACommand insert(&conn(), "INSERT INTO t(id, name) VALUES(?, ?)");
    insert.ParamByIndex(0).setAsLong() = 1;
    insert.ParamByIndex(1).setAsString() = "secret-value-42";
    SAException e = expectThrows([&] { insert.Execute(); }, SA_DBMS_API_Error);
    // The extended code carries the general constraint code 19 in its low byte: 6 * 256 + 19 =
    // 1555. Code that compares with the plain 19 has to mask the value first.
    EXPECT_EQ(e.ErrNativeCode(), 1555);  // SQLITE_CONSTRAINT_PRIMARYKEY
    EXPECT_EQ(std::string(e.ErrText()).find("secret-value-42"), std::string::npos);
    // The failure arises while the statement runs and not at a place in its text, so there is no
    // offset to give and -1 stands for that.
    EXPECT_EQ(e.ErrPos(), -1);
    EXPECT_EQ(queryInt("SELECT count(*) FROM t"), 1);
}

TEST_F(CommandTest, MisuseThrowsLibraryErrors) {
    exec("INSERT INTO t VALUES(1, 'a', 1)");
    SACommand select(&conn(), "SELECT id, name FROM t WHERE id = ?");
    struct Case {
        const char* m_pWhat;
        std::function<void()> m_fn;
    };
    // The statement has one parameter and two fields, so parameter index 1 and field position 3
    // are the first ones past the end, and field position 0 is invalid because fields start at 1.
    // select is never executed: these lookups work on the prepared statement.
    const std::vector<Case> cases = {
        {"parameter index -1", [&] { select.ParamByIndex(-1); }},
        {"parameter index past the end", [&] { select.ParamByIndex(1); }},
        {"unknown parameter name", [&] { select.Param("nosuch"); }},
        {"field position 0", [&] { select.Field(0); }},
        {"field position past the end", [&] { select.Field(3); }},
        {"unknown field name", [&] { select.Field("nosuch"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pWhat);
        expectThrows(c.m_fn, SA_Library_Error);
    }

    SACommand notRun(&conn(), "SELECT 1");
    expectThrows([&] { notRun.FetchNext(); }, SA_Library_Error);
    SACommand noConnection;
    noConnection.setCommandText("SELECT 1");
    expectThrows([&] { noConnection.Execute(); }, SA_Library_Error);
    SACommand noText(&conn());
    expectThrows([&] { noText.Execute(); }, SA_Library_Error);
    // This text is not empty but holds no statement, so it is refused like a command without text.
    SACommand blank(&conn(), " ; ");
    expectThrows([&] { blank.Execute(); }, SA_Library_Error);
}

TEST_F(CommandTest, OneStatementPerTextSqliteOnly) {
    struct Case {
        const char* m_pSql;
        bool m_bAccepted;
    } cases[] = {
        {"INSERT INTO t(id) VALUES(1);", true},
        {"INSERT INTO t(id) VALUES(2) ;  \n", true},
        {"INSERT INTO t(id) VALUES(3); -- trailing comment", true},
        {"INSERT INTO t(id) VALUES(4); INSERT INTO t(id) VALUES(5)", false},
        {"INSERT INTO t(id) VALUES(6); DROP TABLE t", false},
        {"INSERT INTO t(id) VALUES(7); garbage", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pSql);
        SACommand cmd(&conn(), c.m_pSql);
        if (c.m_bAccepted) {
            EXPECT_NO_THROW(cmd.Execute());
        } else {
            SAException e = expectThrows([&] { cmd.Execute(); }, SA_Library_Error);
            // "INSERT INTO t(id) VALUES(4);" is 28 characters long, so offset 28 is the first
            // character after the semicolon, where the refused rest begins. The three refused
            // texts have the same length up to there.
            EXPECT_EQ(e.ErrPos(), 28);
        }
    }
    // Nothing of a refused text ran.
    EXPECT_EQ(queryRows("SELECT id FROM t ORDER BY id"), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(CommandTest, SetCommandTextAndCloseStartOver) {
    exec("INSERT INTO t VALUES(1, 'a', 1), (2, 'b', 2)");
    SACommand cmd(&conn(), "SELECT name FROM t WHERE id = ?");
    // Bound once and not again before the second Execute below, so the later "b" can come only
    // from a binding that outlived Close.
    cmd.ParamByIndex(0).setAsLong() = 2;
    cmd.Execute();
    ASSERT_TRUE(cmd.FetchNext());
    // Close ends the cursor; the same text runs again with the values bound before.
    cmd.Close();
    EXPECT_FALSE(cmd.isResultSet());
    cmd.Execute();
    ASSERT_TRUE(cmd.FetchNext());
    EXPECT_STREQ(cmd.Field(1).asString(), "b");

    cmd.setCommandText("SELECT count(*) AS n FROM t");
    // Unlike Close, a new text drops the old parameters: the former ? and its value 2 are gone.
    EXPECT_EQ(cmd.ParamCount(), 0);
    cmd.Execute();
    ASSERT_TRUE(cmd.FetchNext());
    EXPECT_EQ(cmd.Field("n").asLong(), 2);
    SAString current;
    cmd.GetCurrentSql(current);
    EXPECT_EQ(current, SAString("SELECT count(*) AS n FROM t"));

    cmd.setOption("PreFetchRows", 200);
    // Options are kept by name and read back as numbers; a name that was never set reads as 0 and
    // does not throw.
    EXPECT_EQ(cmd.Option("PreFetchRows"), 200);
    EXPECT_EQ(cmd.Option("Unknown"), 0);
}

TEST_F(CommandTest, CommandOnAReconnectedConnectionPreparesAgain) {
    exec("INSERT INTO t VALUES(1, 'a', 1)");
    SACommand cmd(&conn(), "SELECT name FROM t");
    cmd.Execute();
    ASSERT_TRUE(cmd.FetchNext());
    conn().Disconnect();
    // While disconnected, the command fails with a library error but keeps its text. After Connect
    // the same object runs again without a new setCommandText.
    expectThrows([&] { cmd.Execute(); }, SA_Library_Error);
    conn().Connect(dbPath().c_str(), "", "", SA_SQLite_Client);
    cmd.Execute();
    ASSERT_TRUE(cmd.FetchNext());
    EXPECT_STREQ(cmd.Field(1).asString(), "a");
}

// A parameter of a prepared statement is answered without preparing it again; whatever ended
// the statement, ParamByIndex answers as for a statement not yet prepared.
TEST_F(CommandTest, ParamByIndexFollowsWhatEndedThePreparedStatement) {
    struct Case {
        const char* m_pWhat;
        std::function<void(SACommand&)> m_end;
        std::function<void(SACommand&)> m_then;
    };
    const std::vector<Case> cases = {
        {"the connection disconnected", [&](SACommand&) { conn().Disconnect(); },
         [](SACommand& cmd) { expectThrows([&] { cmd.ParamByIndex(0); }, SA_Library_Error); }},
        {"the command left its connection", [](SACommand& cmd) { cmd.setConnection(nullptr); },
         [](SACommand& cmd) { expectThrows([&] { cmd.ParamByIndex(0); }, SA_Library_Error); }},
        {"a text with fewer parameters", [](SACommand& cmd) { cmd.setCommandText("SELECT ?"); },
         [](SACommand& cmd) {
             EXPECT_TRUE(cmd.ParamByIndex(0).isNull());
             expectThrows([&] { cmd.ParamByIndex(1); }, SA_Library_Error);
         }},
        {"batch mode",
         [](SACommand& cmd) {
             cmd.SetExecBatch(true);
             cmd.FieldCount();  // prepares the statement again
         },
         [](SACommand& cmd) {
             // The values of a batch row: none set yet, and as many as the row asks for.
             EXPECT_TRUE(cmd.ParamByIndex(1).isNull());
             EXPECT_NO_THROW(cmd.ParamByIndex(5));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pWhat);
        if (!conn().isConnected())
            conn().Connect(dbPath().c_str(), "", "", SA_SQLite_Client);
        SACommand cmd(&conn(), "INSERT INTO t(id, name) VALUES(?, ?)");
        cmd.ParamByIndex(0).setAsLong() = 1;
        cmd.ParamByIndex(1).setAsString() = "kept";
        c.m_end(cmd);
        c.m_then(cmd);
    }
    // Connected again, the command prepares on the new session with the values bound before.
    SACommand cmd(&conn(), "INSERT INTO t(id, name) VALUES(?, ?)");
    cmd.ParamByIndex(0).setAsLong() = 7;
    cmd.ParamByIndex(1).setAsString() = "again";
    conn().Disconnect();
    conn().Connect(dbPath().c_str(), "", "", SA_SQLite_Client);
    EXPECT_STREQ(cmd.ParamByIndex(1).asString(), "again");
    cmd.Execute();
    EXPECT_EQ(queryRows("SELECT id, name FROM t"), (std::vector<std::string>{"7|again"}));
}

TEST_F(CommandTest, FieldsFollowEachExecution) {
    exec("INSERT INTO t VALUES(1, 'a', 1)");
    SACommand select(&conn(), "SELECT * FROM t");
    select.Execute();
    ASSERT_TRUE(select.FetchNext());
    EXPECT_EQ(select.FieldCount(), 3);
    SAField& name = select.Field("name");

    // The same command after the table changed describes the new result.
    exec("ALTER TABLE t ADD COLUMN note TEXT DEFAULT 'x'");
    select.Execute();
    ASSERT_TRUE(select.FetchNext());
    EXPECT_EQ(select.FieldCount(), 4);
    EXPECT_EQ(select.Field(4).Name(), SAString("note"));
    EXPECT_STREQ(select.Field("note").asString(), "x");
    EXPECT_STREQ(name.asString(), "a");  // a field of the same position is still the same
    EXPECT_FALSE(select.FetchNext());

    // Fields looked up before the first execution describe the prepared statement; they follow
    // the execution too.
    SACommand fresh(&conn(), "SELECT * FROM t WHERE id > 0");
    EXPECT_EQ(fresh.FieldCount(), 4);
    exec("DROP TABLE t; CREATE TABLE t(id INTEGER, id2 INTEGER); INSERT INTO t VALUES(7, 8)");
    fresh.Execute();
    ASSERT_TRUE(fresh.FetchNext());
    EXPECT_EQ(fresh.FieldCount(), 2);
    EXPECT_EQ(fresh.Field("id2").asLong(), 8);
    expectThrows([&] { fresh.Field(3); }, SA_Library_Error);

    // A statement the engine recompiles after a schema change, run to its end without a row, is
    // still a result set, of the new columns; an insert recompiled the same way is none. (The
    // open cursor of fresh would keep the connection on the schema it read.)
    fresh.Close();
    SACommand empty(&conn(), "SELECT * FROM t WHERE id < 0");
    SACommand insert(&conn(), "INSERT INTO t(id) VALUES(9)");
    empty.Execute();
    insert.Execute();
    exec("ALTER TABLE t ADD COLUMN note TEXT");
    empty.Execute();
    EXPECT_TRUE(empty.isResultSet());
    EXPECT_FALSE(empty.FetchNext());
    EXPECT_EQ(empty.FieldCount(), 3);
    insert.Execute();
    EXPECT_FALSE(insert.isResultSet());
    EXPECT_EQ(insert.RowsAffected(), 1);
}

// A NUL byte would cut the text short for the engine, which would then run only its first part
// (a DELETE without its WHERE). Every path that sends a text refuses it whole.
TEST_F(CommandTest, TextWithANulByteIsRefusedInEveryPath) {
    exec("INSERT INTO t VALUES(1, 'a', 1), (3, 'c', 3)");
    // The explicit length is needed because a plain literal would end at the NUL: 13 characters,
    // the NUL and 13 more make 27. Cut at the NUL, the text would be DELETE FROM t and would empty
    // the table.
    const std::string cut("DELETE FROM t\0 WHERE id = 3", 27);
    struct Case {
        const char* m_pWhat;
        std::function<void()> m_fn;
    };
    SADataSource source("ALARMDB", SA_SQLite_Client);
    const std::vector<Case> cases = {
        {"a statement", [&] { SACommand(&conn(), cut).Execute(); }},
        {"a statement's parameters", [&] { SACommand(&conn(), cut).ParamCount(); }},
        {"a statement set later",
         [&] {
             SACommand cmd(&conn());
             cmd.setCommandText(cut);
             cmd.Execute();
         }},
        {"truncate table",
         [&] { SACommand(&conn(), std::string("truncate table t\0x", 18)).Execute(); }},
        {"if exists", [&] { SACommand(&conn(), "if exists (select 1) " + cut).Execute(); }},
        {"the driver's prepare", [&] { conn().driverConnection().prepare(cut); }},
        {"a batch table",
         [&] {
             SACommand batch(&conn());
             batch.SetExecBatch(true);
             // The NUL sits in a table name from which the command builds its own SQL. Cut short,
             // the name would be t, a table that exists, and the batch would add a row to it.
             batch.SetTable(std::string("t\0x", 3));
             batch.ParamByIndex(0).setAsLong() = 9;
             batch.EndRow();
             batch.Execute(1);
         }},
        {"DDL", [&] { source.DropTable(std::string("t\0x", 3), &conn()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pWhat);
        SAException e = expectThrows(c.m_fn, SA_Library_Error);
        EXPECT_NE(e.ErrText().str().find("NUL"), std::string::npos) << e.ErrText().str();
    }
    // Both seeded rows are still there and none was added, so no case ran even the part of its
    // text before the NUL: a DELETE would have lowered the count and the batch insert would have
    // raised it.
    EXPECT_EQ(queryInt("SELECT count(*) FROM t"), 2);
}

}  // namespace
