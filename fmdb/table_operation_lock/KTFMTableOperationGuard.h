// KTFMTableOperationGuard: holds one table's operation lock for the scope of a block.
//
// Both constructors acquire (waiting while another holder keeps the table); the destructor
// releases what the guard still holds and then deletes the lock if the guard built it. A guard
// over a table the manager does not know ends with locked() 0 and holds nothing. The guard
// carries no synchronisation of its own and belongs to one thread at a time. Nothing is thrown
// except std::bad_alloc when the guard builds its own lock.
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

#include <string>

#include "fmdb/FMDBExport.h"
#include "fmdb/table_operation_lock/KTFMTableOperationLock.h"
#include "fmdb/table_operation_lock/OperationGuardState.h"

class FMDB_EXPORT KTFMTableOperationGuard {
public:
    // Builds and owns a lock of table, which registers the table and acquires it (in one call of
    // the manager).
    explicit KTFMTableOperationGuard(const std::string& table);
    // Acquires the caller's lock, which must outlive the guard; the guard does not delete it.
    explicit KTFMTableOperationGuard(KTFMTableOperationLock& lock);
    KTFMTableOperationGuard(KTFMTableOperationGuard&& other) noexcept;
    KTFMTableOperationGuard& operator=(KTFMTableOperationGuard&& other) noexcept;
    KTFMTableOperationGuard(const KTFMTableOperationGuard&) = delete;
    KTFMTableOperationGuard& operator=(const KTFMTableOperationGuard&) = delete;
    // Releases what the guard still holds, then deletes an owned lock.
    ~KTFMTableOperationGuard() = default;

    // Takes the table again after a release: the lock's acquire() result (1 held, 0 not
    // registered). Already holding: returns 1 at once.
    int acquire();
    // Not holding: 0, nothing done. Holding: locked() becomes 0 and the lock's release() result
    // is returned.
    int release();
    // 1 while the guard holds its table, else 0.
    int locked() const { return m_state.locked(); }

private:
    // After a move: the state points at the source's lock kept in place; take that lock over.
    void takeOwnLockFrom(KTFMTableOperationGuard& other) noexcept;

    // The lock a guard built from a name owns, kept in place so that a guard costs no allocation
    // (m_state points at it and does not delete it); unused, with an empty name, by a guard over
    // the caller's lock. Declared before m_state, so that it outlives m_state's release.
    KTFMTableOperationLock m_ownLock;
    OperationGuardState<KTFMTableOperationLock> m_state;
};
