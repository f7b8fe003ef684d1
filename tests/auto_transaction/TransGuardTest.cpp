// CTransGuard against a real SQLite connection: its state table, the outcome of a commit, its
// failure lines, a null connection.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fmdb/auto_transaction/CTransGuard.h"
#include "fmdb/platform/host/DBTypes.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TraceCapture.h"

using Orvofmdb::CTransGuard;

namespace {

// Text of the line a successful rollback logs. capture.count is given the whole line, so a failed
// rollback, whose line goes on with ", " and the error, is counted separately.
const char* const kRolledBack = "CTransGuard::Rollback>>DB rollback!";

// Every test shares one pooled connection, opened while the test driver is installed. The driver
// counts the statements, injects faults and stands between the guard and SQLite, so a test can
// compare the driver's counts, the trace lines and the rows left in t.
class TransGuardTest : public fmdbtest::DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        exec("create table t(a integer)");
        createAbortingTable();
        // The scope comes before openConnection, so that the connection is opened with the test
        // driver in place. The clear below then drops whatever opening it recorded, and counts
        // start from zero.
        m_scope = std::make_unique<fmdbtest::TestDriver::Scope>(
            fmdbtest::TestDriver::install(SA_SQLite_Client));
        m_conn = SAPooledConnection(std::shared_ptr<SAConnection>(openConnection()));
        driver().clear();
    }
    void TearDown() override {
        // The connection is let go first, while the driver it was opened under is still installed;
        // resetting the scope first would reverse that order.
        m_conn = SAPooledConnection();
        m_scope.reset();
        DbFixture::TearDown();
    }

    fmdbtest::TestDriver& driver() { return m_scope->driver(); }

    // Runs the actions on a guard of the connection and ends it: b begin_tran, c commit_tran,
    // i an insert of one row on the connection, x an insert that makes the engine roll back the
    // transaction (its exception is expected and dropped). Returns what each commit_tran
    // returned and whether the connection was in a transaction right after it.
    std::vector<std::pair<bool, bool>> runGuard(const std::string& actions) {
        std::vector<std::pair<bool, bool>> commits;
        // The guard is local, so its destructor runs as this function returns. A rollback of work
        // left open happens there, which is why callers read counts and rows only after runGuard.
        CTransGuard guard(&m_conn);
        for (char action : actions) {
            if (action == 'b')
                guard.begin_tran();
            if (action == 'c') {
                const bool committed = guard.commit_tran();
                // The state is taken at once, because the guard's destructor could end a
                // transaction that commit_tran left open and so hide it.
                commits.emplace_back(committed, m_conn->isInTransaction());
            }
            if (action == 'i') {
                SACommand cmd(m_conn.ptr(), "insert into t values (1)");
                cmd.Execute();
            }
            if (action == 'x') {
                SACommand cmd(m_conn.ptr(), "insert into guarded values (-1)");
                EXPECT_THROW(cmd.Execute(), SAException);
            }
        }
        return commits;
    }

    // Builds the expected error text with DBExeptionToStr itself, so the tests fix the guard's
    // prefix and closing "!" but not the layout of the error.
    static std::string rendered(int code, const char* text) {
        SAException e(SA_DBMS_API_Error, code, text);
        return DBExeptionToStr(e);
    }

    std::unique_ptr<fmdbtest::TestDriver::Scope> m_scope;
    SAPooledConnection m_conn;
};

struct StateCase {
    const char* m_pName;
    const char* m_pActions;
    int m_iBegins;
    int m_iCommits;
    int m_iRollbacks;
    long long m_llRows;  // rows on disk once the guard is gone
};

