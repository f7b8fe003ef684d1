// The row inserter on a real SQLite file: its statement text and positional bindings, empty
// texts by client type, the status of each failure, a helper without values, repeated and
// copied helpers, and a connection guard that cannot connect.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/StatementHelper/SAInserterHelper.h"
#include "fmdb/platform/sqlapi/drivers/MemoryStatement.h"
#include "tests/StatementHelper/HelperFixture.h"
#include "tests/support/WordSize.h"

using fmdbtest::ClientCase;
using fmdbtest::Fault;
using fmdbtest::FaultPoint;
using fmdbtest::Match;
using fmdbtest::TraceCapture;

namespace {

const char* const kThreeValues = "insert into T values(:CruInsert0,:CruInsert1,:CruInsert2)";

class InserterHelperTest : public fmdbtest::HelperFixture {
protected:
    void SetUp() override {
        HelperFixture::SetUp();
        exec("create table T(a bigint, b varchar(32), c bigint)");
    }

    // A helper for table T with the values 5, text and 9.
    static SAInserterHelper threeValues(const char* text) {
        SAInserterHelper helper;
        helper.setTable("T");
        helper.addValue(5L);
        helper.addValue(text);
        helper.addValue(9L);
        return helper;
    }
};

TEST_F(InserterHelperTest, BindsLongsOfTheTargetsFullWidthAndTextsByPosition) {
    SCOPED_TRACE(fmdbtest::wordSizeLabel());
    SAInserterHelper helper;
    EXPECT_EQ(helper.getStatus(), -1);
    EXPECT_EQ(helper.getTableName(), "");
    helper.setTable("T");
    // A long at the widest the target holds (beyond 32 bits where long has 64, LONG_MAX where it
    // has 32) and a text pointer each keep their full width.
    helper.addValue(fmdbtest::kWideLong);
    helper.addValue("abc");
    helper.addValue(fmdbtest::kWideNegativeLong);
    EXPECT_EQ(helper.getTableName(), "T");
    EXPECT_EQ(helper.getStatus(), -1);

    TraceCapture capture;
    helper.execute(nullptr);
    EXPECT_EQ(helper.getStatus(), 0) << capture.dump();
    EXPECT_EQ(driver().count(kThreeValues), 1);
    EXPECT_EQ(queryRows("select a, b, c from T"),
              std::vector<std::string>{std::to_string(fmdbtest::kWideLong) + "|abc|" +
                                       std::to_string(fmdbtest::kWideNegativeLong)});
    EXPECT_TRUE(capture.texts(5, 16).empty()) << capture.dump();
}

TEST_F(InserterHelperTest, PlaceholdersCountOnPastTen) {
    exec(
        "create table W(c0 integer, c1 integer, c2 integer, c3 integer, c4 integer, c5 integer, "
        "c6 integer, c7 integer, c8 integer, c9 integer, c10 integer, c11 integer)");
    SAInserterHelper helper;
    helper.setTable("W");
    std::string expected = "insert into W values(";
    for (long i = 0; i < 12; ++i) {
        helper.addValue(i * 10);
        expected += (i > 0 ? ",:CruInsert" : ":CruInsert") + std::to_string(i);
    }
    expected += ")";
    helper.execute(nullptr);
    EXPECT_EQ(helper.getStatus(), 0);
    EXPECT_EQ(driver().count(expected), 1) << expected;
    EXPECT_EQ(queryRows("select c0, c9, c10, c11 from W"),
              std::vector<std::string>{"0|90|100|110"});

    // A copy, and an assignment over a helper of other values, hold all twelve values.
    const SAInserterHelper copy(helper);
    SAInserterHelper assigned;
    assigned.setTable("T");
    assigned.addValue(1L);
    assigned = copy;
    SAInserterHelper(copy).execute(nullptr);
    assigned.execute(nullptr);
    EXPECT_EQ(assigned.getStatus(), 0);
    EXPECT_EQ(driver().count(expected), 3) << expected;
    EXPECT_EQ(queryRows("select c0, c9, c10, c11 from W"),
              (std::vector<std::string>{"0|90|100|110", "0|90|100|110", "0|90|100|110"}));
}

struct EmptyTextCase {
    ClientCase m_client;
    const char* m_pText;  // null or ""
    bool m_bNull;         // NULL in the table; else the empty text
};

TEST_F(InserterHelperTest, EmptyTextIsTheEmptyStringOnOracleAndNullElsewhere) {
    const EmptyTextCase cases[] = {
        {fmdbtest::kOracle, nullptr, false}, {fmdbtest::kOracle, "", false},
        {fmdbtest::kSybase, nullptr, true},  {fmdbtest::kSybase, "", true},
        {fmdbtest::kSqlite, nullptr, true},  {fmdbtest::kSqlite, "", true},
    };
    for (const EmptyTextCase& c : cases) {
        SCOPED_TRACE(std::string(c.m_client.m_pType) + (c.m_pText ? " empty text" : " null"));
        exec("delete from T");
        // Each execute is the first guarded call after the maintainer was dropped, so it also
        // initialises the maintainer from which the client type is read.
        useClient(c.m_client);
        SAInserterHelper helper = threeValues(c.m_pText);
        helper.execute(nullptr);
        ASSERT_EQ(helper.getStatus(), 0);
        EXPECT_EQ(isNullThroughLibrary("select b from T"), c.m_bNull);
        EXPECT_EQ(queryInt("select count(*) from T where a = 5 and c = 9"), 1);
        if (!c.m_bNull) {
            EXPECT_EQ(queryText("select b from T"), "");
        }
    }
}

struct FailureCase {
    const char* m_pName;
    int m_iNativeCode;
    const char* m_pText;
    int m_iStatus;
};

TEST_F(InserterHelperTest, DatabaseFailuresLeaveTheirStatusAndTheLogLine) {
    const FailureCase cases[] = {
        {"3621", 3621, "command aborted", -2},
        {"UTF8 is null", 1, "UTF8 is null: conversion failed", -3},
        {"native code tested first", 3621, "UTF8 is null", -2},
        {"prefix shorter than twelve characters", 1, "UTF8 is nul", -1},
        {"text only inside", 1, "column b: UTF8 is null", -1},
        {"other", 19, "constraint failed", -1},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.m_pName);
        driver().clearFaults();
        driver().inject(Fault::at(FaultPoint::Execute, Match::exact(kThreeValues))
                            .error(c.m_iNativeCode, c.m_pText));
        TraceCapture capture;
        SAInserterHelper helper = threeValues("abc");
        helper.execute(nullptr);
        EXPECT_EQ(helper.getStatus(), c.m_iStatus);
        EXPECT_EQ(dbErrors(capture, "Call Function:SAInserterHelper::execute;"), 1)
            << capture.dump();
        EXPECT_EQ(dbErrors(capture, std::string(";NativeCode:") + std::to_string(c.m_iNativeCode) +
                                        ";Error Msg:" + c.m_pText + ";"),
                  1);
        EXPECT_EQ(queryInt("select count(*) from T"), 0);
    }
    // The failures released the table lock and the connection: the next insert goes through.
    driver().clearFaults();
    SAInserterHelper helper = threeValues("abc");
    helper.execute(nullptr);
    EXPECT_EQ(helper.getStatus(), 0);
    EXPECT_EQ(queryInt("select count(*) from T"), 1);
}

