// KTFMTableOperationLockManager: the process-wide registry of per-table operation locks.
//
// A table takes part once it is registered by name; it is then free or held (exclusively). Any
// thread may acquire and release; a release by any thread frees the table, and the lock is not
// re-entrant. In process scope (the default) the lock lives in this process's memory only and is
// no database lock. In database scope on PostgreSQL (tableLockScope = database, see
// CDBMaintain::tableLockScopeInForce) a table held here is also held on the server, with the
// server's advisory lock of the table, so that holders in every process on every host are
// ordered (ServerTableLocks.h tells where those locks live and what they cost): the mark is set
// first, then the server lock is awaited outside m_mutex; a release frees the server lock (also
// while locking is switched off), then the mark. A thread waiting on the server is not let go by
// disableLock(0).
//
// Locking:
//  - m_mutex guards m_mapTables; waiters sleep on m_cond (one condition for all tables) and every
//    release wakes all of them, each re-checking its own table or set.
//  - m_nEpoch holds the enabled flag and the epoch of the marks: it is even while locking is on
//    and odd while it is off, and every switch moves it on by one. It is read without m_mutex at
//    the entry of each operation (while locking is off every operation returns 1 at once and
//    touches nothing) and again under m_mutex; disableLock changes it under m_mutex.
//  - _instanceMutex guards creation in instance() and deletion in destory(). The caller of
//    destory() makes sure no other thread is inside or about to call the manager.
//
// Results: 1 done; acquire(table) and release(table) give 0 when the table is not registered.
// Nothing is thrown on the manager's own account; an allocation failure while registering a name
// reaches the caller as std::bad_alloc with the mutex released. In database scope the acquire
// operations throw SAException when the server lock cannot be taken (no connection to the
// server, the wait cancelled by the server's statement time-out); the tables are then not held,
// here or on the server. Releases never throw.
//
// Marks: a held table carries the epoch in which it was taken and the thread that took it. A
// mark of an earlier epoch is stale and counts as free, so switching locking off and on again
// leaves no table held for ever by a release that was ignored while locking was off. The lock
// objects (KTFMTableOperationLock, KTFMMultiTableOperationLock) keep the epoch of their acquire
// and release with it: such a release frees only a mark of that epoch, so a hold from before a
// switch (or a waiter let go by switching off, which holds nothing) never frees a table that
// another caller took after the switch. A release by name alone frees the table whoever holds
// it, as before. The holder is recorded only so that a thread can learn what it holds itself
// (heldByCallingThread, callingThreadHoldsAnyTable); any thread's release still frees.
//
// Choices made here:
//  - A list that names a table more than once is taken as if it named it once: the set
//    acquisition never waits for a mark it set itself in the same pass.
//  - disableLock(0) also wakes every thread waiting in acquire; each of them then returns 1
//    without holding anything, as a call made with locking off would. Tables held at that moment
//    keep their marks, which are stale once locking is on again: the table map is neither
//    cleared nor reset by switching, but every table of it is free after a switch off and on.
#pragma once

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include <atomic>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "fmdb/FMDBExport.h"

class FMDB_EXPORT KTFMTableOperationLockManager {
public:
    // The single manager, created on the first call. Once it exists, answered inline.
    static KTFMTableOperationLockManager* instance() {
        KTFMTableOperationLockManager* pManager = _instance.load(std::memory_order_acquire);
        return pManager != nullptr ? pManager : create();
    }
    // Deletes the manager; a later instance() builds a fresh, empty one with locking on.
    static void destory();

    ~KTFMTableOperationLockManager();
    KTFMTableOperationLockManager(const KTFMTableOperationLockManager&) = delete;
    KTFMTableOperationLockManager& operator=(const KTFMTableOperationLockManager&) = delete;

    // Stores the enabled flag unchanged: 0 switches locking off, any other value on.
    void disableLock(long flag);

    // Registers a name with status free; a name already present keeps its status. Returns 1.
    int registerTable(const std::string& table);
    int registerTable(const std::list<std::string>& tables);
    // Forgets a name whatever its status; nobody is woken. Returns 1, present or not.
    int unregisterTable(const std::string& table);
    int unregisterTable(const std::list<std::string>& tables);

    // Waits while the table is held, then holds it: 1. An unregistered table gives 0 at once
    // (also when it is unregistered during the wait). No time-out.
    int acquire(const std::string& table);
    // All or nothing: holds every registered table of the list, skipping unregistered names;
    // while any of them is held elsewhere it holds none of them and waits. Always 1.
    int acquire(const std::list<std::string>& tables);
    // Frees the table (1) or gives 0 when it is not registered; wakes all waiters either way.
    int release(const std::string& table);
    // Frees every registered table of the list, held by whoever; wakes all waiters once. 1.
    int release(const std::list<std::string>& tables);