TEST_F(TransGuardTest, StateTable) {
    // Without b the insert runs in autocommit and its row stays. In "bicbi" the first row is
    // committed, and the second belongs to a new transaction that the destructor rolls back: two
    // BEGINs, one COMMIT, one ROLLBACK, one row.
    const std::vector<StateCase> cases = {
        {"never begun: nothing rolled back", "i", 0, 0, 0, 1},
        {"begun and committed: nothing rolled back", "bic", 1, 1, 0, 1},
        {"begun and not committed: rolled back once", "bi", 1, 0, 1, 0},
        {"begun twice: one BEGIN", "bbi", 1, 0, 1, 0},
        {"commit on an idle guard still commits", "c", 0, 1, 0, 0},
        {"committed, begun again and left open", "bicbi", 2, 1, 1, 1},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.m_pName);
        // The table is emptied before the clear, so preparing a case adds nothing to its counts.
        exec("delete from t");
        driver().clear();
        fmdbtest::TraceCapture capture;
        runGuard(c.m_pActions);
        EXPECT_EQ(driver().count("BEGIN"), c.m_iBegins);
        EXPECT_EQ(driver().count("COMMIT"), c.m_iCommits);
        EXPECT_EQ(driver().count("ROLLBACK"), c.m_iRollbacks);
        EXPECT_EQ(queryInt("select count(*) from t"), c.m_llRows);
        EXPECT_EQ(capture.count(5, 16, kRolledBack), c.m_iRollbacks) << capture.dump();
        // The total at this level equals the number of rollback lines, so an unexpected failure
        // line would fail the case too.
        EXPECT_EQ(capture.texts(5, 16).size(), static_cast<size_t>(c.m_iRollbacks))
            << capture.dump();
    }
}

// One injected failure and its expected trace line. A negative m_llRows means the row count is not
// checked.
struct FaultCase {
    const char* m_pName;
    fmdbtest::FaultPoint m_ePoint;
    const char* m_pActions;
    std::string m_strLine;
    long long m_llRows;
};

TEST_F(TransGuardTest, FailuresAreLoggedAndSwallowed) {
    // The order matters: the loop derives the error code and text from the index, so row 1 gets
    // 901 + 1 = 902 and "commit refused". When BEGIN fails the insert runs in autocommit, hence 1
    // row; when COMMIT fails the rollback removes it, hence 0.
    const std::vector<FaultCase> cases = {
        {"BEGIN fails: the guard stays idle", fmdbtest::FaultPoint::Begin, "bi",
         "CTransGuard::begin_tran>> " + rendered(901, "begin refused") + "!", 1},
        {"COMMIT fails: rolled back at once", fmdbtest::FaultPoint::Commit, "bic",
         "CTransGuard::commit_tran>> " + rendered(902, "commit refused") + "!", 0},
        {"ROLLBACK fails", fmdbtest::FaultPoint::Rollback, "bi",
         "CTransGuard::Rollback>>DB rollback, " + rendered(903, "rollback refused") + "!", -1},
    };
    const char* texts[] = {"begin refused", "commit refused", "rollback refused"};
    for (size_t i = 0; i < cases.size(); ++i) {
        const FaultCase& c = cases[i];
        SCOPED_TRACE(c.m_pName);
        // Cases share the connection, so a transaction left by an earlier one is ended before t is
        // emptied.
        m_conn->Rollback();
        exec("delete from t");
        driver().clearFaults();
        driver().inject(fmdbtest::Fault::at(c.m_ePoint).error(901 + static_cast<int>(i), texts[i]));
        fmdbtest::TraceCapture capture;
        // The destructor's work is inside this call as well, so a fault met while the guard ends
        // must also be swallowed.
        EXPECT_NO_THROW(runGuard(c.m_pActions));
        EXPECT_EQ(capture.count(5, 16, c.m_strLine), 1) << capture.dump();
        // Only the refused COMMIT leads to a rollback that succeeds. After a refused BEGIN there
        // is nothing to roll back, and a refused ROLLBACK logs its failure line instead.
        const bool rolledBack = c.m_ePoint == fmdbtest::FaultPoint::Commit;
        EXPECT_EQ(capture.count(5, 16, kRolledBack), rolledBack ? 1 : 0) << capture.dump();
        if (c.m_llRows >= 0) {
            EXPECT_EQ(queryInt("select count(*) from t"), c.m_llRows);
        }
    }
}

