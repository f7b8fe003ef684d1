// The bulk reader on a real SQLite file: batches of 200 and what stays in the buffers, a
// statement without a result set, the stored connection, interleaved buffers, failures of
// execute and fetch and the recovery after them, buffers shorter than a batch, and the select
// text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fmdb/StatementHelper/SABulkReaderHelper.h"
#include "fmdb/platform/sqlapi/drivers/MemoryStatement.h"
#include "tests/StatementHelper/HelperFixture.h"
#include "tests/support/WordSize.h"

using fmdbtest::Match;
using fmdbtest::TraceCapture;

namespace {

// The most rows one fetch delivers, and the least number of elements each buffer must hold for a
// fetch to run.
constexpr int kBatch = 200;
// The text that the helper builds after shape(). It is compared whole with recorded statements and
// log lines, so the two must be changed together.
const std::string kSelect = "select id, name from r order by id asc";

// Holds the table r, one open connection lent to the helpers, and two buffers of a batch's length
// that most tests read into.
class BulkReaderHelperTest : public fmdbtest::HelperFixture {
protected:
    void SetUp() override {
        HelperFixture::SetUp();
        exec("create table r(id integer, name varchar(16), v bigint)");
        m_pConnection = openConnection(SA_SQLite_Client);
    }
    void TearDown() override {
        // The connection is released before the base fixture is torn down, the reverse of the
        // set-up.
        m_pConnection.reset();
        HelperFixture::TearDown();
    }

    // Rows with id 0 to count-1, name "n<id>" and v = 10 * id.
    void fill(int count) const {
        // The recursion starts at 0 and adds rows while i + 1 is below count, so a count of 3
        // gives 0, 1 and 2.
        std::string sql =
            "with recursive s(i) as (select 0 union all select i + 1 from s where "
            "i + 1 < " +
            std::to_string(count) + ") insert into r select i, 'n' || i, 10 * i from s";
        // The starting row 0 would be made even for a count of 0, so an empty table needs the
        // insert to be skipped.
        if (count > 0)
            exec(sql);
    }

    // A helper selecting id and name of r ordered by id into ids and names.
    void shape(SABulkReaderHelper& helper) {
        // Fields and buffers are paired by the order in which they are added: id goes to the first
        // buffer, name to the second.
        helper.addTable("r");
        helper.addField("id", "");
        helper.addField("name", "");
        helper.AddOrderBy("id", SA_OrderAsc);
        helper.addBuffer(&m_vecIds);
        helper.addBuffer(&m_vecNames);
    }

    SAConnection* connection() const { return m_pConnection.get(); }

    // Starts with -1, and the names with "untouched", values that fill() does not produce, so an
    // element that no fetch wrote can be recognised.
    std::vector<int> m_vecIds = std::vector<int>(kBatch, -1);
    std::vector<std::string> m_vecNames = std::vector<std::string>(kBatch, "untouched");

private:
    std::unique_ptr<SAConnection> m_pConnection;
};

TEST_F(BulkReaderHelperTest, DeliversBatchesOf200AndLeavesTheRestOfTheBuffers) {
    struct BatchCase {
        int m_iRows;
        std::vector<int> m_vecBatches;  // fetch() results in order
    };
    // When the rows end exactly at a batch, as with 200, the caller learns of the end only from a
    // further fetch giving 0. An empty table may be fetched from repeatedly, with 0 each time.
    const BatchCase cases[] = {
        {450, {200, 200, 50, 0}}, {200, {200, 0}}, {201, {200, 1, 0}}, {0, {0, 0}}};
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.m_iRows);
        exec("delete from r");
        fill(c.m_iRows);
        // Brings back the starting marks; otherwise ids left by the previous case could pass for
        // rows of this one.
        m_vecIds.assign(kBatch, -1);
        m_vecNames.assign(kBatch, "untouched");
        SABulkReaderHelper helper;
        shape(helper);
        helper.execute(connection());
        ASSERT_TRUE(helper.isValid());
        int first = 0;  // id of the first row of the batch
        for (int expected : c.m_vecBatches) {
            // A copy taken before the fetch, needed to tell what the elements past the batch held
            // until then.
            const std::vector<int> before = m_vecIds;
            EXPECT_EQ(helper.fetch(), expected);
            EXPECT_TRUE(helper.isValid());
            for (int i = 0; i < kBatch; ++i) {
                // Elements past the batch keep what the previous batch left there.
                const int id = i < expected ? first + i : before[static_cast<std::size_t>(i)];
                // In the third batch of 450 rows element 0 must hold 400 and element 49 must hold
                // 449, while element 50 still holds 250 from the second batch. The count returned
                // is thus the only sign of where valid rows end.
                ASSERT_EQ(m_vecIds[static_cast<std::size_t>(i)], id) << "element " << i;
                ASSERT_EQ(m_vecNames[static_cast<std::size_t>(i)],
                          id < 0 ? std::string("untouched") : "n" + std::to_string(id))
                    << "element " << i;
            }
            // Runs through 0, 200, 400 and 450 for the first case, so the next batch must go on
            // where this one stopped.
            first += expected;
        }
    }
}

