// Tests of the table lock classes and of the single- and multi-table guards: ownership of the
// lock, release and re-acquire, hand-over, waiting across threads, locking switched off.
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <string>

#include "LockProbe.h"
#include "fmdb/table_operation_lock/KTFMMultiTableOperationGuard.h"
#include "fmdb/table_operation_lock/KTFMMultiTableOperationLock.h"
#include "fmdb/table_operation_lock/KTFMTableOperationGuard.h"
#include "fmdb/table_operation_lock/KTFMTableOperationLock.h"
#include "fmdb/table_operation_lock/KTFMTableOperationLockManager.h"
#include "fmdb/table_operation_lock/OperationGuardState.h"

using locktest::AsyncCall;
using locktest::isFree;
using locktest::isHeld;
using locktest::kBlocked;
using locktest::kDone;
using locktest::manager;
using locktest::returnsAtOnce;
using Tables = std::list<std::string>;
using MultiTableGuard = locktest::FreshManager;
using TableGuardUnknown = locktest::FreshManager;
using TableLock = locktest::FreshManager;

// The two guard kinds, each naming the tables of a prefix: "A" is A1 alone, or A1 and A2. Short
// names at namespace scope, since they end the test names that CTest prints.
struct Single {
    using Lock = KTFMTableOperationLock;
    using Guard = KTFMTableOperationGuard;
    static std::string names(const std::string& prefix) { return prefix + "1"; }
    static Tables tables(const std::string& prefix) { return {prefix + "1"}; }
};
struct Multi {
    using Lock = KTFMMultiTableOperationLock;
    using Guard = KTFMMultiTableOperationGuard;
    static Tables names(const std::string& prefix) { return {prefix + "1", prefix + "2"}; }
    static Tables tables(const std::string& prefix) { return names(prefix); }
};

