// The bulk inserter on a real SQLite file: batches of 0, 999 and 1000 rows with the timing line,
// empty texts by client type, the capacity, failures that leave no row, refilled buffers, buffers
// shorter than the row count, parameter sizes and a connection guard that cannot connect.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fmdb/StatementHelper/SABulkInserterHelper.h"
#include "fmdb/platform/sqlapi/SAString.h"
#include "tests/StatementHelper/HelperFixture.h"

using fmdbtest::ClientCase;
using fmdbtest::Fault;
using fmdbtest::FaultPoint;
using fmdbtest::Match;
using fmdbtest::TraceCapture;

namespace {

// Passed where a test gives no parameter sizes of its own.
const std::map<std::string, int> kNoSizes;

// Alarm rows in four caller vectors, column for column.
struct AlarmBuffers {
    // The helper is handed the addresses of these vectors, so this object must stay in place and
    // outlive the helper's last execute.
    std::vector<int> m_vecNe;
    std::vector<int> m_vecSeverity;
    std::vector<std::string> m_vecFdn;
    std::vector<std::string> m_vecInfo;

    // A base other than 0 shifts ne, fdn and info, so that a second filling can be told from the
    // first in the table.
    explicit AlarmBuffers(int rows, int base = 0) { fill(rows, base); }
    // Refills the same vector objects, so pointers already handed to a helper stay good. With base
    // 100, row 1 becomes 101, 1, "NE=101,SLOT=1" and "info 101".
    void fill(int rows, int base) {
        m_vecNe.clear();
        m_vecSeverity.clear();
        m_vecFdn.clear();
        m_vecInfo.clear();
        for (int i = 0; i < rows; ++i) {
            m_vecNe.push_back(base + i);
            // The remainder lies between 0 and 4, so a filled row satisfies the table's check
            // constraint until a test changes it.
            m_vecSeverity.push_back(i % 5);
            m_vecFdn.push_back("NE=" + std::to_string(base + i) + ",SLOT=" + std::to_string(i % 7));
            m_vecInfo.push_back("info " + std::to_string(base + i));
        }
    }
    // No column names are given, so the buffers must be added in the column order of the create
    // table statement.
    void addTo(SABulkInserterHelper& helper) {
        helper.setTable("alarm");
        helper.addBuffer(&m_vecNe);
        helper.addBuffer(&m_vecSeverity);
        helper.addBuffer(&m_vecFdn);
        helper.addBuffer(&m_vecInfo);
    }
};

class BulkInserterHelperTest : public fmdbtest::HelperFixture {
protected:
    void SetUp() override {
        HelperFixture::SetUp();
        // The check on severity lets a test have the engine itself refuse one chosen row, without
        // an injected fault.
        exec(
            "create table alarm(ne integer, severity integer check (severity >= 0), "
            "fdn varchar(64), info varchar(48))");
    }
    long long rowCount() const { return queryInt("select count(*) from alarm"); }

    // The texts of the timing lines, level 3, module 16.
    static std::vector<std::string> timingLines(const TraceCapture& capture) {
        std::vector<std::string> lines;
        for (const std::string& text : capture.texts(3, 16)) {
            if (text.rfind("CT_BulkInserter:", 0) == 0)
                lines.push_back(text);
        }
        return lines;
    }
};

TEST_F(BulkInserterHelperTest, InsertsTheRowsAndTimesBatchesOfAThousandOrMore) {
    struct RowCase {
        int m_iRows;
        bool m_bTimed;
    };
    const RowCase cases[] = {{0, false}, {1, false}, {999, false}, {1000, true}, {1500, true}};
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.m_iRows);
        exec("delete from alarm");
        driver().clear();
        AlarmBuffers buffers(c.m_iRows);
        SABulkInserterHelper helper;
        buffers.addTo(helper);
        EXPECT_EQ(helper.getStatus(), -1);
        TraceCapture capture;
        helper.execute(c.m_iRows, nullptr, kNoSizes);
        EXPECT_EQ(helper.getStatus(), 0) << capture.dump();
        ASSERT_EQ(rowCount(), c.m_iRows);
        // Both engines take the rows straight from the buffers, the batch in one piece.
        std::vector<std::string> batches;
        if (c.m_iRows > 0)
            batches.push_back("INSERT BATCH alarm " + std::to_string(c.m_iRows));
        EXPECT_EQ(driver().statements(), batches);
        if (c.m_iRows > 0) {
            const int last = c.m_iRows - 1;
            EXPECT_EQ(queryRows("select ne, severity, fdn, info from alarm where ne = " +
                                std::to_string(last)),
                      std::vector<std::string>{
                          std::to_string(last) + "|" + std::to_string(last % 5) + "|" +
                          buffers.m_vecFdn[last] + "|info " + std::to_string(last)});
            EXPECT_EQ(queryInt("select sum(ne) from alarm"),
                      static_cast<long long>(last) * c.m_iRows / 2);
        }
        const std::vector<std::string> lines = timingLines(capture);
        ASSERT_EQ(lines.size(), c.m_bTimed ? 1u : 0u);
        if (c.m_bTimed) {
            const std::string prefix = "CT_BulkInserter:alarm," + std::to_string(c.m_iRows) + "/";
            ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
            const std::string ms = lines[0].substr(prefix.size());
            EXPECT_FALSE(ms.empty());
            EXPECT_EQ(ms.find_first_not_of("0123456789"), std::string::npos) << lines[0];
        }
    }
}