TEST_F(InserterHelperTest, WithoutValuesTheTextGoesUnchangedAndTheEngineDecides) {
    struct NoValueCase {
        const char* m_pName;
        bool m_bEngineAccepts;  // scripted answer instead of SQLite's syntax error
        int m_iStatus;
    };
    const NoValueCase cases[] = {{"refused", false, -1}, {"accepted", true, 0}};
    for (const NoValueCase& c : cases) {
        SCOPED_TRACE(c.m_pName);
        driver().clear();
        driver().clearAnswers();
        if (c.m_bEngineAccepts)
            driver().answer(Match::exact("insert into T values()"),
                            sqlapi::driver::MemoryStatement().setRowsAffected(0));
        TraceCapture capture;
        SAInserterHelper helper;
        helper.setTable("T");
        helper.execute(nullptr);
        EXPECT_EQ(helper.getStatus(), c.m_iStatus);
        EXPECT_EQ(driver().count("insert into T values()"), 1);
        EXPECT_EQ(dbErrors(capture, "Call Function:SAInserterHelper::execute;"),
                  c.m_bEngineAccepts ? 0 : 1);
    }
}

TEST_F(InserterHelperTest, EachExecuteOfAHelperOrItsCopyInsertsTheRowAgain) {
    std::string text = "first";
    SAInserterHelper helper = threeValues(text.c_str());
    helper.setConnection(nullptr);
    helper.execute(nullptr);
    helper.execute(nullptr);
    EXPECT_EQ(helper.getStatus(), 0);

    SAInserterHelper copy(helper);
    SAInserterHelper assigned;
    assigned = helper;
    EXPECT_EQ(copy.getStatus(), 0);
    EXPECT_EQ(assigned.getTableName(), "T");
    // The copies share the caller's text, so they see it as it is when they run.
    text = "later";
    copy.execute(nullptr);
    assigned.execute(nullptr);
    EXPECT_EQ(assigned.getStatus(), 0);
    EXPECT_EQ(queryRows("select a, b, c from T"),
              (std::vector<std::string>{"5|first|9", "5|first|9", "5|later|9", "5|later|9"}));
}

