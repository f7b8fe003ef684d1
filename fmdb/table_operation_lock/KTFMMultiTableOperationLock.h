// KTFMMultiTableOperationLock: a handle naming a set of tables of the table operation lock manager.
//
// Building it registers the tables; acquire() takes them all or nothing through the manager, in
// the caller's order, and release() frees them. The object is only a list of names and the epoch
// of its last acquire: destroying it neither releases nor unregisters them. It carries no
// synchronisation of its own and belongs to one thread at a time.
#pragma once

#include <list>
#include <string>

#include "fmdb/FMDBExport.h"

class FMDB_EXPORT KTFMMultiTableOperationLock {
public:
    // Copies the list and registers its names with the manager (the result is not looked at).
    explicit KTFMMultiTableOperationLock(const std::list<std::string>& tables);
    // Copying copies the list only (not the epoch of an acquire); nothing is registered.
    KTFMMultiTableOperationLock(const KTFMMultiTableOperationLock& other);
    KTFMMultiTableOperationLock& operator=(const KTFMMultiTableOperationLock& other);
    ~KTFMMultiTableOperationLock() = default;

    // The manager's acquire(tables): waits until every registered table is free, holds them: 1.
    int acquire();
    // The manager's release(tables): frees every registered table of the list: 1. After an
    // acquire of this object it frees only the holds of that acquire (see the manager's epochs).
    int release();

private:
    std::list<std::string> m_listTables;
    unsigned long m_nEpoch = 0;  // the manager's epoch of the last acquire; 0: none
};
