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

// One lent connection of a pool.
class FMHOST_EXPORT OrvoTransaction {
public:
    explicit OrvoTransaction(SAPooledConnection connection) : m_connection(std::move(connection)) {}

    SAPooledConnection getConn() const { return m_connection; }
    SAPooledConnection* getConnPtr() { return &m_connection; }

private:
    SAPooledConnection m_connection;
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
};
