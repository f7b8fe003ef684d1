// The table operation lock manager: registration, single and all-or-nothing set acquisition.
#include "fmdb/table_operation_lock/KTFMTableOperationLockManager.h"

#include <ace/Guard_T.h>

#include <algorithm>
#include <vector>

#include "fmdb/platform/os/MutexLock.h"
#include "fmdb/platform/os/ThreadId.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/table_operation_lock/ServerTableLocks.h"

// Keeps a map from table name to mark and lets threads take tables singly or as a whole set. An
// acquire checks the epoch, then under m_mutex finds the mark, sleeps on the shared condition
// while it is held, and sets it; only then, with the mutex dropped, does it turn to
// ServerTableLocks. A release goes the other way, server first and mark second, then wakes the
// sleepers. The epoch and the count of held marks change only under m_mutex, though the unlocked
// shortcuts read them without it.
const long KTFMTableOperationLockManager::LOCK_STATUS_NO_LOCK = 0;
const long KTFMTableOperationLockManager::LOCK_STATUS_READ = 1;
const long KTFMTableOperationLockManager::LOCK_STATUS_WRITE = 2;

std::atomic<KTFMTableOperationLockManager*> KTFMTableOperationLockManager::_instance{nullptr};
ACE_Thread_Mutex KTFMTableOperationLockManager::_instanceMutex;
std::atomic<unsigned long long> KTFMTableOperationLockManager::m_nLastStamp{0};

namespace {

// The first epoch: even, so locking is on; 0 stays free to mean "no epoch" in a release.
constexpr unsigned long kFirstEpoch = 2;

}  // namespace

// Relaxed order is enough, since only uniqueness matters. The counter is static and the first
// stamp is 1, so a default handle (0) never stands: a manager made with stamp 1 that forgets one
// table goes to 2, and a manager built after it starts at 3.
unsigned long long KTFMTableOperationLockManager::newStamp() {
    return m_nLastStamp.fetch_add(1, std::memory_order_relaxed) + 1;
}

KTFMTableOperationLockManager* KTFMTableOperationLockManager::create() {
    ACE_Guard<ACE_Thread_Mutex> guard(_instanceMutex);
    // Tested again under the mutex, because another thread may have created the manager between
    // the caller's unlocked test and this point. The release store below pairs with the acquire
    // load in instance(), so a thread that sees the pointer also sees a fully built object.
    KTFMTableOperationLockManager* pManager = _instance.load(std::memory_order_relaxed);
    if (pManager == nullptr) {
        pManager = new KTFMTableOperationLockManager();
        _instance.store(pManager, std::memory_order_release);
    }
    return pManager;
}

void KTFMTableOperationLockManager::destory() {
    if (_instance.load(std::memory_order_acquire) == nullptr) {
        return;
    }
    ACE_Guard<ACE_Thread_Mutex> guard(_instanceMutex);
    // The exchange lets one caller get the pointer; a second caller that passed the unlocked test
    // gets null, and deleting null does nothing.
    delete _instance.exchange(nullptr, std::memory_order_acq_rel);
}

KTFMTableOperationLockManager::KTFMTableOperationLockManager()
    : m_cond(m_mutex), m_nEpoch(kFirstEpoch), m_lHeldMarks(0), m_nStamp(newStamp()) {}

KTFMTableOperationLockManager::~KTFMTableOperationLockManager() = default;

void KTFMTableOperationLockManager::disableLock(long flag) {
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    const unsigned long epoch = m_nEpoch.load(std::memory_order_relaxed);
    // Asking for the state already in force must leave the epoch alone: moving 2 to 3 on a
    // repeated "on" would switch locking off, since parity is the flag.
    if (isOn(epoch) == (flag != 0)) {
        return;
    }
    // A new epoch either way: switching off lets the waiters go (each re-checks the epoch under
    // the mutex before every wait, so none misses this wake-up); switching on makes every mark
    // of before stale.
    m_nEpoch.store(epoch + 1, std::memory_order_release);
    // The count covers the current epoch only. setFree does not lower it for a stale mark, so
    // without this reset marks from before the switch would keep anyHeld() true for good.
    m_lHeldMarks.store(0, std::memory_order_relaxed);
    wakeWaiters();
}

