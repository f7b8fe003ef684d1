// Tests of the service flag registry: initial values, the two views of the status, the pair of
// status and timestamp, the counters, and the singleton across threads and destroy().
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "fmdb/service_flag/CFMServiceFlag.h"

using Orvofm::CFMServiceFlag;

namespace {

// Starts and ends each case with no singleton, so that cases also run one after another in one
// process.
class ServiceFlag : public ::testing::Test {
protected:
    void SetUp() override { CFMServiceFlag::destroy(); }
    void TearDown() override { CFMServiceFlag::destroy(); }
    // Fetches the object anew on each call, so after destroy() it yields a new one; a pointer kept
    // from before must not be used again.
    static CFMServiceFlag* flag() { return CFMServiceFlag::instance(); }

    static void expectInitialValues() {
        EXPECT_EQ(flag()->getServiceStatus(), 1);
        EXPECT_EQ(flag()->getService3Status(), 1);
        EXPECT_EQ(flag()->getPreService3Status(), 12);
        EXPECT_EQ(flag()->getFmServiceTimestamp(), 0);
        EXPECT_EQ(flag()->GetInitCnt(), 0);
        EXPECT_EQ(flag()->GetServiceInitTime(), 0);
        // -1 is neither expected result, so a getter that left its output arguments untouched
        // would fail here.
        long lStatus = -1;
        long lTimestamp = -1;
        flag()->getService3StatusAndTimestamp(lStatus, lTimestamp);
        EXPECT_EQ(lStatus, 1);
        EXPECT_EQ(lTimestamp, 0);
    }
};

}  // namespace

TEST_F(ServiceFlag, FreshSingletonHasTheInitialValues) {
    expectInitialValues();
}

TEST_F(ServiceFlag, DestroyForgetsEverything) {
    CFMServiceFlag::destroy();  // nothing there: nothing happens
    CFMServiceFlag* pFirst = flag();
    EXPECT_EQ(flag(), pFirst);
    // Each setter gets a value that differs from the initial one (0 for 1, 99 for 0, 3 for 12,
    // 1234 for 0), so a field that outlived destroy() would show up in expectInitialValues().
    flag()->setServiceStatus(0, 99);
    flag()->setPreServiceStatus(3);
    flag()->IncreaseInitCnt();
    flag()->SetServiceInitTime(1234);
    CFMServiceFlag::destroy();
    CFMServiceFlag::destroy();
    expectInitialValues();
}

TEST_F(ServiceFlag, StatusViews) {
    struct Case {
        int m_iStored;
        int m_iFolded;  // getServiceStatus
    };
    // Only a stored 0 is folded: getServiceStatus() gives 2 for it, as for a stored 2, and
    // getService3Status() is what tells the two apart.
    const Case cases[] = {{0, 2}, {1, 1}, {2, 2}, {5, 5}, {-1, -1}};
    long lTimestamp = 1700000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_iStored);
        // Moves on before each store, from 1700000001 to 1700000005, so a timestamp left over from
        // the previous round cannot pass.
        ++lTimestamp;
        flag()->setServiceStatus(c.m_iStored, lTimestamp);
        EXPECT_EQ(flag()->getServiceStatus(), c.m_iFolded);
        EXPECT_EQ(flag()->getService3Status(), c.m_iStored);
        EXPECT_EQ(flag()->getFmServiceTimestamp(), lTimestamp);
        long lStatus = -7;
        long lReadTimestamp = -7;
        flag()->getService3StatusAndTimestamp(lStatus, lReadTimestamp);
        EXPECT_EQ(lStatus, c.m_iStored);
        EXPECT_EQ(lReadTimestamp, lTimestamp);
        // The pre-service status is a value of its own.
        EXPECT_EQ(flag()->getPreService3Status(), 12);
    }
}

TEST_F(ServiceFlag, PreServiceStatusIsStoredUnchanged) {
    // 0 is in the list to show that this status is not folded to 2 the way getServiceStatus()
    // folds its own.
    for (int iStatus : {0, 2, 12, -4}) {
        flag()->setPreServiceStatus(iStatus);
        EXPECT_EQ(flag()->getPreService3Status(), iStatus);
    }
    EXPECT_EQ(flag()->getService3Status(), 1);
}