struct CommitCase {
    const char* m_pName;
    const char* m_pActions;
    bool m_bCommitFault;  // the COMMIT is refused
    bool m_bCommitted;
    long long m_llRows;
    int m_iRollbacks;
    int m_iCommitLines;  // "CTransGuard::commit_tran>> ...!" lines
};

// commit_tran tells whether the work is on disk, and a failed commit leaves no transaction open:
// the caller neither loses rows silently nor runs later statements in a transaction it thinks
// ended.
TEST_F(TransGuardTest, CommitTellsItsOutcomeAndLeavesNoTransactionOpen) {
    // In "bixc" the engine ends the transaction at x and takes the row of i with it, so c has
    // nothing left to commit and must return false with one failure line. A bare "c" lost no work
    // and returns true.
    const std::vector<CommitCase> cases = {
        {"committed", "bic", false, true, 1, 0, 0},
        {"nothing to commit", "c", false, true, 0, 0, 0},
        {"COMMIT refused", "bic", true, false, 0, 1, 1},
        {"rolled back by the engine", "bixc", false, false, 0, 1, 1},
        {"rolled back by the engine before any other work", "bxc", false, false, 0, 1, 1},
    };
    for (const CommitCase& c : cases) {
        SCOPED_TRACE(c.m_pName);
        exec("delete from t");
        driver().clearFaults();
        if (c.m_bCommitFault)
            driver().inject(
                fmdbtest::Fault::at(fmdbtest::FaultPoint::Commit).error(28, "disk full"));
        // Clearing after the injection relies on clear() leaving faults in place; clearFaults() is
        // what removes them.
        driver().clear();
        fmdbtest::TraceCapture capture;
        std::vector<std::pair<bool, bool>> commits;
        EXPECT_NO_THROW(commits = runGuard(c.m_pActions));
        // An assertion that stops the test, because the next lines index commits[0].
        ASSERT_EQ(commits.size(), 1u);
        EXPECT_EQ(commits[0].first, c.m_bCommitted);
        EXPECT_FALSE(commits[0].second) << "a transaction is still open after the commit";
        // Checked again now that the guard is gone; the pair above holds the state right after
        // commit_tran.
        EXPECT_FALSE(m_conn->isInTransaction());
        EXPECT_EQ(queryInt("select count(*) from t"), c.m_llRows);
        EXPECT_EQ(driver().count("ROLLBACK"), c.m_iRollbacks);
        // Only the prefix is matched, since the error text differs between an injected fault and a
        // rollback by the engine.
        EXPECT_EQ(capture.countContaining(5, 16, "CTransGuard::commit_tran>> "), c.m_iCommitLines)
            << capture.dump();
    }
    // The connection works in autocommit again.
    SACommand(m_conn.ptr(), "insert into t values (2)").Execute();
    // The last case ended with no rows, so the count of 1 is the insert above.
    EXPECT_EQ(queryInt("select count(*) from t"), 1);
}

TEST_F(TransGuardTest, NullConnectionIsAFailedBeginNotACrash) {
    SAException noConnection(SA_Library_Error, -1, "CTransGuard: no connection");
    const std::string line = DBExeptionToStr(noConnection);
    SAPooledConnection empty;
    // Both ways of having no connection, a null pointer and a pooled connection holding nothing,
    // must give the same error line.
    for (SAPooledConnection* conn : {static_cast<SAPooledConnection*>(nullptr), &empty}) {
        SCOPED_TRACE(conn == nullptr ? "null pointer" : "empty pooled connection");
        fmdbtest::TraceCapture capture;
        {
            // The inner block ends the guard before the lines are counted, so a line from its
            // destructor would break the total of 2.
            CTransGuard guard(conn);
            guard.begin_tran();
            EXPECT_FALSE(guard.commit_tran());
        }
        EXPECT_EQ(capture.count(5, 16, "CTransGuard::begin_tran>> " + line + "!"), 1)
            << capture.dump();
        EXPECT_EQ(capture.count(5, 16, "CTransGuard::commit_tran>> " + line + "!"), 1)
            << capture.dump();
        EXPECT_EQ(capture.entries().size(), 2u) << capture.dump();
    }
}

}  // namespace
