// Tests of the table operation lock manager with real threads: registration, single and set
// acquisition, waking, unregistration while held, locking switched off, repeated names.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LockProbe.h"
#include "fmdb/table_operation_lock/KTFMTableOperationLock.h"
#include "fmdb/table_operation_lock/KTFMTableOperationLockManager.h"

using locktest::AsyncCall;
using locktest::isFree;
using locktest::isHeld;
using locktest::kBlocked;
using locktest::kDone;
using locktest::manager;
using locktest::returnsAtOnce;
using Tables = std::list<std::string>;
using LockManagerRegistry = locktest::FreshManager;
using LockManagerSet = locktest::FreshManager;
using LockManagerSwitch = locktest::FreshManager;
using LockManagerThreads = locktest::FreshManager;

TEST_F(LockManagerRegistry, UnregisteredTableFailsAtOnce) {
    EXPECT_TRUE(returnsAtOnce([] { return manager()->acquire("T"); }, 0));
    EXPECT_EQ(manager()->release("T"), 0);
    // A waiter is let go by the release of an unknown name all the same, and gets its table.
    manager()->registerTable("U");
    ASSERT_EQ(manager()->acquire("U"), 1);
    AsyncCall waiter([] { return manager()->acquire("U"); });
    ASSERT_FALSE(waiter.waitFor(kBlocked));
    manager()->unregisterTable("U");
    manager()->registerTable("U");  // free again, but nobody was woken
    EXPECT_FALSE(waiter.waitFor(kBlocked));
    EXPECT_EQ(manager()->release("T"), 0);
    ASSERT_TRUE(waiter.waitFor(kDone));
    EXPECT_EQ(waiter.result(), 1);
}

TEST_F(LockManagerRegistry, NamesAreExactAndRegisteredOnce) {
    EXPECT_EQ(manager()->registerTable("tbl_cur_alm"), 1);
    EXPECT_EQ(manager()->registerTable("tbl_cur_alm"), 1);
    EXPECT_TRUE(returnsAtOnce([] { return manager()->acquire("TBL_CUR_ALM"); }, 0));
    EXPECT_TRUE(returnsAtOnce([] { return manager()->acquire(" tbl_cur_alm"); }, 0));
    // One entry: a single unregistration removes the name.
    EXPECT_EQ(manager()->unregisterTable("tbl_cur_alm"), 1);
    EXPECT_TRUE(returnsAtOnce([] { return manager()->acquire("tbl_cur_alm"); }, 0));
    EXPECT_EQ(manager()->unregisterTable("tbl_cur_alm"), 1);
}

TEST_F(LockManagerRegistry, RegisteringAHeldTableKeepsItHeld) {
    manager()->registerTable("T");
    ASSERT_EQ(manager()->acquire("T"), 1);
    EXPECT_EQ(manager()->registerTable("T"), 1);
    EXPECT_EQ(manager()->registerTable(Tables{"T", "U"}), 1);
    EXPECT_TRUE(isHeld("T"));
    EXPECT_TRUE(isFree("U"));
}

TEST_F(LockManagerRegistry, ListRegistrationAndUnregistration) {
    EXPECT_EQ(manager()->registerTable(Tables{"A", "B", "C"}), 1);
    EXPECT_EQ(manager()->unregisterTable(Tables{"A", "C", "never"}), 1);
    EXPECT_TRUE(returnsAtOnce([] { return manager()->acquire("A"); }, 0));
    EXPECT_TRUE(returnsAtOnce([] { return manager()->acquire("C"); }, 0));
    EXPECT_TRUE(isFree("B"));
}

