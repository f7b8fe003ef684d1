// The engine ending a caller's transaction by itself: a pooled transaction under CTransGuard or
// on the bare connection whose second statement fails while the engine rolls the transaction
// back (an injected full disk, or a trigger's RAISE(ROLLBACK) in the engine itself). A caller
// who ignores the statement's failure and commits is told the commit failed; nothing of the
// transaction is in the file, nothing ran outside it, and the connection goes back to the pool
// clean.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fmdb/auto_transaction/CTransGuard.h"
#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "tests/reliability/ReliabilityFixture.h"
#include "tests/support/TestDriver.h"

namespace {

using fmdbtest::Fault;
using fmdbtest::FaultPoint;
using fmdbtest::Match;
using Orvofmdb::CDBMaintain;

// How the engine comes to roll back, and how the caller commits.
struct RollbackCase {
    const char* m_pName;
    bool m_bTrigger;     // a trigger in the file, else an injected full disk
    bool m_bTransGuard;  // CTransGuard, else BeginTrans and Commit on the connection
};

class EngineRollbackTest : public fmdbtest::ReliabilityFixture,
                           public ::testing::WithParamInterface<RollbackCase> {
protected:
    void SetUp() override {
        ReliabilityFixture::SetUp();
        m_driver.emplace(fmdbtest::TestDriver::install(SA_SQLite_Client));
        exec("create table alarm(id integer, text varchar(32))");
        if (GetParam().m_bTrigger) {
            createAbortingTrigger("alarm", "new.id = 2", "the engine gives the transaction up");
        } else {
            m_driver->driver().inject(
                Fault::at(FaultPoint::Execute, Match::containing("insert into alarm"))
                    .nth(2)
                    .rollsBack()
                    .error(13, "database or disk is full"));
        }
        ASSERT_EQ(CDBMaintain::instance()->Init(1), Orvofmdb::kFMDBSuccess);
    }
    void TearDown() override {
        ReliabilityFixture::TearDown();
        m_driver.reset();
    }

    // Inserts id on connection; false when the statement failed (the careless caller goes on).
    static bool insert(SAConnection* connection, long id) {
        try {
            SACommand command(connection, "insert into alarm values(:1, 'in a transaction')");
            command.ParamByIndex(0).setAsLong() = id;
            command.Execute();
            return true;
        } catch (SAException&) {
            return false;
        }
    }

    std::optional<fmdbtest::TestDriver::Scope> m_driver;
};

TEST_P(EngineRollbackTest, CommitAfterTheEngineRolledBackFailsAndLeavesNothing) {
    OrvoDBConnPool* pool = CDBMaintain::instance()->GetDBPool();
    bool committed = true;
    {
        FMAutoTransaction trans(pool, 1);
        ASSERT_NE(trans.getTrans(), nullptr);
        SAPooledConnection* pooled = trans.getConnPtr();
        if (GetParam().m_bTransGuard) {
            Orvofmdb::CTransGuard guard(pooled);
            guard.begin_tran();
            EXPECT_TRUE(insert(pooled->ptr(), 1));
            EXPECT_FALSE(insert(pooled->ptr(), 2));
            EXPECT_FALSE(insert(pooled->ptr(), 3)) << "a statement ran outside the transaction";
            committed = guard.commit_tran();
        } else {
            SAConnection* connection = pooled->ptr();
            connection->BeginTrans();
            EXPECT_TRUE(insert(connection, 1));
            EXPECT_FALSE(insert(connection, 2));
            EXPECT_FALSE(insert(connection, 3)) << "a statement ran outside the transaction";
            try {
                connection->Commit();
            } catch (SAException&) {
                committed = false;
                connection->Rollback();
            }
        }
    }
    EXPECT_FALSE(committed) << "the commit reported success for a transaction the engine undid";
    EXPECT_EQ(queryInt("select count(*) from alarm"), 0);
    EXPECT_EQ(pool->getCurrentTransCount(), 0u);

    // The one connection of the pool comes back clean and works.
    FMAutoTransaction next(pool, 1);
    ASSERT_NE(next.getTrans(), nullptr);
    SAConnection* connection = next.getConnPtr()->ptr();
    EXPECT_FALSE(connection->isInTransaction());
    EXPECT_TRUE(insert(connection, 7));
    EXPECT_EQ(queryRows("select id from alarm"), std::vector<std::string>{"7"});
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineRollbackTest,
                         ::testing::Values(RollbackCase{"FullDiskTransGuard", false, true},
                                           RollbackCase{"FullDiskConnection", false, false},
                                           RollbackCase{"TriggerTransGuard", true, true},
                                           RollbackCase{"TriggerConnection", true, false}),
                         [](const ::testing::TestParamInfo<RollbackCase>& info) {
                             return std::string(info.param.m_pName);
                         });

}  // namespace