    // As the acquires above, and epoch is set to the epoch the call returned in (an odd one when
    // it returned because locking was off, so that it holds nothing).
    int acquire(const std::string& table, unsigned long& epoch);
    int acquire(const std::list<std::string>& tables, unsigned long& epoch);
    // As the releases above, but a table is freed only when it is held with a mark of epoch (a
    // hold of that acquire); epoch 0 frees whoever holds it. The result is the same as above.
    int release(const std::string& table, unsigned long epoch);
    int release(const std::list<std::string>& tables, unsigned long epoch);

    // A table's state; public only so that a TableHandle can point at one. Only the manager
    // reads or writes it.
    struct Mark {
        long m_lStatus;          // LOCK_STATUS_*; held only together with the current epoch
        unsigned long m_nEpoch;  // the epoch the mark was set in
        long m_lHolder;          // the thread that set it
    };
    // What a lock object keeps of its table's entry, so that its acquire and release need not
    // look the name up again. The manager checks it under its mutex before every use: it stands
    // only while it carries the manager's current stamp, which is new for every manager and again
    // whenever a table is forgotten; otherwise the name is looked up as before and the handle
    // renewed.
    struct TableHandle {
        unsigned long long m_nStamp = 0;  // the manager's stamp when it was given; 0: none
        Mark* m_pMark = nullptr;
    };
    // As registerTable(table), and handle is set to the table's entry (left as it was while
    // locking is off, since nothing is registered then).
    int registerTable(const std::string& table, TableHandle& handle);
    // As acquire(table, epoch) and release(table, epoch), finding the table through handle.
    int acquire(const std::string& table, unsigned long& epoch, TableHandle& handle) {
        return acquireOne(table, epoch, handle, false);
    }
    // registerTable(table, handle) and then acquire(table, epoch, handle) in one holding of the
    // mutex: what a lock built for a guard does, with one round trip less.
    int registerAndAcquire(const std::string& table, unsigned long& epoch, TableHandle& handle) {
        return acquireOne(table, epoch, handle, true);
    }
    int release(const std::string& table, unsigned long epoch, TableHandle& handle);

    // True when the calling thread holds the table (any table of the list) in this epoch. False
    // while locking is off. While no table is held at all, the answer is inline and takes no
    // lock.
    bool heldByCallingThread(const std::string& table) {
        return anyHeld() && heldByCallingThreadLocked(table);
    }
    bool heldByCallingThread(const std::list<std::string>& tables);
    // True when the calling thread holds any table; no lock is taken while nobody holds one.
    bool callingThreadHoldsAnyTable() { return anyHeld() && callingThreadHoldsAnyTableLocked(); }
    // Whether locking is on and some thread holds a table in this epoch; read without m_mutex, so
    // false means that the calling thread holds none.
    bool anyHeld() const { return enabled() && m_lHeldMarks.load(std::memory_order_relaxed) != 0; }

private:
    KTFMTableOperationLockManager();
    // instance() when there is none yet: creates it under _instanceMutex.
    static KTFMTableOperationLockManager* create();

    // heldByCallingThread and callingThreadHoldsAnyTable past their unlocked test.
    bool heldByCallingThreadLocked(const std::string& table);
    bool callingThreadHoldsAnyTableLocked();

    // Takes the server locks of tables, which this thread has just marked held in epoch; on
    // SAException frees those marks, wakes the waiters and rethrows. Called without m_mutex.
    void lockOnServer(const std::vector<std::string>& tables, unsigned long epoch);
    // lockOnServer and ServerTableLocks::unlock for one table: out of line, so that the single
    // acquire and release, which take no server lock in process scope, build no list of names.
    void lockOnServer(const std::string& table, unsigned long epoch);
    static void unlockOnServer(const std::string& table, unsigned long epoch) noexcept;

