// Statement execution with retries against a real SQLite file, one table of cases: attempts,
// sleeps, the lines of each attempt, the service status that stops retrying, and what reached
// the file.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/FMDBTools/ExecutionFixture.h"
#include "tests/support/TraceCapture.h"

using fmdbtest::ExecOp;

namespace {

const char* const kHit = fmdbtest::kHitSql;
const char* const kMiss = fmdbtest::kMissSql;
const char* const kDdl = "create table if not exists d(a integer)";
constexpr int kEvery = -1;      // a fault at every execution of the statement
constexpr int kUnset = -1;      // the service flag left as a fresh one has it (status 1)
constexpr bool kNoConf = true;  // the configuration file is missing: the guard fails

struct ExecCase {
    const char* m_pName;
    ExecOp m_eOp;
    const char* m_pSql;
    unsigned int m_nTryCount;
    bool m_bFailOnNoRows;          // ExecuteSQL only
    int m_iServiceStatus;          // kUnset or the status stored before the call
    std::vector<int> m_vecFaults;  // executions of the statement that throw, from 1, or kEvery
    bool m_bNoConfiguration;
    // Expected:
    int m_iResult;
    int m_iExecutions;                     // executions of the statement that reached the driver
    int m_iSleeps;                         // 1000 ms sleeps
    int m_iNoRowLines;                     // "ExecuteSQL, effected row is 0, sql: %s"
    std::vector<int> m_vecFailedAttempts;  // attempts that threw, in order
    bool m_bStopping;                      // "%s, the system is stopping!"
    long long m_llValue;                   // v of row 1 afterwards
};

void PrintTo(const ExecCase& c, std::ostream* os) {
    *os << c.m_pName;
}

// clang-format off
const std::vector<ExecCase> kCases = {
    // name, op, sql, tryCount, failOnNoRows, status, faults,
    //     no configuration, result, executions, sleeps, no-row lines, failed attempts,
    //     stopping, value
    {"PlainNoRowIsDoneWhenAllowed",           ExecOp::Plain,     kMiss, 3, false, 2,      {},
        false,  33000, 1, 0, 1, {},     false, 0},
    {"PlainNoRowFailsEveryAttemptWhenAsked",  ExecOp::Plain,     kMiss, 3, true,  2,      {},
        false,  33002, 3, 3, 3, {},     false, 0},
    {"PlainDdlFailsEveryAttemptWhenAsked",    ExecOp::Plain,     kDdl,  2, true,  2,      {},
        false,  33002, 2, 2, 2, {},     false, 0},
    {"PlainTryCountZeroMakesNoAttempt",       ExecOp::Plain,     kHit,  0, false, 2,      {},
        false,  33002, 0, 0, 0, {},     false, 0},
    {"OneTableTryCountZeroMakesNoAttempt",    ExecOp::OneTable,  kHit,  0, false, 2,      {},
        false,  33002, 0, 0, 0, {},     false, 0},
    {"PlainOneFailedAttemptDoesNotSleep",     ExecOp::Plain,     kHit,  1, false, 2,      {kEvery},
        false,  33002, 1, 0, 0, {1},    false, 0},
    {"OneTableOneFailedAttemptSleepsOnce",    ExecOp::OneTable,  kHit,  1, false, 2,      {kEvery},
        false,  33002, 1, 1, 0, {1},    false, 0},
    {"PlainExceptionInAttemptTwoOfThree",     ExecOp::Plain,     kMiss, 3, true,  2,      {2},
        false,  33002, 3, 3, 2, {2},    false, 0},
    {"PlainSucceedsAfterTwoExceptions",       ExecOp::Plain,     kHit,  3, false, 2,      {1, 2},
        false,  33000, 3, 2, 0, {1, 2}, false, 1},
    {"OneTableSucceedsAfterTwoExceptions",    ExecOp::OneTable,  kHit,  3, false, 2,      {1, 2},
        false,  33000, 3, 2, 0, {1, 2}, false, 1},
    {"MultiOneFailsEveryAttemptLikeOneTable", ExecOp::MultiOne,  kHit,  2, false, 2,      {kEvery},
        false,  33002, 2, 2, 0, {1, 2}, false, 0},
    {"MultiTwoSucceedsAfterAnException",      ExecOp::MultiTwo,  kHit,  3, false, 2,      {1},
        false,  33000, 2, 1, 0, {1},    false, 1},
    {"MultiNoneRunsTheStatement",             ExecOp::MultiNone, kHit,  3, false, 2,      {},
        false,  33000, 1, 0, 0, {},     false, 1},
    {"PlainStoppingEndsTheRetries",           ExecOp::Plain,     kHit,  3, false, 1,      {kEvery},
        false,  33002, 1, 0, 0, {1},    true,  0},
    {"OneTableFreshFlagEndsTheRetries",       ExecOp::OneTable,  kHit,  3, false, kUnset, {kEvery},
        false,  33002, 1, 0, 0, {1},    true,  0},
    {"MultiTwoStoppingEndsTheRetries",        ExecOp::MultiTwo,  kHit,  3, false, 1,      {kEvery},
        false,  33002, 1, 0, 0, {1},    true,  0},
    {"PlainGuardFailureEndsAtOnce",           ExecOp::Plain,     kHit,  3, false, 2,      {},
        kNoConf,33002, 0, 0, 0, {},     false, 0},
    {"OneTableGuardFailureEndsAtOnce",        ExecOp::OneTable,  kHit,  3, false, 2,      {},
        kNoConf,33002, 0, 0, 0, {},     false, 0},
};
// clang-format on

// The texts of the lines whose text starts with prefix, in order.
std::vector<std::string> linesStartingWith(const std::vector<std::string>& texts,
                                           const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& text : texts) {
        if (text.compare(0, prefix.size(), prefix) == 0)
            found.push_back(text);
    }
    return found;
}

