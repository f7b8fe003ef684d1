// The table operation lock manager: registration, single and all-or-nothing set acquisition.
#include "fmdb/table_operation_lock/KTFMTableOperationLockManager.h"

#include <ace/Guard_T.h>

#include <algorithm>
#include <vector>

#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/table_operation_lock/ServerTableLocks.h"

const long KTFMTableOperationLockManager::LOCK_STATUS_NO_LOCK = 0;
const long KTFMTableOperationLockManager::LOCK_STATUS_READ = 1;
const long KTFMTableOperationLockManager::LOCK_STATUS_WRITE = 2;

std::atomic<KTFMTableOperationLockManager*> KTFMTableOperationLockManager::_instance{nullptr};
ACE_Thread_Mutex KTFMTableOperationLockManager::_instanceMutex;

KTFMTableOperationLockManager* KTFMTableOperationLockManager::instance() {
    KTFMTableOperationLockManager* pManager = _instance.load(std::memory_order_acquire);
    if (pManager == nullptr) {
        ACE_Guard<ACE_Thread_Mutex> guard(_instanceMutex);
        pManager = _instance.load(std::memory_order_relaxed);
        if (pManager == nullptr) {
            pManager = new KTFMTableOperationLockManager();
            _instance.store(pManager, std::memory_order_release);
        }
    }
    return pManager;
}

void KTFMTableOperationLockManager::destory() {
    if (_instance.load(std::memory_order_acquire) == nullptr) {
        return;
    }
    ACE_Guard<ACE_Thread_Mutex> guard(_instanceMutex);
    delete _instance.exchange(nullptr, std::memory_order_acq_rel);
}

KTFMTableOperationLockManager::KTFMTableOperationLockManager() : m_cond(m_mutex), m_lEnabled(1) {}

KTFMTableOperationLockManager::~KTFMTableOperationLockManager() = default;

void KTFMTableOperationLockManager::disableLock(long flag) {
    m_lEnabled.store(flag, std::memory_order_release);
    if (flag == 0) {
        // Waiters re-check the flag under the mutex before every wait, so taking it here means
        // none of them can miss this wake-up.
        ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
        m_cond.broadcast();
    }
}

int KTFMTableOperationLockManager::registerTable(const std::string& table) {
    if (!enabled()) {
        return 1;
    }
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    m_mapTables.emplace(table, LOCK_STATUS_NO_LOCK);
    return 1;
}

int KTFMTableOperationLockManager::registerTable(const std::list<std::string>& tables) {
    if (!enabled()) {
        return 1;
    }
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    for (const std::string& table : tables) {
        m_mapTables.emplace(table, LOCK_STATUS_NO_LOCK);
    }
    return 1;
}

int KTFMTableOperationLockManager::unregisterTable(const std::string& table) {
    if (!enabled()) {
        return 1;
    }
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    m_mapTables.erase(table);
    return 1;
}

int KTFMTableOperationLockManager::unregisterTable(const std::list<std::string>& tables) {
    if (!enabled()) {
        return 1;
    }
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    for (const std::string& table : tables) {
        m_mapTables.erase(table);
    }
    return 1;
}

int KTFMTableOperationLockManager::acquire(const std::string& table) {
    if (!enabled()) {
        return 1;
    }
    {
        ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
        for (;;) {
            TableMap::iterator it = m_mapTables.find(table);
            if (it == m_mapTables.end()) {
                return 0;
            }
            if (it->second == LOCK_STATUS_NO_LOCK) {
                it->second = LOCK_STATUS_WRITE;
                break;
            }
            if (!enabled()) {
                return 1;
            }
            m_cond.wait();
        }
    }
    if (ServerTableLocks::active()) {
        lockOnServer(std::vector<std::string>{table});
    }
    return 1;
}

void KTFMTableOperationLockManager::lockOnServer(const std::vector<std::string>& tables) {
    try {
        ServerTableLocks::instance().lock(tables);
    } catch (SAException&) {
        // Not held on the server, so not held here either: the caller learns it from the
        // exception, and the threads waiting for the tables get their turn.
        ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
        for (const std::string& table : tables) {
            TableMap::iterator it = m_mapTables.find(table);
            if (it != m_mapTables.end()) {
                it->second = LOCK_STATUS_NO_LOCK;
            }
        }
        m_cond.broadcast();
        throw;
    }
}

int KTFMTableOperationLockManager::acquire(const std::list<std::string>& tables) {
    if (!enabled()) {
        return 1;
    }
    // Entries marked in the current pass; sized once, so a pass allocates nothing.
    std::vector<TableMap::iterator> vecMarked;
    vecMarked.reserve(tables.size());

    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    for (;;) {
        vecMarked.clear();
        bool bConflict = false;
        for (const std::string& table : tables) {
            TableMap::iterator it = m_mapTables.find(table);
            if (it == m_mapTables.end()) {
                continue;
            }
            if (it->second == LOCK_STATUS_NO_LOCK) {
                it->second = LOCK_STATUS_WRITE;
                vecMarked.push_back(it);
                continue;
            }
            // A name repeated in the list finds the mark this pass set: not a conflict.
            if (std::find(vecMarked.begin(), vecMarked.end(), it) != vecMarked.end()) {
                continue;
            }
            bConflict = true;
            break;
        }
        if (!bConflict) {
            break;
        }
        for (TableMap::iterator it : vecMarked) {
            it->second = LOCK_STATUS_NO_LOCK;
        }
        if (!enabled()) {
            return 1;
        }
        m_cond.wait();
    }
    if (!ServerTableLocks::active()) {
        return 1;
    }
    // The names, copied while the mutex keeps the entries in place.
    std::vector<std::string> vecNames;
    vecNames.reserve(vecMarked.size());
    for (TableMap::iterator it : vecMarked) {
        vecNames.push_back(it->first);
    }
    guard.release();
    lockOnServer(vecNames);
    return 1;
}

int KTFMTableOperationLockManager::release(const std::string& table) {
    if (!enabled()) {
        return 1;
    }
    if (ServerTableLocks::instance().holdsAny()) {
        ServerTableLocks::instance().unlock(std::vector<std::string>{table});
    }
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    int iResult = 0;
    TableMap::iterator it = m_mapTables.find(table);
    if (it != m_mapTables.end()) {
        it->second = LOCK_STATUS_NO_LOCK;
        iResult = 1;
    }
    m_cond.broadcast();
    return iResult;
}

int KTFMTableOperationLockManager::release(const std::list<std::string>& tables) {
    if (!enabled()) {
        return 1;
    }
    if (ServerTableLocks::instance().holdsAny()) {
        ServerTableLocks::instance().unlock(std::vector<std::string>(tables.begin(), tables.end()));
    }
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    for (const std::string& table : tables) {
        TableMap::iterator it = m_mapTables.find(table);
        if (it != m_mapTables.end()) {
            it->second = LOCK_STATUS_NO_LOCK;
        }
    }
    m_cond.broadcast();
    return 1;
}
