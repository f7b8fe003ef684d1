// KTFMMultiTableOperationGuard: holds a set of tables' operation locks for the scope of a block.
//
// Both constructors acquire the whole set, all or nothing (waiting, without holding any of the
// tables, while another holder keeps one of them); the destructor releases what the guard still
// holds and then deletes the lock if the guard built it. Unregistered names are skipped, so a
// built guard always reports locked() 1. The guard carries no synchronisation of its own and
// belongs to one thread at a time. Nothing is thrown except std::bad_alloc when the guard builds
// its own lock.
//
// Order with connections: the library's operations take their pooled connection first and then
// their table lock. While a guard of yours is held, do not call a library operation or build an
// FMAutoTransaction: on a table you hold, the operation fails at once with a line instead of
// waiting for ever for your own lock; on another table it can wait the whole pool time-out while
// other threads hold the pool's connections and wait for your table (the first such call of a
// thread logs a warning). Take the connection first, then the guard.
//
// Choices made here:
//  - acquire() on a guard that already holds returns 1 without asking the manager, whose lock is
//    not re-entrant and would make the guard wait for itself.
//  - Guards are not copyable. Assignment and construction hand a guard over (move): the target
//    first releases what it holds and deletes a lock it owns, then takes the source's lock
//    pointer, ownership flag and locked state; the source is left empty (no lock, not owning,
//    locked() 0), so every lock is released once and deleted once. acquire() on an empty guard
//    returns 0.
#pragma once

#include <list>
#include <string>

#include "fmdb/FMDBExport.h"
#include "fmdb/table_operation_lock/OperationGuardState.h"

class KTFMMultiTableOperationLock;

class FMDB_EXPORT KTFMMultiTableOperationGuard {
public:
    // Builds and owns a KTFMMultiTableOperationLock(tables), which registers the tables, then
    // acquires them.
    explicit KTFMMultiTableOperationGuard(const std::list<std::string>& tables);
    // Acquires the caller's lock, which must outlive the guard; the guard does not delete it.
    explicit KTFMMultiTableOperationGuard(KTFMMultiTableOperationLock& lock);
    KTFMMultiTableOperationGuard(KTFMMultiTableOperationGuard&& other) noexcept;
    KTFMMultiTableOperationGuard& operator=(KTFMMultiTableOperationGuard&& other) noexcept;
    KTFMMultiTableOperationGuard(const KTFMMultiTableOperationGuard&) = delete;
    KTFMMultiTableOperationGuard& operator=(const KTFMMultiTableOperationGuard&) = delete;
    // Releases what the guard still holds, then deletes an owned lock.
    ~KTFMMultiTableOperationGuard();

    // Takes the set again after a release: the lock's acquire() result (1). Already holding:
    // returns 1 at once.
    int acquire();
    // Not holding: 0, nothing done. Holding: locked() becomes 0 and the lock's release() result
    // is returned.
    int release();
    // 1 while the guard holds its tables, else 0.
    int locked() const { return m_state.locked(); }

private:
    OperationGuardState<KTFMMultiTableOperationLock> m_state;
};