class ExecutionCaseTest : public fmdbtest::ExecutionFixture,
                          public ::testing::WithParamInterface<ExecCase> {};

TEST_P(ExecutionCaseTest, AttemptsSleepsAndLines) {
    const ExecCase& c = GetParam();
    const std::string sql = c.m_pSql;
    const std::string op = fmdbtest::opName(c.m_eOp);
    if (c.m_iServiceStatus != kUnset)
        setServiceStatus(c.m_iServiceStatus);
    for (int nth : c.m_vecFaults) {
        fmdbtest::Fault fault =
            fmdbtest::Fault::at(fmdbtest::FaultPoint::Execute, fmdbtest::Match::exact(sql));
        if (nth == kEvery)
            fault.always();
        else
            fault.nth(nth);
        driver().inject(fault.error(1205, "deadlock"));
    }
    if (c.m_bNoConfiguration)
        setEnv("FMDB_CONFIG", dir().file("missing.ini"));

    fmdbtest::TraceCapture capture;
    EXPECT_EQ(fmdbtest::runOp(c.m_eOp, sql, c.m_nTryCount, c.m_bFailOnNoRows), c.m_iResult)
        << capture.dump();

    EXPECT_EQ(driver().count(sql), c.m_iExecutions);
    EXPECT_EQ(sleeps(), std::vector<unsigned long>(c.m_iSleeps, 1000ul));
    EXPECT_EQ(value(), c.m_llValue);
    EXPECT_EQ(capture.count(3, 16, "ExecuteSQL, effected row is 0, sql: " + sql), c.m_iNoRowLines)
        << capture.dump();

    // One database error line per failed attempt, each with its label.
    std::vector<std::string> errors;
    std::vector<std::string> attemptLines;
    for (int attempt : c.m_vecFailedAttempts) {
        const std::string label = c.m_eOp == ExecOp::Plain
                                      ? "CFMDBTools::ExecuteSQL,sqlstring(" + sql + ")trycount(" +
                                            std::to_string(attempt) + ")"
                                      : "CFMDBTools::" + op;
        errors.push_back("dberr:Call Function:" + label +
                         ";Error Class:3;NativeCode:1205;Error Msg:deadlock;Error At:-1");
        attemptLines.push_back(op + ", failed for the " + std::to_string(attempt) +
                               " times, sql string: " + sql);
    }
    EXPECT_EQ(linesStartingWith(capture.texts(5, 16), "dberr:"), errors) << capture.dump();
    EXPECT_EQ(capture.count(5, 16, "CFMDBTools::" + op + ", the system is stopping!"),
              c.m_bStopping ? 1 : 0)
        << capture.dump();
    EXPECT_EQ(capture.count(5, 16, "FMDB_CONNECTION_GUARD Get database connection fail!"),
              c.m_bNoConfiguration ? 1 : 0)
        << capture.dump();

    if (fmdbtest::isLocked(c.m_eOp)) {
        EXPECT_EQ(capture.count(5, 16, op + ", sql: " + sql), 1) << capture.dump();
        EXPECT_EQ(linesStartingWith(capture.texts(2, 16), op + ", failed for the "), attemptLines)
            << capture.dump();
        // The closing line only when the attempts ran out.
        const bool exhausted = c.m_iResult == 33002 && !c.m_bStopping && !c.m_bNoConfiguration;
        EXPECT_EQ(capture.count(5, 16, op + ", failed"), exhausted ? 1 : 0) << capture.dump();
    } else {
        EXPECT_EQ(capture.countContaining(2, 16, "failed for the"), 0) << capture.dump();
        EXPECT_EQ(capture.countContaining(5, 16, "ExecuteSql"), 0) << capture.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExecutionCaseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ExecCase>& info) {
                             return std::string(info.param.m_pName);
                         });