// The wait drops m_mutex while asleep and has it again on return, so anything read before may have
// changed: callers must re-read the epoch and look their entries up again. The counter lets
// wakeWaiters skip the broadcast when nobody sleeps.
void KTFMTableOperationLockManager::waitForRelease() {
    ++m_lWaiters;
    m_cond.wait();
    --m_lWaiters;
}

template <typename Tables>
void KTFMTableOperationLockManager::releaseMarks(const Tables& tables, unsigned long epoch) {
    // Takes m_mutex itself, so a caller must not hold it. A name listed twice is harmless: the
    // second setFree finds the mark no longer held and does not lower the count again.
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    for (const std::string& table : tables) {
        TableMap::iterator it = m_mapTables.find(table);
        if (it != m_mapTables.end()) {
            releaseMark(it->second, epoch);
        }
    }
    wakeWaiters();
}

void KTFMTableOperationLockManager::forget(const std::string& table) {
    TableMap::iterator it = m_mapTables.find(table);
    if (it != m_mapTables.end()) {
        // Freed before erasing so that a held table leaves the count of held marks too; otherwise
        // the count could never come back to zero in this epoch.
        setFree(it->second);
        m_mapTables.erase(it);
        m_nStamp = newStamp();  // every handle given so far may name the erased entry
    }
}

KTFMTableOperationLockManager::Mark* KTFMTableOperationLockManager::findEntry(
    const std::string& table, TableHandle& handle) {
    TableMap::iterator it = m_mapTables.find(table);
    if (it == m_mapTables.end()) {
        return nullptr;
    }
    // The pointer stays good while other names are added, because std::map does not move its
    // nodes. Only an erase can invalidate it, and forget changes the stamp for that.
    handle = TableHandle{m_nStamp, &it->second};
    return handle.m_pMark;
}

KTFMTableOperationLockManager::Mark* KTFMTableOperationLockManager::insertEntry(
    const std::string& table, TableHandle& handle) {
    // try_emplace makes no node for a name already present (most registrations).
    TableMap::iterator it = m_mapTables.try_emplace(table, Mark{LOCK_STATUS_NO_LOCK, 0, 0}).first;
    handle = TableHandle{m_nStamp, &it->second};
    return handle.m_pMark;
}

int KTFMTableOperationLockManager::registerTable(const std::string& table) {
    TableHandle handle;
    return registerTable(table, handle);
}

int KTFMTableOperationLockManager::registerTable(const std::string& table, TableHandle& handle) {
    // A registration asked for while locking is off is dropped, not kept for later: once locking
    // is on again, acquiring that name gives 0 until it is registered anew.
    if (!enabled()) {
        return 1;
    }
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    insertEntry(table, handle);
    return 1;
}

int KTFMTableOperationLockManager::registerTable(const std::list<std::string>& tables) {
    if (!enabled()) {
        return 1;
    }
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    for (const std::string& table : tables) {
        m_mapTables.try_emplace(table, Mark{LOCK_STATUS_NO_LOCK, 0, 0});
    }
    return 1;
}

int KTFMTableOperationLockManager::unregisterTable(const std::string& table) {
    if (!enabled()) {
        return 1;
    }
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    forget(table);
    return 1;
}

int KTFMTableOperationLockManager::unregisterTable(const std::list<std::string>& tables) {
    if (!enabled()) {
        return 1;
    }
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    for (const std::string& table : tables) {
        forget(table);
    }
    return 1;
}

int KTFMTableOperationLockManager::acquire(const std::string& table) {
    unsigned long epoch = 0;
    return acquire(table, epoch);
}

int KTFMTableOperationLockManager::acquire(const std::string& table, unsigned long& epoch) {
    TableHandle handle;
    return acquire(table, epoch, handle);
}

