// The Sybase version check against scripted answers of "select @@version" on a Sybase-typed
// pool (SQLite underneath, through the test driver).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "tests/db_maintain/MaintainFixture.h"
#include "tests/support/TestDriver.h"

using fmdbtest::DbConfig;
using fmdbtest::Match;
using Orvofmdb::CDBMaintain;
using sqlapi::driver::MemoryStatement;

namespace {

// Each test opens a pool of a chosen client type, holds one connection of it, scripts the answer
// to this query and then asks the maintainer for the version. The codes are 1 for 12.0, 2 for 15
// and 3 for 12.5, and 1 and 3 count as lower. getSybaseVersion sends the query on each call, while
// isSybaseLowerVersion keeps what it learned in the maintainer, so a new answer reaches it only
// after destroy.
const char* const kQuery = "select @@version";

class VersionTest : public fmdbtest::MaintainFixture {
protected:
    // The driver is installed before Init because Init already connects. The transaction is kept
    // in a member since m_conn is a plain pointer to the connection it has borrowed. The final
    // clear drops what opening the pool left in the driver, so that the tests count only their own
    // statements.
    void open(SAClient_t client, const char* typeText) {
        m_scope =
            std::make_unique<fmdbtest::TestDriver::Scope>(fmdbtest::TestDriver::install(client));
        DbConfig config = makeConfig();
        config.m_strType = typeText;
        writeConfig(config);
        ASSERT_EQ(maintainer()->Init(5), 33000);
        m_trans = std::make_unique<FMAutoTransaction>(maintainer()->GetDBPool(), 5);
        m_conn = m_trans->getConn().ptr();
        ASSERT_NE(m_conn, nullptr);
        driver().clear();
    }
    // The order matters: the transaction gives its connection back while the driver is still
    // installed, then the driver goes, and the base class destroys the maintainer last. m_conn
    // must not be used after the first step.
    void TearDown() override {
        m_trans.reset();
        m_scope.reset();
        MaintainFixture::TearDown();
    }

    fmdbtest::TestDriver& driver() { return m_scope->driver(); }

    // Answers the version query with one result set of these rows.
    void answerRows(const std::vector<std::string>& rows) {
        MemoryStatement script;
        // The result set is added even when rows is empty, so that case is a query that succeeds
        // without a row, not one that fails.
        script.addResultSet({"version"});
        for (const std::string& row : rows)
            script.addRow({row});
        driver().answer(Match::exact(kQuery), script);
    }

    std::unique_ptr<fmdbtest::TestDriver::Scope> m_scope;
    std::unique_ptr<FMAutoTransaction> m_trans;
    SAConnection* m_conn = nullptr;
};

struct VersionCase {
    const char* m_pName;
    std::vector<std::string> m_vecRows;
    int m_iResult;
    int m_iVersion;
    bool m_bLower;
};

TEST_F(VersionTest, VersionTextGivesTheCode) {
    open(SA_Sybase_Client, "sybase");
    // The texts show how the match works. The first holds 15432 yet is not taken for 15, because
    // the dot is part of what is looked for, and it gives 3 rather than 1 although 12 is in it.
    // The fourth holds both 15. and 12.5 and gives 2. In the last, the second row overrides the
    // first, so 15.0.2 followed by 12.5.1 gives 3.
    const std::vector<VersionCase> cases = {
        {"12.5 followed by digits is 12.5, not 12",
         {"Adaptive Server Enterprise/12.5.4/EBF 15432 ESD#8/P/Sun_svr4/OS "
          "5.8/ase1254/2105/64-bit"},
         33000,
         3,
         true},
        {"15. followed by digits",
         {"Adaptive Server Enterprise/15.0.3/EBF 16736 ESD#2/P/Linux"},
         33000,
         2,
         false},
        {"12.0", {"Adaptive Server Enterprise/12.0.0.8/P/SWR 10303 ESD#3"}, 33000, 1, true},
        {"15. is tested first",
         {"Adaptive Server Enterprise/15.5 (Adaptive Server Enterprise/12.5)"},
         33000,
         2,
         false},
        {"the last row counts",
         {"Adaptive Server Enterprise/15.0.2", "Adaptive Server Enterprise/12.5.1"},
         33000,
         3,
         true},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.m_pName);
        driver().clearAnswers();
        answerRows(c.m_vecRows);
        // 0 is none of the codes, so the value compared below must have been set by the call.
        int version = 0;
        EXPECT_EQ(maintainer()->getSybaseVersion(m_conn, version), c.m_iResult);
        EXPECT_EQ(version, c.m_iVersion);
    }
}