// The driver answers this one select with an empty statement. Table r does hold three rows, so a 0
// shows that the answer was used, and that the lack of a result set is no error.
TEST_F(BulkReaderHelperTest, AStatementWithoutResultSetGivesNoRows) {
    driver().answer(Match::exact("select id, name from r"), sqlapi::driver::MemoryStatement());
    fill(3);
    SABulkReaderHelper helper;
    helper.addTable("r");
    helper.addField("id", "");
    helper.addField("name", "");
    helper.addBuffer(&m_vecIds);
    helper.addBuffer(&m_vecNames);
    EXPECT_EQ(helper.fetch(), -1);  // no connection stored yet
    // The fetch that failed for want of a connection does no lasting harm: once one is stored, the
    // next fetch runs the select.
    helper.setConnection(connection());
    EXPECT_EQ(helper.fetch(), 0);
    EXPECT_TRUE(helper.isValid());
    EXPECT_EQ(m_vecIds[0], -1);
}

// The first fetch runs the select itself when no execute came before. The second finds that cursor
// at its end and gives 0 without running the select again, so the count stays at 1.
TEST_F(BulkReaderHelperTest, FetchAloneExecutesOnTheStoredConnectionOnce) {
    fill(3);
    SABulkReaderHelper helper;
    shape(helper);
    helper.setConnection(connection());
    driver().clear();
    EXPECT_EQ(helper.fetch(), 3);
    EXPECT_EQ(helper.fetch(), 0);
    EXPECT_EQ(driver().count(kSelect), 1);
    EXPECT_EQ(m_vecIds[2], 2);

    // execute with a connection of its own does not need the stored one.
    SABulkReaderHelper other;
    shape(other);
    other.execute(connection());
    EXPECT_TRUE(other.isValid());
    EXPECT_EQ(other.fetch(), 3);
    // One run for each helper: the explicit execute of the second was used by its fetch and not
    // repeated.
    EXPECT_EQ(driver().count(kSelect), 2);
}

// Text, number and text alternate here, so buffers grouped by type instead of by the order of
// adding would receive the wrong columns.
TEST_F(BulkReaderHelperTest, InterleavedBuffersReceiveTheColumnsInOrder) {
    exec("insert into r values (7, 'seven', 70), (8, null, null)");
    std::vector<std::string> first(kBatch);
    // Starts at -1 and not at 0, so the 0 expected for the NULL of row 8 must have been written by
    // the fetch.
    std::vector<int> second(kBatch, -1);
    std::vector<std::string> third(kBatch, "x");
    SABulkReaderHelper helper;
    helper.addTable("r");
    helper.addField("name", "");
    helper.addField("v", "");
    helper.addField("id", "ident");
    helper.AddOrderBy("id", SA_OrderAsc);
    helper.addBuffer(&first);
    helper.addBuffer(&second);
    helper.addBuffer(&third);
    helper.execute(connection());
    EXPECT_EQ(helper.fetch(), 2);
    EXPECT_EQ(first[0], "seven");
    EXPECT_EQ(second[0], 70);
    EXPECT_EQ(third[0], "7");  // a number read as text
    // NULLs arrive as the access library reads them: the empty text and 0.
    EXPECT_EQ(first[1], "");
    EXPECT_EQ(second[1], 0);
    EXPECT_EQ(third[1], "8");
}