// The statement text is kept per thread for the table and the count of values of the last row:
// a row into another table, or with another count of values, gets a text of its own, also when
// its table name is set again in the same helper.
TEST_F(InserterHelperTest, EachRowGetsTheTextOfItsTableAndItsCountOfValues) {
    exec("create table U(a bigint, b varchar(32), c bigint)");
    exec("create table V(a bigint, b varchar(32))");
    struct Row {
        const char* m_pTable;
        int m_iValues;  // 2: a and b; 3: a, b and c
    };
    const Row rows[] = {{"T", 3}, {"U", 3}, {"T", 3}, {"V", 2}, {"T", 3}, {"U", 3}};
    long number = 0;
    for (const Row& row : rows) {
        SAInserterHelper helper;
        helper.setTable("V");  // set again below: the row goes where the last name says
        helper.setTable(row.m_pTable);
        helper.addValue(++number);
        helper.addValue(row.m_pTable);
        if (row.m_iValues == 3)
            helper.addValue(number * 10);
        helper.execute(nullptr);
        EXPECT_EQ(helper.getStatus(), 0) << row.m_pTable << " " << number;
    }
    EXPECT_EQ(queryRows("select a, b, c from T order by a"),
              (std::vector<std::string>{"1|T|10", "3|T|30", "5|T|50"}));
    EXPECT_EQ(queryRows("select a, b, c from U order by a"),
              (std::vector<std::string>{"2|U|20", "6|U|60"}));
    EXPECT_EQ(queryRows("select a, b from V"), std::vector<std::string>{"4|V"});
    EXPECT_EQ(driver().count(kThreeValues), 3);
    EXPECT_EQ(driver().count("insert into U values(:CruInsert0,:CruInsert1,:CruInsert2)"), 2);
    EXPECT_EQ(driver().count("insert into V values(:CruInsert0,:CruInsert1)"), 1);
}

// The thread keeps the command of its last row with the connection it came from; once the
// connection has destroyed it (pushed out by eight other texts), the next row takes the text's
// command anew, prepared a second time, instead of the one it kept.
TEST_F(InserterHelperTest, ARowAfterItsCommandWasPushedOutOfTheConnectionPreparesItAnew) {
    Orvofmdb::CDBMaintain::destroy();
    fmdbtest::DbConfig oneConnection = config();
    oneConnection.m_strConnection = "1";  // every row and the guard below on the same connection
    writeConfig(oneConnection);
    driver().inject(Fault::at(FaultPoint::Prepare, Match::exact(kThreeValues))
                        .nth(2)
                        .error(1, "prepared anew"));
    SAInserterHelper row = threeValues("before");
    row.execute(nullptr);
    row.execute(nullptr);
    ASSERT_EQ(row.getStatus(), 0);
    {
        Orvofmdb::CFMConnectionGuard guard(Orvofmdb::FMDB_CONNECTION_GUARD, __FILE__, __LINE__,
                                           "test");
        ASSERT_TRUE(guard);
        for (int i = 0; i < 8; ++i)
            guard.ptr()->keptCommand(SAString("select " + std::to_string(i))).Execute();
    }
    SAInserterHelper after = threeValues("after");
    after.execute(nullptr);
    EXPECT_EQ(after.getStatus(), -1);  // the second prepare fails as injected
    after.execute(nullptr);
    EXPECT_EQ(after.getStatus(), 0);
    EXPECT_EQ(queryRows("select b from T"),
              (std::vector<std::string>{"before", "before", "after"}));
}

TEST_F(InserterHelperTest, AGuardThatCannotConnectLogsAndLeavesMinusOne) {
    makeUnreachable();
    TraceCapture capture;
    SAInserterHelper helper = threeValues("abc");
    helper.execute(nullptr);
    EXPECT_EQ(helper.getStatus(), -1);
    EXPECT_EQ(capture.count(5, 16,
                            "SAInserterHelper::execute:FMDB_CONNECTION_GUARD_ERR_RETURN_VOID get "
                            "database connection fail!"),
              1)
        << capture.dump();
    EXPECT_EQ(driver().countContaining("insert into"), 0);

    // A status of 0 from an earlier run goes back to -1 when the next run fails.
    useClient(fmdbtest::kSqlite);
    helper.execute(nullptr);
    ASSERT_EQ(helper.getStatus(), 0);
    makeUnreachable();
    helper.execute(nullptr);
    EXPECT_EQ(helper.getStatus(), -1);
}

}  // namespace
