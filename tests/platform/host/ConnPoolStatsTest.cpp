// Tests of the pool's figures: counts of now and totals since the pool opened.
#include <gtest/gtest.h>

#include <ace/Time_Value.h>

#include <chrono>
#include <thread>

#include "fmdb/platform/host/OrvoDBConnPoolMgr.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestDriver.h"

namespace {

// Fixture for the tests of the pool's figures; each test opens its own pool through pool() and
// reads getStatistics() between steps.
class ConnPoolStatsTest : public fmdbtest::DbFixture {
protected:
    // One connection opens at once and one is kept. The idle timeout of 600 seconds is far longer
    // than a test, so no idle connection closes and upsets the counts.
    OrvoDBConnPool* pool(unsigned int max) {
        return OrvoDBConnPoolMgr::instance()->createDBConnPool("ALARMDB", dbPath(), "fm", "pw",
                                                               "sqlite", max, 1, 1, "", 600);
    }
};

TEST_F(ConnPoolStatsTest, CountsFollowCheckOutsAndReleases) {
    OrvoDBConnPool* p = pool(3);
    ASSERT_NE(p, nullptr);
    OrvoDBConnPoolStats stats = p->getStatistics();
    EXPECT_EQ(stats.m_nOpen, 1u);
    EXPECT_EQ(stats.m_nLent, 0u);
    EXPECT_EQ(stats.m_nIdle, 1u);
    EXPECT_EQ(stats.m_nCheckouts, 0u);

    // The first call takes the idle connection and the second has to open another, so open goes
    // from 1 to 2. With a maximum of 3 neither call waits.
    OrvoTransaction* a = p->getTransaction(nullptr);
    OrvoTransaction* b = p->getTransaction(nullptr);
    stats = p->getStatistics();
    EXPECT_EQ(stats.m_nOpen, 2u);
    EXPECT_EQ(stats.m_nLent, 2u);
    EXPECT_EQ(stats.m_nIdle, 0u);
    EXPECT_EQ(stats.m_nCheckouts, 2u);
    EXPECT_EQ(stats.m_nWaits, 0u);

    p->releaseTransaction(*a);
    p->releaseTransaction(*b);
    stats = p->getStatistics();
    EXPECT_EQ(stats.m_nOpen, 2u);
    EXPECT_EQ(stats.m_nLent, 0u);
    EXPECT_EQ(stats.m_nIdle, 2u);
    // Checkouts are a running total: releasing lowers lent from 2 to 0 but leaves this at 2.
    EXPECT_EQ(stats.m_nCheckouts, 2u);
    EXPECT_EQ(stats.m_nWaiting, 0u);
}

TEST_F(ConnPoolStatsTest, TimedOutWaitCountsAsWaitAndTimeout) {
    OrvoDBConnPool* p = pool(1);
    OrvoTransaction* held = p->getTransaction(nullptr);
    // Seconds first, then microseconds: 200 * 1000 is 200 ms.
    const ACE_Time_Value wait(0, 200 * 1000);
    EXPECT_EQ(p->getTransaction(&wait), nullptr);
    const OrvoDBConnPoolStats stats = p->getStatistics();
    // Only the successful call counts as a checkout; the one that timed out adds to waits and
    // timeouts instead.
    EXPECT_EQ(stats.m_nCheckouts, 1u);
    EXPECT_EQ(stats.m_nWaits, 1u);
    EXPECT_EQ(stats.m_nTimeouts, 1u);
    EXPECT_GE(stats.m_nLongestWaitUs, 150u * 1000u);
    EXPECT_EQ(stats.m_nWaiting, 0u);
    p->releaseTransaction(*held);
}

TEST_F(ConnPoolStatsTest, CallerBlockedOnAFullPoolShowsAsWaiting) {
    OrvoDBConnPool* p = pool(1);
    OrvoTransaction* held = p->getTransaction(nullptr);
    // Written by the waiter thread and read only after join(), so it needs no lock.
    OrvoTransaction* got = nullptr;
    std::thread waiter([&] { got = p->getTransaction(nullptr); });
    // The waiter shows up once it is inside the wait; no figure is expected before that.
    for (int i = 0; i < 500 && p->getStatistics().m_nWaiting == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(p->getStatistics().m_nWaiting, 1u);
    p->releaseTransaction(*held);
    waiter.join();
    ASSERT_EQ(got, held);
    const OrvoDBConnPoolStats stats = p->getStatistics();
    EXPECT_EQ(stats.m_nWaiting, 0u);
    EXPECT_EQ(stats.m_nWaits, 1u);
    EXPECT_EQ(stats.m_nTimeouts, 0u);
    // The first borrower and the waiter make two checkouts. A wait that ends with a connection
    // counts as a wait but not as a timeout.
    EXPECT_EQ(stats.m_nCheckouts, 2u);
    p->releaseTransaction(*got);
}

TEST_F(ConnPoolStatsTest, DeadConnectionReplacedIsCounted) {
    // Must come before pool(), so that the pool's connection is opened through the test driver and
    // killConnections() reaches it.
    auto scope = fmdbtest::TestDriver::install(SA_SQLite_Client);
    OrvoDBConnPool* p = pool(1);
    ASSERT_NE(p, nullptr);
    scope->killConnections();
    OrvoTransaction* t = p->getTransaction(nullptr);
    ASSERT_NE(t, nullptr);
    p->releaseTransaction(*t);
    EXPECT_EQ(p->getStatistics().m_nReplaced, 1u);
}

}  // namespace