TEST_F(LockManagerRegistry, DestoryLeavesAFreshManager) {
    KTFMTableOperationLockManager::destory();  // nothing to delete yet
    KTFMTableOperationLockManager* pFirst = manager();
    EXPECT_EQ(manager(), pFirst);
    manager()->registerTable("T");
    ASSERT_EQ(manager()->acquire("T"), 1);
    manager()->disableLock(0);
    KTFMTableOperationLockManager::destory();
    KTFMTableOperationLockManager::destory();
    // Locking is on again and the table is unknown: a single acquire reports it.
    EXPECT_TRUE(returnsAtOnce([] { return manager()->acquire("T"); }, 0));
}

// Sets that return 1 at once without anything registered.
TEST_F(LockManagerSet, NothingRegisteredGivesOneAtOnce) {
    const std::vector<Tables> cases = {{}, {"X"}, {"X", "Y", "X"}};
    for (const Tables& tables : cases) {
        EXPECT_TRUE(returnsAtOnce([&] { return manager()->acquire(tables); }, 1));
        EXPECT_EQ(manager()->release(tables), 1);
    }
}

TEST_F(LockManagerSet, UnregisteredNamesAreSkipped) {
    manager()->registerTable("T");
    EXPECT_TRUE(returnsAtOnce([] { return manager()->acquire(Tables{"X", "T", "Y"}); }, 1));
    EXPECT_TRUE(isHeld("T"));
    EXPECT_TRUE(returnsAtOnce([] { return manager()->acquire("X"); }, 0));
}

TEST_F(LockManagerSet, ReleaseFreesEveryListedTableWhoeverHoldsIt) {
    manager()->registerTable(Tables{"T1", "T2", "T3"});
    ASSERT_EQ(manager()->acquire("T1"), 1);
    AsyncCall other([] { return manager()->acquire("T2"); });
    ASSERT_TRUE(other.waitFor(kDone));
    ASSERT_EQ(other.result(), 1);
    EXPECT_EQ(manager()->release(Tables{"T1", "never", "T2"}), 1);
    EXPECT_TRUE(isFree("T1"));
    EXPECT_TRUE(isFree("T2"));
}

// A list that repeats a name must not wait for the mark it set itself.
TEST_F(LockManagerSet, RepeatedNamesDoNotWaitForThemselves) {
    const std::vector<Tables> cases = {
        {"T1", "T1"}, {"T1", "T2", "T1"}, {"T2", "T1", "T2", "T1"}, {"T1", "X", "T1"}};
    for (const Tables& tables : cases) {
        SCOPED_TRACE(testing::PrintToString(tables));
        manager()->registerTable(Tables{"T1", "T2"});
        ASSERT_TRUE(returnsAtOnce([&] { return manager()->acquire(tables); }, 1));
        EXPECT_TRUE(isHeld("T1"));
        manager()->release(tables);
        EXPECT_TRUE(isFree("T1"));
        EXPECT_TRUE(isFree("T2"));
    }
}

TEST_F(LockManagerSet, RepeatedNamesRollBackOnConflict) {
    manager()->registerTable(Tables{"T1", "T2"});
    ASSERT_EQ(manager()->acquire("T2"), 1);
    AsyncCall setTaker([] { return manager()->acquire(Tables{"T1", "T1", "T2", "T1"}); });
    ASSERT_FALSE(setTaker.waitFor(kBlocked));
    EXPECT_TRUE(isFree("T1"));
    EXPECT_EQ(manager()->release("T2"), 1);
    ASSERT_TRUE(setTaker.waitFor(kDone));
    EXPECT_EQ(setTaker.result(), 1);
    EXPECT_TRUE(isHeld("T1"));
    EXPECT_TRUE(isHeld("T2"));
}

TEST_F(LockManagerThreads, WaiterIsLetGoByAnotherThreadsRelease) {
    manager()->registerTable("T");
    AsyncCall holder([] { return manager()->acquire("T"); });
    ASSERT_TRUE(holder.waitFor(kDone));
    ASSERT_EQ(holder.result(), 1);

    AsyncCall waiter([] { return manager()->acquire("T"); });
    EXPECT_FALSE(waiter.waitFor(kBlocked));
    AsyncCall releaser([] { return manager()->release("T"); });
    ASSERT_TRUE(releaser.waitFor(kDone));
    EXPECT_EQ(releaser.result(), 1);
    ASSERT_TRUE(waiter.waitFor(kDone));
    EXPECT_EQ(waiter.result(), 1);
    EXPECT_TRUE(isHeld("T"));
}