namespace {

::testing::AssertionResult allHeld(const Tables& tables) {
    for (const std::string& table : tables) {
        ::testing::AssertionResult held = isHeld(table);
        if (!held) {
            return held;
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult allFree(const Tables& tables) {
    for (const std::string& table : tables) {
        ::testing::AssertionResult free = isFree(table);
        if (!free) {
            return free;
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult noneRegistered(const Tables& tables) {
    for (const std::string& table : tables) {
        if (!returnsAtOnce([&] { return manager()->acquire(table); }, 0)) {
            return ::testing::AssertionFailure() << table << " is registered";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

template <class Kind>
class TableGuard : public locktest::FreshManager {};
using GuardKinds = ::testing::Types<Single, Multi>;
TYPED_TEST_SUITE(TableGuard, GuardKinds);

TYPED_TEST(TableGuard, NameRegistersHoldsFrees) {
    const Tables tables = TypeParam::tables("A");
    ASSERT_TRUE(noneRegistered(tables));
    {
        typename TypeParam::Guard guard(TypeParam::names("A"));
        EXPECT_EQ(guard.locked(), 1);
        EXPECT_TRUE(allHeld(tables));
    }
    // Free and still registered once the guard is gone (the owned lock is deleted: the leak
    // checker of the sanitizer build would report it otherwise).
    EXPECT_TRUE(allFree(tables));
}

TYPED_TEST(TableGuard, LentLockStaysTheOwners) {
    typename TypeParam::Lock lock(TypeParam::names("A"));
    {
        typename TypeParam::Guard guard(lock);
        EXPECT_EQ(guard.locked(), 1);
        EXPECT_TRUE(allHeld(TypeParam::tables("A")));
    }
    EXPECT_TRUE(allFree(TypeParam::tables("A")));
    // The lock is still alive and usable after the guard.
    EXPECT_TRUE(returnsAtOnce([&] { return lock.acquire(); }, 1));
    EXPECT_EQ(lock.release(), 1);
}

TYPED_TEST(TableGuard, SecondReleaseDoesNothing) {
    const Tables tables = TypeParam::tables("A");
    {
        typename TypeParam::Guard guard(TypeParam::names("A"));
        EXPECT_EQ(guard.release(), 1);
        EXPECT_EQ(guard.locked(), 0);
        EXPECT_EQ(guard.release(), 0);
        // Someone else takes the tables; the guard's end must not free them.
        ASSERT_EQ(manager()->acquire(tables), 1);
    }
    EXPECT_TRUE(allHeld(tables));
}

TYPED_TEST(TableGuard, AcquireWhileHoldingReturns) {
    const Tables tables = TypeParam::tables("A");
    typename TypeParam::Guard guard(TypeParam::names("A"));
    EXPECT_TRUE(returnsAtOnce([&] { return guard.acquire(); }, 1));
    EXPECT_EQ(guard.locked(), 1);
    // One release frees the tables: the second acquire took nothing more.
    EXPECT_EQ(guard.release(), 1);
    EXPECT_TRUE(allFree(tables));
    // A released guard takes its tables back.
    EXPECT_EQ(guard.acquire(), 1);
    EXPECT_EQ(guard.locked(), 1);
    EXPECT_TRUE(allHeld(tables));
}

TYPED_TEST(TableGuard, SecondGuardWaitsForFirst) {
    auto pFirst = std::make_unique<typename TypeParam::Guard>(TypeParam::names("A"));
    std::unique_ptr<typename TypeParam::Guard> pSecond;
    AsyncCall second([&] {
        pSecond = std::make_unique<typename TypeParam::Guard>(TypeParam::names("A"));
        return pSecond->locked();
    });
    EXPECT_FALSE(second.waitFor(kBlocked));
    pFirst.reset();
    ASSERT_TRUE(second.waitFor(kDone));
    EXPECT_EQ(second.result(), 1);
    EXPECT_TRUE(allHeld(TypeParam::tables("A")));
}

TYPED_TEST(TableGuard, HandOverEmptiesSource) {
    using Guard = typename TypeParam::Guard;
    const Tables tablesA = TypeParam::tables("A");
    const Tables tablesB = TypeParam::tables("B");
    typename TypeParam::Lock lentLock(TypeParam::names("C"));
    const Tables tablesC = TypeParam::tables("C");

    auto pTarget = std::make_unique<Guard>(TypeParam::names("A"));
    {
        Guard source(TypeParam::names("B"));
        *pTarget = std::move(source);
        EXPECT_TRUE(allFree(tablesA));
        EXPECT_EQ(pTarget->locked(), 1);
        EXPECT_EQ(source.locked(), 0);
        EXPECT_EQ(source.release(), 0);
        EXPECT_EQ(source.acquire(), 0);
    }
    EXPECT_TRUE(allHeld(tablesB));  // the emptied source's end did not free them

    // Over a lent lock: the pointer, ownership and state move; the lock is never deleted.
    {
        Guard source(lentLock);
        *pTarget = std::move(source);
        EXPECT_TRUE(allFree(tablesB));
        EXPECT_TRUE(allHeld(tablesC));
    }
    Guard moved(std::move(*pTarget));
    EXPECT_EQ(pTarget->locked(), 0);
    pTarget.reset();
    EXPECT_TRUE(allHeld(tablesC));
    EXPECT_EQ(moved.release(), 1);
    EXPECT_TRUE(allFree(tablesC));
    EXPECT_TRUE(returnsAtOnce([&] { return lentLock.acquire(); }, 1));

    // The lock of a guard built from a name goes with the guard: once the source holds another
    // guard's lock, the moved guard still releases its own tables and no others.
    const Tables tablesD = TypeParam::tables("D");
    const Tables tablesE = TypeParam::tables("E");
    Guard source(TypeParam::names("D"));
    Guard fromName(std::move(source));
    source = Guard(TypeParam::names("E"));
    EXPECT_EQ(fromName.release(), 1);
    EXPECT_TRUE(allFree(tablesD));
    EXPECT_TRUE(allHeld(tablesE));
}

TYPED_TEST(TableGuard, LockingOffTouchesNothing) {
    manager()->disableLock(0);
    {
        typename TypeParam::Guard guard(TypeParam::names("A"));
        EXPECT_EQ(guard.locked(), 1);
        EXPECT_EQ(guard.release(), 1);
    }
    manager()->disableLock(1);
    EXPECT_TRUE(noneRegistered(TypeParam::tables("A")));
}

// A guard let go by switching locking off holds nothing: once locking is on again, its release
// (and that of the guard it waited for) leaves the table of a later holder held.
TYPED_TEST(TableGuard, SwitchLeavesNoStaleRelease) {
    auto first = std::make_unique<typename TypeParam::Guard>(TypeParam::names("A"));
    std::unique_ptr<typename TypeParam::Guard> waiter;
    AsyncCall waiting([&] {
        waiter = std::make_unique<typename TypeParam::Guard>(TypeParam::names("A"));
        return waiter->locked();
    });
    ASSERT_FALSE(waiting.waitFor(kBlocked));
    manager()->disableLock(0);
    ASSERT_TRUE(waiting.waitFor(kDone));
    EXPECT_EQ(waiting.result(), 1);
    manager()->disableLock(1);

    ASSERT_TRUE(allFree(TypeParam::tables("A")));
    typename TypeParam::Lock later(TypeParam::names("A"));
    ASSERT_EQ(later.acquire(), 1);
    waiter.reset();
    first.reset();
    EXPECT_TRUE(allHeld(TypeParam::tables("A")));
    EXPECT_EQ(later.release(), 1);
    EXPECT_TRUE(allFree(TypeParam::tables("A")));
}

TEST_F(TableLock, CopiesNameWithoutRegistering) {
    KTFMTableOperationLock original("T");
    manager()->unregisterTable("T");
    KTFMTableOperationLock copy(original);
    KTFMMultiTableOperationLock multi(Tables{"M"});
    manager()->unregisterTable("M");
    KTFMMultiTableOperationLock multiCopy(multi);
    EXPECT_TRUE(noneRegistered({"T", "M"}));
    // The copy names the same table as the original.
    manager()->registerTable(Tables{"T", "M"});
    EXPECT_EQ(copy.acquire(), 1);
    EXPECT_TRUE(isHeld("T"));
    EXPECT_EQ(original.release(), 1);
    EXPECT_EQ(multiCopy.acquire(), 1);
    EXPECT_TRUE(isHeld("M"));
}

// A lock keeps its table's entry from the registration; it must find the table anew once the
// entry may be gone (the table forgotten, the manager made anew) or names another table (an
// assignment), and never use an entry that has been freed.
TEST_F(TableLock, KeptEntryFollowsForgetsFreshManagersAndAssignment) {
    // First, while neither manager has forgotten a table: only the stamp each manager starts
    // with tells them apart.
    {
        SCOPED_TRACE("a fresh manager");
        KTFMTableOperationLock lock("T3");
        KTFMTableOperationLockManager::destory();
        EXPECT_EQ(lock.acquire(), 0);  // the new manager does not know T3
        manager()->registerTable("T3");
        EXPECT_EQ(lock.acquire(), 1);
        EXPECT_TRUE(isHeld("T3"));
        EXPECT_EQ(lock.release(), 1);
        EXPECT_TRUE(isFree("T3"));
    }
    {
        SCOPED_TRACE("forgotten and registered again");
        KTFMTableOperationLock lock("T");
        manager()->unregisterTable("T");
        manager()->registerTable("T");
        EXPECT_EQ(lock.acquire(), 1);
        EXPECT_TRUE(isHeld("T"));
        // Forgotten while held: the release finds no table.
        manager()->unregisterTable("T");
        EXPECT_EQ(lock.release(), 0);
        manager()->registerTable("T");
        EXPECT_TRUE(isFree("T"));
    }
    {
        SCOPED_TRACE("another table forgotten");
        KTFMTableOperationLock lock("T2");
        manager()->registerTable("X");
        manager()->unregisterTable("X");
        EXPECT_EQ(lock.acquire(), 1);
        EXPECT_TRUE(isHeld("T2"));
        EXPECT_EQ(lock.release(), 1);
        EXPECT_TRUE(isFree("T2"));
    }
    {
        SCOPED_TRACE("assigned the name of another lock");
        KTFMTableOperationLock first("A");
        KTFMTableOperationLock second("B");
        first = second;
        EXPECT_EQ(first.acquire(), 1);
        EXPECT_TRUE(isHeld("B"));
        EXPECT_TRUE(isFree("A"));
        EXPECT_EQ(first.release(), 1);
        EXPECT_TRUE(isFree("B"));
    }
}

// A single-table guard over a table the manager does not know holds nothing.
TEST_F(TableGuardUnknown, HoldsNothingAndReleasesNothing) {
    for (bool bBuiltWhileOff : {true, false}) {
        SCOPED_TRACE(bBuiltWhileOff ? "built while locking was off" : "unregistered afterwards");
        if (bBuiltWhileOff) {
            manager()->disableLock(0);
        }
        KTFMTableOperationLock lock("T");
        manager()->disableLock(1);
        if (!bBuiltWhileOff) {
            manager()->unregisterTable("T");
        }
        KTFMTableOperationGuard guard(lock);
        EXPECT_EQ(guard.locked(), 0);
        EXPECT_EQ(guard.release(), 0);
        EXPECT_EQ(guard.acquire(), 0);
        EXPECT_TRUE(noneRegistered({"T"}));
    }
}

// A table unregistered while a single-table acquire waits for it: the waiter gets 0 and holds
// nothing, whichever way it came in. A guard registers its table once, before it waits, so the
// table stays unregistered; a kept lock's entry is gone with the table, so its handle must not be
// used again (the row inserter's way in, through a lock whose handle stood when it began).
TEST_F(TableGuardUnknown, WaiterOfATableUnregisteredMeanwhileHoldsNothing) {
    struct Case {
        const char* m_pName;
        std::function<int(KTFMTableOperationLock& kept)> m_waiter;
    };
    const Case cases[] = {
        {"manager acquire", [](KTFMTableOperationLock&) { return manager()->acquire("T"); }},
        {"guard from the name",
         [](KTFMTableOperationLock&) { return KTFMTableOperationGuard("T").locked(); }},
        {"kept lock", [](KTFMTableOperationLock& kept) { return kept.acquire(); }},
        {"kept lock registering first, held as the row inserter holds it",
         [](KTFMTableOperationLock& kept) {
             return OperationGuardState<KTFMTableOperationLock>(&kept, 0, kept.registerAndAcquire())
                 .locked();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pName);
        KTFMTableOperationLock kept("T");  // registers T; its handle stands
        ASSERT_EQ(manager()->acquire("T"), 1);
        AsyncCall waiter([&] { return c.m_waiter(kept); });
        ASSERT_FALSE(waiter.waitFor(kBlocked));
        manager()->unregisterTable("T");
        EXPECT_EQ(manager()->release("T"), 0);  // finds nothing, but wakes the waiter
        ASSERT_TRUE(waiter.waitFor(kDone));
        // Stops at the first failure: a hold left by it would block the next case.
        ASSERT_EQ(waiter.result(), 0);
        ASSERT_TRUE(noneRegistered({"T"}));
    }
}

TEST_F(MultiTableGuard, WaitsWithoutHoldingTheOtherTables) {
    manager()->registerTable("T2");
    ASSERT_EQ(manager()->acquire("T2"), 1);
    std::unique_ptr<KTFMMultiTableOperationGuard> pGuard;
    AsyncCall builder([&] {
        pGuard = std::make_unique<KTFMMultiTableOperationGuard>(Tables{"T1", "T2", "T3"});
        return pGuard->locked();
    });
    ASSERT_FALSE(builder.waitFor(kBlocked));
    EXPECT_TRUE(isFree("T1"));
    EXPECT_TRUE(isFree("T3"));
    EXPECT_EQ(manager()->release("T2"), 1);
    ASSERT_TRUE(builder.waitFor(kDone));
    EXPECT_EQ(builder.result(), 1);
    EXPECT_TRUE(allHeld({"T1", "T2", "T3"}));
}
