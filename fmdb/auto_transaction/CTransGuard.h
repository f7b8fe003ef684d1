// CTransGuard: a database transaction on a caller's pooled connection, rolled back when the
// guard ends unless the caller committed it.
#pragma once

#include "fmdb/FMDBExport.h"
#include "fmdb/platform/sqlapi/SAPooledConnection.h"

namespace Orvofmdb {

// The guard does not own the connection, which must outlive it, and belongs to one thread. No
// operation lets an exception out: failures of BEGIN, COMMIT and ROLLBACK (and a null connection,
// treated as such a failure) are logged at level 5, module 16, and swallowed.
class FMDB_EXPORT CTransGuard {
public:
    explicit CTransGuard(SAPooledConnection* conn);
    // Rolls back a transaction this guard began and did not commit.
    ~CTransGuard();

    // Begins a transaction unless this guard has one open.
    void begin_tran();
    // Commits on the connection, whether or not this guard began a transaction. True when the
    // commit succeeded (also when there was nothing to commit). False when it failed (logged as
    // "CTransGuard::commit_tran>> %s!"), a transaction that the database had already rolled back
    // by itself included: the guard then rolls back what is still open on the connection (logged
    // as the destructor's rollback is), so no transaction stays open. Throws nothing.
    bool commit_tran();

private:
    SAConnection* connection() const;
    // Rolls back the guard's transaction, or one still open on the connection, and logs it or its
    // failure; the guard is idle once the rollback succeeded.
    void rollback() noexcept;

    SAPooledConnection* m_pConn;
    bool m_bInTrans;
};

}  // namespace Orvofmdb