struct EmptyTextCase {
    ClientCase m_client;
    bool m_bNull;  // NULL in the table; else the empty text
};

// The client type alone decides whether an empty text is bound as the empty string or as NULL; the
// same three rows are inserted in each case.
TEST_F(BulkInserterHelperTest, EmptyTextIsTheEmptyStringOnOracleAndNullElsewhere) {
    const EmptyTextCase cases[] = {
        {fmdbtest::kOracle, false}, {fmdbtest::kSybase, true}, {fmdbtest::kSqlite, true}};
    for (const EmptyTextCase& c : cases) {
        SCOPED_TRACE(c.m_client.m_pType);
        exec("delete from alarm");
        // The first guarded call after the maintainer was dropped, so it also initialises the
        // maintainer from which the client type is read.
        useClient(c.m_client);
        AlarmBuffers buffers(3);
        // Only row 1 loses its text. Row 2 keeps its own and shows that a filled text is not
        // turned into NULL for that client type.
        buffers.m_vecFdn[1].clear();
        SABulkInserterHelper helper;
        buffers.addTo(helper);
        helper.execute(3, nullptr, kNoSizes);
        ASSERT_EQ(helper.getStatus(), 0);
        EXPECT_EQ(isNullThroughLibrary("select fdn from alarm where ne = 1"), c.m_bNull);
        EXPECT_EQ(isNullThroughLibrary("select fdn from alarm where ne = 2"), false);
        // Counts in the table itself, beside the reading through the library above, so a
        // conversion on reading cannot hide what was stored.
        EXPECT_EQ(queryInt("select count(*) from alarm where fdn is null"), c.m_bNull ? 1 : 0);
    }
}

TEST_F(BulkInserterHelperTest, TheFirstBufferSetsTheCapacity) {
    SABulkInserterHelper empty;
    // Stays -1 until a first buffer is added.
    EXPECT_EQ(empty.getCapacity(), -1);
    empty.setTable("alarm");
    // No buffer: the capacity handed over is -1, and an empty batch is still accepted.
    empty.execute(0, nullptr, kNoSizes);
    EXPECT_EQ(empty.getStatus(), 0);
    // A row needs at least one value.
    empty.execute(2, nullptr, kNoSizes);
    // The status belongs to the latest execute: the 0 of the empty batch is replaced by the -1 of
    // this one.
    EXPECT_EQ(empty.getStatus(), -1);

    std::vector<int> ne(5, 1);
    std::vector<int> severity(7, 2);
    SABulkInserterHelper helper;
    helper.addBuffer(&ne);
    EXPECT_EQ(helper.getCapacity(), 5);
    helper.addBuffer(&severity);
    // The capacity was taken as 5 when the buffer was added. Neither the longer second buffer nor
    // this shrinking changes it.
    ne.resize(3);
    EXPECT_EQ(helper.getCapacity(), 5);
    helper.setTable("alarm");
    // Three rows are accepted since both vectors hold at least three elements now; it is their
    // present length that counts against the rows.
    helper.execute(3, nullptr, kNoSizes);
    EXPECT_EQ(helper.getStatus(), 0);
    // Two buffers fill the first two columns of the table, and the columns without a buffer become
    // NULL.
    EXPECT_EQ(queryRows("select ne, severity, fdn from alarm"),
              (std::vector<std::string>{"1|2|NULL", "1|2|NULL", "1|2|NULL"}));
}