class ExecutionTest : public fmdbtest::ExecutionFixture {};

// The label of ExecuteSQL's database error is formatted into 4096 bytes: a longer statement is
// cut to 4095 characters there, while the statement itself runs whole.
TEST_F(ExecutionTest, LongStatementIsCutInTheErrorLabelOnly) {
    setServiceStatus(2);
    const std::string sql = std::string(kHit) + " /*" + std::string(5000, 'x') + "*/";
    driver().inject(fmdbtest::Fault::at(fmdbtest::FaultPoint::Execute, fmdbtest::Match::exact(sql))
                        .error(1205, "deadlock"));
    fmdbtest::TraceCapture capture;
    EXPECT_EQ(Orvofmdb::CFMDBTools::ExecuteSQL(sql, 2, false), 33000);
    EXPECT_EQ(value(), 1);

    const std::string label =
        ("CFMDBTools::ExecuteSQL,sqlstring(" + sql + ")trycount(1)").substr(0, 4095);
    EXPECT_EQ(linesStartingWith(capture.texts(5, 16), "dberr:"),
              std::vector<std::string>{"dberr:Call Function:" + label +
                                       ";Error Class:3;NativeCode:1205;Error Msg:deadlock;"
                                       "Error At:-1"});
}

// A NUL byte inside the text would cut the statement short for the engine (here a DELETE without
// its WHERE); each operation reports the refused text as a failure and nothing runs.
TEST_F(ExecutionTest, TextWithANulByteFailsAndRunsNothing) {
    setServiceStatus(2);
    const std::string sql("DELETE FROM t\0 WHERE id = 3", 27);
    for (fmdbtest::ExecOp op :
         {fmdbtest::ExecOp::Plain, fmdbtest::ExecOp::OneTable, fmdbtest::ExecOp::MultiTwo}) {
        SCOPED_TRACE(fmdbtest::opName(op));
        fmdbtest::TraceCapture capture;
        EXPECT_EQ(fmdbtest::runOp(op, sql, 1), 33002);
        EXPECT_EQ(queryInt("select count(*) from t"), 1);
        EXPECT_TRUE(capture.hasContaining(5, 16, "NUL byte")) << capture.dump();
    }
}

}  // namespace