int KTFMTableOperationLockManager::acquireOne(const std::string& table, unsigned long& epoch,
                                              TableHandle& handle, bool registerFirst) {
    // A return from here leaves an odd epoch with the caller. Marks are set only in even epochs,
    // so a later release passing that epoch frees no mark.
    epoch = m_nEpoch.load(std::memory_order_acquire);
    if (!isOn(epoch)) {
        return 1;
    }
    const long holder = fmos::currentThreadId();
    {
        fmos::MutexLock guard(m_mutex);
        // Again under the mutex: nothing is registered or marked once locking is off.
        epoch = m_nEpoch.load(std::memory_order_relaxed);
        if (!isOn(epoch)) {
            return 1;
        }
        // Registered once, before any wait: a table unregistered during the wait gives 0.
        Mark* mark = registerFirst ? registeredEntry(table, handle) : entryOf(table, handle);
        while (mark != nullptr && held(*mark)) {
            waitForRelease();
            // Locking may have gone off and on during one sleep. A waiter that slept in epoch 2
            // then reads 4, finds the old mark stale and takes the table with epoch 4, the value
            // its release must pass.
            epoch = m_nEpoch.load(std::memory_order_relaxed);
            if (!isOn(epoch)) {
                return 1;
            }
            // Looked up again because the entry may have been erased during the wait; while no
            // table was forgotten the handle still stands and this costs no search.
            mark = entryOf(table, handle);
        }
        if (mark == nullptr) {
            return 0;
        }
        setHeld(*mark, holder);
    }
    if (ServerTableLocks::active()) {
        lockOnServer(table, epoch);
    }
    return 1;
}

void KTFMTableOperationLockManager::lockOnServer(const std::vector<std::string>& tables,
                                                 unsigned long epoch) {
    try {
        // The mark is already set, so at most one thread of this process per table and epoch gets
        // this far. On failure the epoch limits the clean-up: if locking was switched from 2 to 4
        // meanwhile, a mark another thread set in 4 stays.
        ServerTableLocks::instance().lock(tables, epoch);
    } catch (SAException&) {
        // Not held on the server, so not held here either: the caller learns it from the
        // exception, and the threads waiting for the tables get their turn.
        releaseMarks(tables, epoch);
        throw;
    }
}

void KTFMTableOperationLockManager::lockOnServer(const std::string& table, unsigned long epoch) {
    lockOnServer(std::vector<std::string>{table}, epoch);
}

void KTFMTableOperationLockManager::unlockOnServer(const std::string& table,
                                                   unsigned long epoch) noexcept {
    ServerTableLocks::instance().unlock(std::vector<std::string>{table}, epoch);
}

int KTFMTableOperationLockManager::acquire(const std::list<std::string>& tables) {
    unsigned long epoch = 0;
    return acquire(tables, epoch);
}

int KTFMTableOperationLockManager::acquire(const std::list<std::string>& tables,
                                           unsigned long& epoch) {
    epoch = m_nEpoch.load(std::memory_order_acquire);
    if (!isOn(epoch)) {
        return 1;
    }
    const long holder = fmos::currentThreadId();
    // Entries marked in the current pass; sized once, so a pass allocates nothing.
    std::vector<TableMap::iterator> vecMarked;
    vecMarked.reserve(tables.size());

    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    for (;;) {
        epoch = m_nEpoch.load(std::memory_order_relaxed);
        if (!isOn(epoch)) {
            return 1;
        }
        vecMarked.clear();
        bool bConflict = false;
        for (const std::string& table : tables) {
            TableMap::iterator it = m_mapTables.find(table);
            if (it == m_mapTables.end()) {
                continue;
            }
            if (!held(it->second)) {
                setHeld(it->second, holder);
                vecMarked.push_back(it);
                continue;
            }
            // A name repeated in the list finds the mark this pass set: not a conflict.
            if (std::find(vecMarked.begin(), vecMarked.end(), it) != vecMarked.end()) {
                continue;
            }
            // A table this thread took in an earlier call counts as a conflict too; only marks of
            // the current pass are exempt.
            bConflict = true;
            break;
        }
        if (!bConflict) {
            break;
        }
        // Holding some tables while waiting for others could deadlock two sets: with A marked here
        // and B held by a thread that next wants A, neither would go on. No wake-up is needed,
        // since these marks were set and cleared within one holding of the mutex and no other
        // thread saw them.
        for (TableMap::iterator it : vecMarked) {
            setFree(it->second);
        }
        waitForRelease();
    }
    if (!ServerTableLocks::active()) {
        return 1;
    }
    // The names, copied while the mutex keeps the entries in place.
    std::vector<std::string> vecNames;
    vecNames.reserve(vecMarked.size());
    for (TableMap::iterator it : vecMarked) {
        // Taken from the marked entries, not from the argument: for the list A, X, A with X
        // unregistered, only A is sent to the server, once.
        vecNames.push_back(it->first);
    }
    // Must come before the server call: that call may wait long, and its failure path takes
    // m_mutex again through releaseMarks, which would block on this thread's own hold.
    guard.release();
    lockOnServer(vecNames, epoch);
    return 1;
}