TEST_F(BulkInserterHelperTest, AFailedBatchLeavesNoRowOfItAndItsStatus) {
    struct FailureCase {
        const char* m_pName;
        int m_iNativeCode;  // injected at the batch insert; 0: row m_iBadRow is refused
        int m_iBadRow;
        int m_iStatus;
    };
    // On SQLite row 600 goes in with many rows a statement, row 990 in the one-row tail.
    const FailureCase cases[] = {{"3621", 3621, 0, -2},
                                 {"other native code", 1205, 0, -1},
                                 {"row 600 refused", 0, 600, -1},
                                 {"row 990 refused", 0, 990, -1}};
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.m_pName);
        driver().clearFaults();
        AlarmBuffers buffers(1000);
        if (c.m_iNativeCode != 0)
            driver().inject(Fault::at(FaultPoint::InsertBatch, Match::exact("alarm"))
                                .error(c.m_iNativeCode, "batch failed"));
        else
            buffers.m_vecSeverity[c.m_iBadRow] = -1;  // breaks the check constraint
        SABulkInserterHelper helper;
        buffers.addTo(helper);
        TraceCapture capture;
        helper.execute(1000, nullptr, kNoSizes);
        EXPECT_EQ(helper.getStatus(), c.m_iStatus);
        EXPECT_EQ(rowCount(), 0);
        EXPECT_EQ(dbErrors(capture, "Call Function:SABulkInserterHelper::execute;"), 1)
            << capture.dump();
        EXPECT_TRUE(timingLines(capture).empty());
    }
    // The failures released the table lock and the connection: the next batch goes through.
    driver().clearFaults();
    AlarmBuffers buffers(10);
    SABulkInserterHelper helper;
    buffers.addTo(helper);
    helper.execute(10, nullptr, kNoSizes);
    EXPECT_EQ(helper.getStatus(), 0);
    EXPECT_EQ(rowCount(), 10);
}

// The helper reads the vectors again at each execute and keeps no copy of the rows. The second
// batch is shorter than the first, and the three earlier rows stay in the table.
TEST_F(BulkInserterHelperTest, RefilledBuffersGoInWithASecondExecute) {
    AlarmBuffers buffers(3);
    SABulkInserterHelper helper;
    buffers.addTo(helper);
    helper.execute(3, nullptr, kNoSizes);
    ASSERT_EQ(helper.getStatus(), 0);

    buffers.fill(2, 100);
    helper.execute(2, nullptr, kNoSizes);
    EXPECT_EQ(helper.getStatus(), 0);
    EXPECT_EQ(queryRows("select ne, severity, fdn, info from alarm order by ne"),
              (std::vector<std::string>{"0|0|NE=0,SLOT=0|info 0", "1|1|NE=1,SLOT=1|info 1",
                                        "2|2|NE=2,SLOT=2|info 2", "100|0|NE=100,SLOT=0|info 100",
                                        "101|1|NE=101,SLOT=1|info 101"}));
}

