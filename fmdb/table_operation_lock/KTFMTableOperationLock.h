// KTFMTableOperationLock: a handle naming one table of the table operation lock manager.
//
// Building it registers the table; acquire() and release() forward to the manager. The object is
// only a name and the epoch of its last acquire: destroying it neither releases nor unregisters
// the table. It carries no synchronisation of its own and belongs to one thread at a time.
#pragma once

#include <string>

#include "fmdb/FMDBExport.h"
#include "fmdb/table_operation_lock/KTFMTableOperationLockManager.h"

class FMDB_EXPORT KTFMTableOperationLock {
public:
    // Copies the name and registers it with the manager (the result is not looked at).
    explicit KTFMTableOperationLock(const std::string& table);
    // Copying copies the name only (not the epoch of an acquire); nothing is registered.
    KTFMTableOperationLock(const KTFMTableOperationLock& other);
    KTFMTableOperationLock& operator=(const KTFMTableOperationLock& other);
    ~KTFMTableOperationLock() = default;

    // The manager's acquire(name): 1 held (after waiting while held elsewhere), 0 not registered.
    int acquire();
    // The manager's release(name): 1 freed, 0 not registered. After an acquire of this object
    // it frees only the hold of that acquire (see the manager's epochs), so a hold from before
    // locking was switched off and on frees no table that another caller took since. Inline:
    // every guard's release and end comes here.
    int release() {
        const unsigned long epoch = m_nEpoch;
        m_nEpoch = 0;
        return KTFMTableOperationLockManager::instance()->release(m_strTable, epoch, m_handle);
    }
    // Registers the table (nothing to do while the lock's entry with the manager stands, as it
    // does for a lock used again and again) and acquires it in one call of the manager, as
    // building the lock from the name and calling acquire() would: the acquire's result.
    int registerAndAcquire() {
        return KTFMTableOperationLockManager::instance()->registerAndAcquire(m_strTable, m_nEpoch,
                                                                             m_handle);
    }

private:
    // The guard built from a name keeps its lock in place and builds it with these.
    friend class KTFMTableOperationGuard;
    struct SUnregistered {};
    // Copies the name only; registerAndAcquire registers it.
    KTFMTableOperationLock(const std::string& table, SUnregistered) : m_strTable(table) {}
    // With an empty name: the unused lock of a guard over the caller's lock, which every such
    // guard builds, so inline and without a string to copy.
    explicit KTFMTableOperationLock(SUnregistered) {}
    // Exchanges name, epoch and entry with other (a guard handing its lock over).
    void swap(KTFMTableOperationLock& other) noexcept;

    std::string m_strTable;
    unsigned long m_nEpoch = 0;  // the manager's epoch of the last acquire; 0: none
    // The table's entry with the manager, from the registration (not copied: a copy looks the
    // name up on its first use).
    KTFMTableOperationLockManager::TableHandle m_handle;
};
