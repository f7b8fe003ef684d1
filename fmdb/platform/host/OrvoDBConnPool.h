// The connection pool and its transactions. A pool opens `init` connections, grows to `max`,
// keeps at least `keep` idle and closes idle connections above `keep` after `timeout` seconds.
// getTransaction hands out a checked connection (a dead one is reopened first) and
// releaseTransaction takes it back, ending the statements its user left running and rolling
// back a transaction its user left open.
// Thread-safe.
#pragma once

#include <ace/Time_Value.h>

#include <memory>

#include "fmdb/platform/host/HostExport.h"
#include "fmdb/platform/sqlapi/SADataSource.h"
#include "fmdb/platform/sqlapi/SAPooledConnection.h"

namespace fmhost {
class ConnPool;
}

// One lent connection of a pool.
class FMHOST_EXPORT OrvoTransaction {
public:
    explicit OrvoTransaction(SAPooledConnection connection) : m_connection(std::move(connection)) {}

    SAPooledConnection getConn() const { return m_connection; }
    SAPooledConnection* getConnPtr() { return &m_connection; }

private:
    friend class fmhost::ConnPool;

    SAPooledConnection m_connection;
    // The pool that made the transaction and its record there, set before the transaction is
    // first lent and never changed: giving it back finds its record without a search.
    const void* m_pLender = nullptr;
    void* m_pLenderRecord = nullptr;
};

// The figures of a pool: the counts of now, and the totals since the pool opened. Read in one
// call under the pool's lock, so the counts agree with one another.
struct OrvoDBConnPoolStats {
    unsigned int m_nOpen = 0;                 // connections open, lent or idle
    unsigned int m_nLent = 0;                 // connections lent to callers
    unsigned int m_nIdle = 0;                 // open connections nobody holds
    unsigned int m_nWaiting = 0;              // callers waiting for a connection
    unsigned long long m_nCheckouts = 0;      // connections handed out
    unsigned long long m_nWaits = 0;          // getTransaction calls that had to wait
    unsigned long long m_nTimeouts = 0;       // getTransaction calls that got none in time
    unsigned long long m_nLongestWaitUs = 0;  // longest of those waits, in microseconds
    unsigned long long m_nReplaced = 0;       // connections found dead and reopened
};

class FMHOST_EXPORT OrvoDBConnPool {
public:
    virtual ~OrvoDBConnPool();

    // Waits at most *wait (relative) for a free connection, forever for a null wait; null when
    // none came. Throws SAException when a connection cannot be opened.
    virtual OrvoTransaction* getTransaction(const ACE_Time_Value* wait) = 0;
    // Gives a transaction of this pool back; the pointer is invalid afterwards.
    virtual void releaseTransaction(const OrvoTransaction& transaction) = 0;
    virtual SADataSource* getDatabase() = 0;
    // Transactions in use.
    virtual unsigned int getCurrentTransCount() = 0;
    // Connections open, in use or idle.
    virtual unsigned int getOpenConnectionCount() = 0;
    // A new connection with the pool's settings that belongs to the caller alone: it is not one
    // of the pool's and not counted by it. Throws SAException when it cannot be opened (the base
    // class opens none: SA_Library_Error).
    virtual std::unique_ptr<SAConnection> openConnection();
    // The pool's figures in one call; cheap enough to read at any rate. A pool that keeps no
    // totals gives the two counts above and zeros.
    virtual OrvoDBConnPoolStats getStatistics();
};