// A failed execute leaves the helper as if it had not run, so each later fetch tries the select
// again and succeeds as soon as a connection is stored.
TEST_F(BulkReaderHelperTest, AFailedExecuteIsTriedAgainByTheNextFetch) {
    fill(3);
    SABulkReaderHelper helper;
    shape(helper);
    TraceCapture capture;
    helper.execute(nullptr);  // neither an argument nor a stored connection
    EXPECT_FALSE(helper.isValid());
    const std::vector<std::string> lines = capture.texts(5, 16);
    ASSERT_EQ(lines.size(), 1u) << capture.dump();
    EXPECT_EQ(lines[0].rfind("SABulkReaderHelper::execute, Call Function:SABulkReaderHelper::"
                             "execute;Error Class:2;",
                             0),
              0u)
        << lines[0];
    // The line ends with the select text, so a failed run can be traced to its statement.
    EXPECT_NE(lines[0].find(", sql:" + kSelect), std::string::npos) << lines[0];

    EXPECT_EQ(helper.fetch(), -1);
    EXPECT_FALSE(helper.isValid());
    helper.setConnection(connection());
    EXPECT_EQ(helper.fetch(), 3);
    EXPECT_TRUE(helper.isValid());
}

TEST_F(BulkReaderHelperTest, AFailedFetchKeepsItsRowsAndTheNextFetchIsValidAgainSqliteOnly) {
    fill(3);
    // abs() of the smallest integer overflows: the engine fails on that row while stepping.
    exec("insert into r values (3, 'min', -9223372036854775807 - 1)");
    SABulkReaderHelper helper;
    helper.addTable("r");
    helper.addField("id", "");
    helper.addField("abs(v)", "");  // no ordering: a sort would meet the row at execute
    // The marks show how far the fetch came: rows 0 to 2 are in the buffers, and element 3 keeps
    // its -1 because the failing row is not written.
    std::vector<int> ids(kBatch, -1);
    std::vector<std::string> values(kBatch);
    helper.addBuffer(&ids);
    helper.addBuffer(&values);
    helper.execute(connection());
    ASSERT_TRUE(helper.isValid());

    TraceCapture capture;
    // The result is -1 and not the 3 rows already stored, so a caller cannot learn from it how
    // many elements are good.
    EXPECT_EQ(helper.fetch(), -1);
    EXPECT_FALSE(helper.isValid());
    EXPECT_EQ((std::vector<int>{ids[0], ids[1], ids[2], ids[3]}), (std::vector<int>{0, 1, 2, -1}));
    EXPECT_EQ(values[2], "20");
    const std::vector<std::string> lines = capture.texts(5, 16);
    ASSERT_EQ(lines.size(), 1u) << capture.dump();
    EXPECT_EQ(lines[0].rfind("SABulkReaderHelper::fetch>>ErrorClass:3, NativeError:1, ErrPos:", 0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find(", Message:integer overflow"), std::string::npos) << lines[0];

    // The cursor ended with the error; the next fetch is a good one without rows.
    EXPECT_EQ(helper.fetch(), 0);
    EXPECT_TRUE(helper.isValid());
}

TEST_F(BulkReaderHelperTest, ANumberWiderThanTheIntBufferFailsTheFetchInsteadOfWrapping) {
    SCOPED_TRACE(fmdbtest::wordSizeLabel());
    struct WidthCase {
        const char* m_pValue;  // v of the third row, as SQL
        bool m_bFits;
    };
    // The first two values are the limits of a 32-bit int and must pass. The next two lie one step
    // beyond them, and the last two are far outside.
    const WidthCase cases[] = {{"2147483647", true},  {"-2147483648", true},
                               {"2147483648", false}, {"-2147483649", false},
                               {"5000000000", false}, {"9223372036854775807", false}};
    // Where long has 32 bits asLong() refuses the value; where it has 64 the int buffer does.
    const std::string refusal = fmdbtest::kLongHas64Bits ? "does not fit in its int elements"
                                                         : "does not fit in a long of 32 bits";
    for (const WidthCase& c : cases) {
        SCOPED_TRACE(c.m_pValue);
        exec("delete from r");
        // Two good rows come first, with v 0 and 10. The ordering by id puts the wide value third,
        // so a failure has rows before it to keep.
        fill(2);
        exec(std::string("insert into r values (2, 'wide', ") + c.m_pValue + ")");
        SABulkReaderHelper helper;
        helper.addTable("r");
        helper.addField("id", "");
        helper.addField("v", "");
        helper.AddOrderBy("id", SA_OrderAsc);
        std::vector<int> ids(kBatch, -1);
        std::vector<int> values(kBatch, -1);
        helper.addBuffer(&ids);
        helper.addBuffer(&values);
        helper.execute(connection());
        ASSERT_TRUE(helper.isValid());

        TraceCapture capture;
        if (c.m_bFits) {
            EXPECT_EQ(helper.fetch(), 3);
            // Compared as text, so one string serves both as the SQL literal and as the expected
            // value.
            EXPECT_EQ(std::to_string(values[2]), c.m_pValue);
            EXPECT_TRUE(capture.texts(5, 16).empty()) << capture.dump();
            continue;
        }
        EXPECT_EQ(helper.fetch(), -1);
        EXPECT_FALSE(helper.isValid());
        EXPECT_EQ((std::vector<int>{ids[0], ids[1], values[0], values[1], values[2]}),
                  (std::vector<int>{0, 1, 0, 10, -1}))
            << "the rows before stay, the wide value is not written";
        const std::vector<std::string> lines = capture.texts(5, 16);
        ASSERT_EQ(lines.size(), 1u) << capture.dump();
        // Class 2 with native code 0 is an error raised by the library side. The overflow in the
        // test above came from the engine and showed class 3 with native code 1.
        EXPECT_EQ(lines[0].rfind("SABulkReaderHelper::fetch>>ErrorClass:2, NativeError:0", 0), 0u)
            << lines[0];
        EXPECT_NE(lines[0].find(refusal), std::string::npos) << lines[0];
    }
}

TEST_F(BulkReaderHelperTest, ABufferShorterThanABatchFailsTheFetchWithoutWriting) {
    struct ShortCase {
        const char* m_pName;
        int m_iLength;  // element count of the name buffer; -1: a null buffer
    };
    const ShortCase cases[] = {{"one short", kBatch - 1}, {"empty", 0}, {"null", -1}};
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.m_pName);
        exec("delete from r");
        // Enough for one full batch and a second of 50, so the position of the cursor can be
        // checked after a refused fetch.
        fill(250);
        m_vecIds.assign(kBatch, -1);
        driver().clear();
        std::vector<int> ids(kBatch, -1);
        // For the null buffer this vector is not handed over. Its size of 0 then serves as the
        // length expected in the log line.
        std::vector<std::string> names(c.m_iLength < 0 ? 0 : c.m_iLength, "untouched");
        SABulkReaderHelper helper;
        shape(helper);  // buffers 1 and 2 are the fixture's; 3 and 4 are checked here
        helper.addField("v", "");
        helper.addField("name", "");
        helper.addBuffer(&ids);
        if (c.m_iLength < 0)
            helper.addBuffer(static_cast<std::vector<std::string>*>(nullptr));
        else
            helper.addBuffer(&names);
        helper.setConnection(connection());

        TraceCapture capture;
        // All buffers are measured before the select is run, so even the three buffers of full
        // length stay unwritten. The log numbers them from 1, so the short one is buffer 4.
        EXPECT_EQ(helper.fetch(), -1);
        EXPECT_FALSE(helper.isValid());
        EXPECT_EQ(capture.count(5, 16,
                                "SABulkReaderHelper::fetch, buffer 4 holds " +
                                    std::to_string(names.size()) +
                                    " elements, fewer than the 200 rows of a batch"),
                  1)
            << capture.dump();
        // Nothing was run and nothing written.
        EXPECT_EQ(driver().countContaining("select"), 0);
        EXPECT_EQ(m_vecIds, std::vector<int>(kBatch, -1));
        EXPECT_EQ(ids, std::vector<int>(kBatch, -1));
        EXPECT_EQ(names, std::vector<std::string>(names.size(), "untouched"));
        // A null buffer cannot be grown, so the recovery below applies only to a real vector.
        if (c.m_iLength < 0)
            continue;

        // Grown to a batch, the buffer takes rows; shrunk again, the cursor waits where it is.
        names.resize(kBatch);
        EXPECT_EQ(helper.fetch(), 200);
        EXPECT_EQ(names[199], "n199");
        // Now the cursor is open with 50 rows left. The refused fetch must not move it, or those
        // rows would be lost to the caller.
        names.resize(10);
        EXPECT_EQ(helper.fetch(), -1);
        names.resize(kBatch);
        EXPECT_EQ(helper.fetch(), 50);
        EXPECT_TRUE(helper.isValid());
        // v is 10 * id, so 2000 belongs to row 200, the first after the full batch. With n249 as
        // the last name, no row was skipped or read twice.
        EXPECT_EQ(ids[0], 2000);
        EXPECT_EQ(names[49], "n249");
    }
}