    // The single-table acquire, registering the table first when registerFirst is true.
    int acquireOne(const std::string& table, unsigned long& epoch, TableHandle& handle,
                   bool registerFirst);
    // A stamp for handles that no handle given so far carries.
    static unsigned long long newStamp();
    // Whether handle still names its table's entry: given by this manager, and no table
    // forgotten since. Caller holds m_mutex.
    bool stands(const TableHandle& handle) const { return handle.m_nStamp == m_nStamp; }
    // The entry of table: the handle's while it stands, else found by name and the handle set
    // to it; null when the table is not registered. Caller holds m_mutex.
    Mark* entryOf(const std::string& table, TableHandle& handle) {
        return stands(handle) ? handle.m_pMark : findEntry(table, handle);
    }
    // As entryOf, registering the table (status free) when it is not registered yet.
    Mark* registeredEntry(const std::string& table, TableHandle& handle) {
        return stands(handle) ? handle.m_pMark : insertEntry(table, handle);
    }
    // entryOf and registeredEntry past a handle that does not stand: by name, and the handle set
    // to the entry found or made. Caller holds m_mutex.
    Mark* findEntry(const std::string& table, TableHandle& handle);
    Mark* insertEntry(const std::string& table, TableHandle& handle);

    using TableMap = std::map<std::string, Mark>;

    static bool isOn(unsigned long epoch) { return epoch % 2 == 0; }
    bool enabled() const { return isOn(m_nEpoch.load(std::memory_order_acquire)); }
    // Held in the current epoch; caller holds m_mutex.
    bool held(const Mark& mark) const {
        return mark.m_lStatus != LOCK_STATUS_NO_LOCK &&
               mark.m_nEpoch == m_nEpoch.load(std::memory_order_relaxed);
    }
    // Held in the current epoch by the thread holder; caller holds m_mutex.
    bool heldBy(const Mark& mark, long holder) const {
        return held(mark) && mark.m_lHolder == holder;
    }
    // Waits on m_cond for a release, counted in m_lWaiters; caller holds m_mutex.
    void waitForRelease();
    // Wakes every waiter, if there is one; caller holds m_mutex.
    void wakeWaiters() {
        if (m_lWaiters > 0)
            m_cond.broadcast();
    }
    // Marks the table held by the calling thread in the current epoch; caller holds m_mutex.
    void setHeld(Mark& mark, long holder) {
        mark.m_lStatus = LOCK_STATUS_WRITE;
        mark.m_nEpoch = m_nEpoch.load(std::memory_order_relaxed);
        mark.m_lHolder = holder;
        m_lHeldMarks.fetch_add(1, std::memory_order_relaxed);
    }
    // Frees a mark held in the current epoch; caller holds m_mutex.
    void setFree(Mark& mark) {
        if (held(mark))
            m_lHeldMarks.fetch_sub(1, std::memory_order_relaxed);
        mark.m_lStatus = LOCK_STATUS_NO_LOCK;
    }
    // Frees the mark if epoch allows it (0, or the mark's own epoch); caller holds m_mutex.
    void releaseMark(Mark& mark, unsigned long epoch) {
        if (epoch == 0 || epoch == mark.m_nEpoch)
            setFree(mark);
    }
    // releaseMark for each registered table of tables (a list or a vector of names), then wakes
    // the waiters; takes m_mutex. Defined in the .cpp, its only user.
    template <typename Tables>
    void releaseMarks(const Tables& tables, unsigned long epoch);
    // Frees the table and removes it from the map, if registered; caller holds m_mutex.
    void forget(const std::string& table);

    static const long LOCK_STATUS_NO_LOCK;  // 0: registered, nobody holds it
    static const long LOCK_STATUS_READ;     // 1: defined only; counts as held
    static const long LOCK_STATUS_WRITE;    // 2: held exclusively

    // Atomic so that the unlocked first test of instance() is race-free.
    static std::atomic<KTFMTableOperationLockManager*> _instance;
    static ACE_Thread_Mutex _instanceMutex;

    ACE_Thread_Mutex m_mutex;                // guards m_mapTables
    ACE_Condition<ACE_Thread_Mutex> m_cond;  // over m_mutex; broadcast by every release
    TableMap m_mapTables;                    // table name -> mark
    std::atomic<unsigned long> m_nEpoch;     // even: locking on; written under m_mutex
    std::atomic<long> m_lHeldMarks;          // marks held in the current epoch
    // The stamp of the handles given now, under m_mutex: taken from m_nLastStamp when the manager
    // is made and again when a table is forgotten (every handle given so far may name the erased
    // entry), so never 0 and never met again, also by a later manager. 64 bits also where long
    // has 32, so that no stamp comes round to a handle's again.
    unsigned long long m_nStamp;
    long m_lWaiters = 0;  // threads inside m_cond.wait; under m_mutex
    static std::atomic<unsigned long long> m_nLastStamp;  // the stamps taken so far
};