TEST_F(BulkInserterHelperTest, ABufferShorterThanTheRowCountRefusesTheCall) {
    struct ShortCase {
        const char* m_pName;
        int m_iShortBuffer;  // which buffer is short (0 to 3), -1 none
        int m_iLength;       // its element count; -1: a null buffer in its place
        int m_iRows;
        bool m_bInserted;
    };
    // A null buffer counts as holding 0 elements. That is fewer than 10 rows but not fewer than 0,
    // so the same buffer is refused in one case and accepted in the other.
    const ShortCase cases[] = {
        {"last buffer one short", 3, 9, 10, false},
        {"first buffer empty", 0, 0, 10, false},
        {"null buffer", 2, -1, 10, false},
        {"null buffer with no rows", 2, -1, 0, true},
        {"all buffers longer than the rows", -1, 0, 4, true},
    };
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.m_pName);
        exec("delete from alarm");
        driver().clear();
        AlarmBuffers buffers(10);
        std::vector<int>* ne = &buffers.m_vecNe;
        std::vector<std::string>* fdn = &buffers.m_vecFdn;
        // Each case bends at most one buffer. The last one has index -1, so no branch applies and
        // ten elements serve four rows.
        if (c.m_iShortBuffer == 0)
            buffers.m_vecNe.resize(static_cast<std::size_t>(c.m_iLength));
        if (c.m_iShortBuffer == 2 && c.m_iLength < 0)
            fdn = nullptr;
        if (c.m_iShortBuffer == 3)
            buffers.m_vecInfo.resize(static_cast<std::size_t>(c.m_iLength));
        SABulkInserterHelper helper;
        helper.setTable("alarm");
        helper.addBuffer(ne);
        helper.addBuffer(&buffers.m_vecSeverity);
        helper.addBuffer(fdn);
        helper.addBuffer(&buffers.m_vecInfo);
        TraceCapture capture;
        helper.execute(c.m_iRows, nullptr, kNoSizes);
        EXPECT_EQ(helper.getStatus(), c.m_bInserted ? 0 : -1);
        EXPECT_EQ(rowCount(), c.m_bInserted ? c.m_iRows : 0);
        if (c.m_bInserted)
            continue;
        // Refused before a connection is taken: nothing reaches the engine.
        EXPECT_EQ(driver().countContaining("INSERT BATCH"), 0);
        // The log line gives the length of a null buffer as 0, and it numbers the buffers from 0,
        // so the last of the four is buffer 3.
        const long length = c.m_iLength < 0 ? 0 : c.m_iLength;
        EXPECT_EQ(capture.count(5, 16,
                                "SABulkInserterHelper::execute, buffer " +
                                    std::to_string(c.m_iShortBuffer) + " holds " +
                                    std::to_string(length) + " elements, fewer than the " +
                                    std::to_string(c.m_iRows) + " rows"),
                  1)
            << capture.dump();
    }
}

TEST_F(BulkInserterHelperTest, StoredParameterSizesNeedNoConnectionAndTheArgumentWins) {
    SABulkInserterHelper helper;
    SAString fdn("fdn");
    SAString info("info");
    // A name without a stored size gives -1.
    EXPECT_EQ(helper.getParamSize(fdn), -1);
    helper.setParamSize(fdn, 64);
    helper.setParamSize(info, 40);
    // A second call for the same name replaces the size: 48 stands and 40 is gone.
    helper.setParamSize(info, 48);
    EXPECT_EQ(helper.getParamSize(fdn), 64);
    EXPECT_EQ(helper.getParamSize(info), 48);

    // Sizes stored and given for the same and for other names apply alongside the rows.
    AlarmBuffers buffers(2);
    buffers.addTo(helper);
    helper.execute(2, nullptr, {{"fdn", 128}, {"ne", 8}});
    EXPECT_EQ(helper.getStatus(), 0);
    EXPECT_EQ(rowCount(), 2);
    // The 128 given for fdn with the execute is not written back, so the stored 64 is still there
    // for later calls.
    EXPECT_EQ(helper.getParamSize(fdn), 64);
}

TEST_F(BulkInserterHelperTest, AGuardThatCannotConnectLogsAndLeavesMinusOne) {
    makeUnreachable();
    AlarmBuffers buffers(3);
    SABulkInserterHelper helper;
    buffers.addTo(helper);
    // With no stored connection and none passed to execute, the helper has to go to the connection
    // guard.
    helper.setConnection(nullptr);
    TraceCapture capture;
    helper.execute(3, nullptr, kNoSizes);
    // The status was -1 before the call as well, so it is the log line below that shows execute
    // got as far as the guard.
    EXPECT_EQ(helper.getStatus(), -1);
    EXPECT_EQ(capture.count(5, 16,
                            "SABulkInserterHelper::execute:FMDB_CONNECTION_GUARD_ERR_RETURN_VOID "
                            "get database connection fail!"),
              1)
        << capture.dump();
    EXPECT_EQ(rowCount(), 0);
}

}  // namespace