TEST_F(BulkReaderHelperTest, TheSelectTextComesFromTablesFieldsConditionsGroupAndOrder) {
    SABulkReaderHelper helper;
    // The text is built from what has been added so far, so it can be asked for at each stage.
    // Without a field the list is a star, and without a table nothing follows from.
    EXPECT_EQ(std::string(helper.getSqlStatememt()), "select * from ");
    helper.addTable("r");
    EXPECT_EQ(std::string(helper.getSqlStatememt()), "select * from r");

    helper.addTable("r2");
    helper.addField("name", "");
    helper.addField("count(*)", "n");
    helper.AddCondition("r.id = r2.id");
    // Each condition is put in parentheses before they are joined by and. This one needs them: and
    // binds tighter than or, so the second half would otherwise stand apart from the join
    // condition.
    helper.AddCondition("r.v > 5 or r.v < 0");
    helper.AddGroupBy("name");
    helper.AddOrderBy("n", SA_OrderDesc);
    helper.AddOrderBy("name", SA_OrderAsc);
    EXPECT_EQ(std::string(helper.getSqlStatememt()),
              "select name, count(*) as n from r, r2 where (r.id = r2.id) and (r.v > 5 or r.v < "
              "0) group by name order by n desc, name asc");

    // The text runs as it reads.
    exec(
        "create table r2(id integer); insert into r2 values (1), (2), (3);"
        "insert into r values (1, 'a', 10), (2, 'a', -1), (3, 'b', 30), (4, 'b', 40)");
    std::vector<std::string> names(kBatch);
    std::vector<int> counts(kBatch);
    helper.addBuffer(&names);
    helper.addBuffer(&counts);
    helper.execute(connection());
    EXPECT_EQ(helper.fetch(), 2);
    EXPECT_EQ(names[0], "a");
    // Rows 1 and 2 of r each match one row of r2, which makes 2 for a. Without the parentheses row
    // 2, with v = -1, would pair with all three rows of r2 and the count would be 4.
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(names[1], "b");
    // Row 3 alone counts for b, because id 4 has no partner in r2. The descending order by n puts
    // b after a.
    EXPECT_EQ(counts[1], 1);
}

}  // namespace