TEST_F(LockManagerThreads, SetWaiterHoldsNothingWhileItWaits) {
    manager()->registerTable(Tables{"T1", "T2"});
    ASSERT_EQ(manager()->acquire("T2"), 1);

    AsyncCall setTaker([] { return manager()->acquire(Tables{"T1", "T2"}); });
    ASSERT_FALSE(setTaker.waitFor(kBlocked));

    // A third thread takes T1 while the set waits.
    AsyncCall third([] { return manager()->acquire("T1"); });
    ASSERT_TRUE(third.waitFor(kDone));
    ASSERT_EQ(third.result(), 1);

    // T2 comes free, but T1 is still taken: the set keeps waiting.
    EXPECT_EQ(manager()->release("T2"), 1);
    EXPECT_FALSE(setTaker.waitFor(kBlocked));
    EXPECT_TRUE(isFree("T2"));

    EXPECT_EQ(manager()->release("T1"), 1);
    ASSERT_TRUE(setTaker.waitFor(kDone));
    EXPECT_EQ(setTaker.result(), 1);
    EXPECT_TRUE(isHeld("T1"));
    EXPECT_TRUE(isHeld("T2"));
}

TEST_F(LockManagerThreads, OverlappingSetsInOppositeOrdersNeverDeadlock) {
    constexpr int kRounds = 10000;
    // T1 and T2 in opposite orders, each set led by a table of its own, so that a pass can mark
    // its first table and then meet the other set's hold.
    const std::vector<std::string> names = {"A", "B", "T1", "T2"};
    const std::vector<Tables> sets = {{"A", "T1", "T2"}, {"B", "T2", "T1"}};
    manager()->registerTable(Tables(names.begin(), names.end()));

    // Occupancy per table: a holder that finds it taken shows two holders at once.
    std::map<std::string, std::atomic<int>> occupancy;
    for (const std::string& name : names) {
        occupancy[name] = 0;
    }
    std::atomic<int> overlaps{0};

    // The workers start together, so that their rounds overlap.
    std::promise<void> startSignal;
    std::shared_future<void> start = startSignal.get_future().share();
    std::vector<std::unique_ptr<AsyncCall>> workers;
    for (const Tables& tables : sets) {
        const Tables* pTables = &tables;
        workers.push_back(std::make_unique<AsyncCall>([&, pTables] {
            start.wait();
            for (int i = 0; i < kRounds; ++i) {
                if (manager()->acquire(*pTables) != 1) {
                    return 0;
                }
                for (const std::string& name : *pTables) {
                    if (occupancy.at(name).fetch_add(1) != 0) {
                        ++overlaps;
                    }
                }
                for (const std::string& name : *pTables) {
                    occupancy.at(name).fetch_sub(1);
                }
                manager()->release(*pTables);
            }
            return 1;
        }));
    }
    startSignal.set_value();
    bool bAllDone = true;
    for (auto& worker : workers) {
        bAllDone = worker->waitFor(std::chrono::minutes(3)) && bAllDone;
    }
    ASSERT_TRUE(bAllDone) << "a set acquisition never returned";
    for (auto& worker : workers) {
        EXPECT_EQ(worker->result(), 1);
    }
    EXPECT_EQ(overlaps.load(), 0);
    for (const std::string& name : names) {
        EXPECT_TRUE(isFree(name));
    }
}