TEST_F(ServiceFlag, CountAndInitTimeAreIndependent) {
    flag()->IncreaseInitCnt();
    flag()->IncreaseInitCnt();
    flag()->SetServiceInitTime(-5);
    // Timestamp 8 belongs to the status; the init time must still read -5 afterwards.
    flag()->setServiceStatus(0, 8);
    EXPECT_EQ(flag()->GetInitCnt(), 2);
    EXPECT_EQ(flag()->GetServiceInitTime(), -5);
    flag()->SetServiceInitTime(1700000000);
    EXPECT_EQ(flag()->GetServiceInitTime(), 1700000000);
    EXPECT_EQ(flag()->GetInitCnt(), 2);
}

TEST_F(ServiceFlag, ConcurrentFirstCallsShareOneObject) {
    constexpr int kThreads = 8;
    std::promise<void> startSignal;
    // Shared, because a plain future can be consumed only once and all eight threads wait on this
    // one.
    std::shared_future<void> start = startSignal.get_future().share();
    std::vector<CFMServiceFlag*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value since the loop changes it while the threads run; the rest may be
        // captured by reference because the joins come before those locals end.
        threads.emplace_back([&, i] {
            start.wait();
            // Each thread writes its own element and the vector is not resized meanwhile, so no
            // lock is needed.
            seen[i] = CFMServiceFlag::instance();
        });
    }
    startSignal.set_value();
    for (std::thread& t : threads) {
        t.join();
    }
    for (CFMServiceFlag* pSeen : seen) {
        // Eight null pointers would also equal one another, hence the separate check.
        EXPECT_NE(pSeen, nullptr);
        EXPECT_EQ(pSeen, seen[0]);
    }
}

TEST_F(ServiceFlag, ConcurrentIncreasesAreAllCounted) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 10000;
    // Created before the threads start, so that only the increments compete and not the creation.
    CFMServiceFlag* pFlag = flag();
    std::promise<void> startSignal;
    std::shared_future<void> start = startSignal.get_future().share();
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            start.wait();
            for (int n = 0; n < kPerThread; ++n) {
                pFlag->IncreaseInitCnt();
            }
        });
    }
    startSignal.set_value();
    for (std::thread& t : threads) {
        t.join();
    }
    // 8 * 10000 = 80000; an update lost between two threads would leave the count lower.
    EXPECT_EQ(pFlag->GetInitCnt(), kThreads * kPerThread);
}

// Readers of the pair never see the status of one update with the timestamp of another.
TEST_F(ServiceFlag, StatusAndTimestampAreReadAsOnePair) {
    constexpr int kUpdates = 20000;
    constexpr int kReaders = 3;
    CFMServiceFlag* pFlag = flag();
    // Must precede the readers: the initial pair (1, 0) breaks the rule, as 1 * 1000 + 7 is 1007,
    // and would be counted as torn.
    pFlag->setServiceStatus(0, 7);  // every update keeps timestamp == status * 1000 + 7
    std::atomic<bool> bWriting{true};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&] {
            long lStatus = 0;
            long lTimestamp = 0;
            // Tests the flag last, so each reader checks at least one pair even if the writer has
            // finished before it starts.
            do {
                pFlag->getService3StatusAndTimestamp(lStatus, lTimestamp);
                // Status 3 belongs with 3007; read together with 2007 it would be a mix of two
                // updates.
                if (lTimestamp != lStatus * 1000 + 7) {
                    ++torn;
                }
            } while (bWriting.load());
        });
    }
    for (int i = 1; i <= kUpdates; ++i) {
        pFlag->setServiceStatus(i, i * 1000L + 7);
    }
    // Has to be cleared before the joins, or the readers would loop on and join() would not
    // return.
    bWriting = false;
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(pFlag->getService3Status(), kUpdates);
}
