// FMAutoTransaction: one pooled transaction of a host connection pool, taken when the object is
// built and given back when it is destroyed.
#pragma once

#include "fmdb/FMDBExport.h"
#include "fmdb/platform/host/OrvoDBConnPool.h"
#include "fmdb/platform/sqlapi/SAPooledConnection.h"

// Owns at most one transaction of m_pPool for its scope and belongs to the thread that built it.
// It cannot be copied: moving hands the transaction over and leaves the source without one, so
// a transaction is given back exactly once. Takes no lock; the pool is thread-safe.
class FMDB_EXPORT FMAutoTransaction {
public:
    // Asks pool for a transaction, waiting at most timeout seconds (0: as long as it takes).
    // A null pool, a pool that gives none, or an SAException from the pool leaves the object
    // without a transaction; the first and the last are logged. Throws nothing of its own.
    FMAutoTransaction(OrvoDBConnPool* pool, unsigned int timeout);
    // Gives the transaction back to its pool. Inline, as release(): every database operation
    // runs it.
    virtual ~FMAutoTransaction() { release(); }

    FMAutoTransaction(const FMAutoTransaction&) = delete;
    FMAutoTransaction& operator=(const FMAutoTransaction&) = delete;
    // Take over other's transaction; other is left without one. Assignment first gives back
    // the transaction this object held.
    FMAutoTransaction(FMAutoTransaction&& other) noexcept;
    FMAutoTransaction& operator=(FMAutoTransaction&& other) noexcept;

    // The transaction's pooled connection. Without a transaction both throw SAException -1
    // "FMAutoTransaction::getConn: not enough connections.". The pointer is valid while this
    // object holds the transaction. Inline: every database operation asks for it.
    SAPooledConnection getConn() {
        if (m_pTrans == nullptr)
            throwNoTransaction();
        return m_pTrans->getConn();
    }
    SAPooledConnection* getConnPtr() {
        if (m_pTrans == nullptr)
            throwNoTransaction();
        return m_pTrans->getConnPtr();
    }
    // The transaction, or null.
    OrvoTransaction* getTrans() { return m_pTrans; }

private:
    // The SAException of getConn and getConnPtr without a transaction.
    [[noreturn]] static void throwNoTransaction();

    void release() noexcept {
        if (m_pTrans != nullptr && m_pPool != nullptr)
            m_pPool->releaseTransaction(*m_pTrans);
        m_pTrans = nullptr;
    }

    OrvoTransaction* m_pTrans;
    OrvoDBConnPool* m_pPool;
};