TEST_F(VersionTest, UnknownTextIsAnErrorAndCountsAsFifteen) {
    open(SA_Sybase_Client, "sybase");
    for (const std::vector<std::string>& rows :
         {std::vector<std::string>{"SQL Server 2019"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(rows.empty() ? "no row" : rows[0]);
        driver().clearAnswers();
        answerRows(rows);
        fmdbtest::TraceCapture capture;
        int version = 0;
        EXPECT_EQ(maintainer()->getSybaseVersion(m_conn, version), 33002);
        // The call fails, yet version is still set to 2, so a caller that ignores the result
        // carries on as with 15.
        EXPECT_EQ(version, 2);
        EXPECT_TRUE(capture.has(5, 16,
                                "CDBMaintain::getSybaseVersion, get sybase version error! "
                                "RealVersion Info: " +
                                    (rows.empty() ? std::string() : rows[0])))
            << capture.dump();
        EXPECT_TRUE(capture.has(2, 16, "CDBMaintain::getSybaseVersion")) << capture.dump();
    }
}

TEST_F(VersionTest, LowerVersionAsksTheServerOnce) {
    open(SA_Sybase_Client, "sybase");
    answerRows({"Adaptive Server Enterprise/12.5.0.3/EBF 11449 ESD#4"});
    fmdbtest::TraceCapture capture;
    EXPECT_TRUE(maintainer()->isSybaseLowerVersion(m_conn));
    EXPECT_TRUE(maintainer()->isSybaseLowerVersion(m_conn));
    // The second call is answered from the kept code 3, and the trace line is likewise written
    // only when the server is asked.
    EXPECT_EQ(driver().count(kQuery), 1);
    EXPECT_EQ(capture.count(2, 16,
                            "CDBMaintain::isSybaseLowerVersion,iVersion = 3 ( 1 == sybase12; 2== "
                            "sybase15; 3 == sybase12.5  )"),
              1)
        << capture.dump();
}

TEST_F(VersionTest, FailingQueryLeavesFifteenAndIsNotRepeated) {
    open(SA_Sybase_Client, "sybase");
    driver().inject(fmdbtest::Fault::at(fmdbtest::FaultPoint::Execute, Match::exact(kQuery))
                        .always()
                        .error(2812, "Stored procedure not found"));
    fmdbtest::TraceCapture capture;
    int version = 0;
    EXPECT_EQ(maintainer()->getSybaseVersion(m_conn, version), 33002);
    EXPECT_EQ(version, 2);
    // The result and the version are the same as for an unknown text; only this line, with the
    // driver's own code and message, tells the two apart.
    EXPECT_TRUE(capture.has(5, 16,
                            "dberr:Call Function:saveFlatBufferToDB.RealVersion Info;Error "
                            "Class:3;NativeCode:2812;Error Msg:Stored procedure not found;Error "
                            "At:-1"))
        << capture.dump();

    // Removes the fault and the earlier statements. The two calls that follow may account for one
    // query between them, even though no version text was ever obtained.
    driver().clear();
    EXPECT_FALSE(maintainer()->isSybaseLowerVersion(m_conn));
    EXPECT_FALSE(maintainer()->isSybaseLowerVersion(m_conn));
    EXPECT_EQ(driver().count(kQuery), 1);
}

TEST_F(VersionTest, OracleAsksNothing) {
    open(SA_Oracle_Client, "oracle");
    // On a Sybase pool this text would give 3 and so true; the false below therefore comes from
    // the client type, before any query is sent.
    answerRows({"Adaptive Server Enterprise/12.5.4"});
    EXPECT_FALSE(maintainer()->isSybaseLowerVersion(m_conn));
    EXPECT_EQ(driver().count(kQuery), 0);
    EXPECT_TRUE(driver().statements().empty());
}

}  // namespace