TEST_F(LockManagerThreads, UnregisteringAHeldTable) {
    manager()->registerTable("T");
    ASSERT_EQ(manager()->acquire("T"), 1);
    AsyncCall waiter([] { return manager()->acquire("T"); });
    ASSERT_FALSE(waiter.waitFor(kBlocked));

    EXPECT_EQ(manager()->unregisterTable("T"), 1);
    EXPECT_FALSE(waiter.waitFor(kBlocked));  // nobody is woken by the unregistration
    // The holder's release finds nothing, yet wakes the waiter, which finds nothing either.
    EXPECT_EQ(manager()->release("T"), 0);
    ASSERT_TRUE(waiter.waitFor(kDone));
    EXPECT_EQ(waiter.result(), 0);
}

TEST_F(LockManagerSwitch, EveryOperationSucceedsAndTheMapStays) {
    manager()->registerTable(Tables{"T", "F"});
    ASSERT_EQ(manager()->acquire("T"), 1);
    manager()->disableLock(0);

    EXPECT_TRUE(returnsAtOnce([] { return manager()->acquire("never"); }, 1));
    EXPECT_TRUE(returnsAtOnce([] { return manager()->acquire("T"); }, 1));
    EXPECT_TRUE(returnsAtOnce([] { return manager()->acquire(Tables{"T", "F"}); }, 1));
    EXPECT_EQ(manager()->release("never"), 1);
    EXPECT_EQ(manager()->release("T"), 1);
    EXPECT_EQ(manager()->release(Tables{"T", "F"}), 1);
    EXPECT_EQ(manager()->registerTable("R"), 1);
    EXPECT_EQ(manager()->registerTable(Tables{"R2"}), 1);
    EXPECT_EQ(manager()->unregisterTable("T"), 1);
    EXPECT_EQ(manager()->unregisterTable(Tables{"F"}), 1);

    manager()->disableLock(7);  // any nonzero value switches it on
    // The mark T had before the switch is stale: the release made while off was ignored, yet
    // the table is free. The unregistrations and the set acquisition were ignored too.
    EXPECT_TRUE(isFree("T"));
    EXPECT_TRUE(isFree("F"));
    EXPECT_TRUE(returnsAtOnce([] { return manager()->acquire("R"); }, 0));
    EXPECT_TRUE(returnsAtOnce([] { return manager()->acquire("R2"); }, 0));
}

TEST_F(LockManagerSwitch, SwitchingOffLetsWaitersGo) {
    manager()->registerTable(Tables{"T", "U"});
    ASSERT_EQ(manager()->acquire("T"), 1);
    AsyncCall single([] { return manager()->acquire("T"); });
    AsyncCall set([] { return manager()->acquire(Tables{"U", "T"}); });
    ASSERT_FALSE(single.waitFor(kBlocked));
    ASSERT_FALSE(set.waitFor(kBlocked));

    manager()->disableLock(0);
    ASSERT_TRUE(single.waitFor(kDone));
    ASSERT_TRUE(set.waitFor(kDone));
    EXPECT_EQ(single.result(), 1);
    EXPECT_EQ(set.result(), 1);

    // The waiters took nothing, and switching on again leaves no mark from before.
    manager()->disableLock(1);
    EXPECT_TRUE(isFree("T"));
    EXPECT_TRUE(isFree("U"));
}

// Switching off and on again while a table is held: the table is free afterwards, and a release
// that a lock object makes for its hold from before the switch frees nobody else's hold.
TEST_F(LockManagerSwitch, ReleaseOfAHoldFromBeforeTheSwitchFreesNoOtherHolder) {
    manager()->registerTable("T");
    KTFMTableOperationLock before("T");
    ASSERT_EQ(before.acquire(), 1);
    manager()->disableLock(0);
    manager()->disableLock(1);
    ASSERT_TRUE(returnsAtOnce([] { return manager()->acquire("T"); }, 1));  // the new holder
    EXPECT_EQ(before.release(), 1);
    EXPECT_TRUE(isHeld("T"));
    // A plain release by name still frees the table, whoever holds it.
    EXPECT_EQ(manager()->release("T"), 1);
    EXPECT_TRUE(isFree("T"));
}