int KTFMTableOperationLockManager::release(const std::string& table) {
    return release(table, 0UL);
}

int KTFMTableOperationLockManager::release(const std::string& table, unsigned long epoch) {
    TableHandle handle;
    return release(table, epoch, handle);
}

int KTFMTableOperationLockManager::release(const std::string& table, unsigned long epoch,
                                           TableHandle& handle) {
    // Before the enabled test: a server lock taken while locking was on is freed also when the
    // holder lets go while it is off, or no other process could ever take the table.
    if (ServerTableLocks::holdsAny()) {
        unlockOnServer(table, epoch);
    }
    // The mark is left as it is. Taken in epoch 2 and let go in 3, it no longer matches once
    // locking returns in 4, and so counts as free.
    if (!enabled()) {
        return 1;
    }
    fmos::MutexLock guard(m_mutex);
    int iResult = 0;
    Mark* mark = entryOf(table, handle);
    if (mark != nullptr) {
        releaseMark(*mark, epoch);
        // Tells that the table is registered, not that a mark was freed: releasing with epoch 2 a
        // table marked in epoch 4 leaves it held and still gives 1.
        iResult = 1;
    }
    // Done even when the name was not found: unregistering wakes nobody, so a thread waiting for a
    // table forgotten meanwhile learns of it only at a wake-up such as this.
    wakeWaiters();
    return iResult;
}

int KTFMTableOperationLockManager::release(const std::list<std::string>& tables) {
    return release(tables, 0UL);
}

int KTFMTableOperationLockManager::release(const std::list<std::string>& tables,
                                           unsigned long epoch) {
    if (ServerTableLocks::holdsAny()) {
        ServerTableLocks::instance().unlock(std::vector<std::string>(tables.begin(), tables.end()),
                                            epoch);
    }
    if (!enabled()) {
        return 1;
    }
    releaseMarks(tables, epoch);
    return 1;
}

bool KTFMTableOperationLockManager::heldByCallingThreadLocked(const std::string& table) {
    const long self = fmos::currentThreadId();
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    TableMap::const_iterator it = m_mapTables.find(table);
    return it != m_mapTables.end() && heldBy(it->second, self);
}

bool KTFMTableOperationLockManager::heldByCallingThread(const std::list<std::string>& tables) {
    // Reading the count without the mutex cannot hide the caller's own hold, because a thread sees
    // its own increment and other threads' releases take off only their own marks' share.
    if (!anyHeld()) {
        return false;
    }
    const long self = fmos::currentThreadId();
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    for (const std::string& table : tables) {
        TableMap::const_iterator it = m_mapTables.find(table);
        if (it != m_mapTables.end() && heldBy(it->second, self)) {
            return true;
        }
    }
    return false;
}

// Walks the registered tables until it meets one held by this thread, so a negative answer costs a
// pass over the whole map under m_mutex; the inline anyHeld() test spares that while no table is
// held.
bool KTFMTableOperationLockManager::callingThreadHoldsAnyTableLocked() {
    const long self = fmos::currentThreadId();
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    for (const auto& entry : m_mapTables) {
        if (heldBy(entry.second, self)) {
            return true;
        }
    }
    return false;
}
