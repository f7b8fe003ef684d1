// CFMConnectionGuard: the procedure every database operation of the library opens with. It
// counts the thread in, makes sure the maintainer has a pool (Init(5) on first use), takes a
// pooled transaction with the maintainer's connection-pool time-out and checks its connection.
// When any step fails it writes the lines of its form, gives back at once what it took (the
// thread is counted out too) and converts to false; the operation then returns its own failure
// value. Everything taken is given back in reverse order (connection, transaction, thread
// count) when the guard goes out of scope.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "fmdb/FMDBExport.h"
#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/platform/sqlapi/SAPooledConnection.h"
#include "fmdb/thread_limit/CFMThreadLimitSingle.h"

namespace Orvofmdb {

// The three forms differ only in their log lines:
// - FMDB_CONNECTION_GUARD: "FMDB_CONNECTION_GUARD Get database connection fail!",
//   "Get database connection throw SAException!", "Get database connection fail!";
// - FMDB_GET_DB_CONNECTION_AND_GUARD: "FMDB_GET_DB_CONNECTION_AND_GUARD init database
//   connection fail !", "Get database throw SAException!", "Get database connection fail!";
// - FMDB_CONNECTION_GUARD_ERR_RETURN_VOID: the same three prefixed with the operation's name,
//   which is also the label of the database error text.
enum EFMConnectionGuardForm {
    FMDB_CONNECTION_GUARD,
    FMDB_GET_DB_CONNECTION_AND_GUARD,
    FMDB_CONNECTION_GUARD_ERR_RETURN_VOID
};

// Built on the operation's stack, used by that thread only. Never retries; never throws an
// SAException of its own steps (they are logged). Not copyable.
class FMDB_EXPORT CFMConnectionGuard {
public:
    // file and line name the operation's call site for the thread's record; operationName is
    // used by FMDB_CONNECTION_GUARD_ERR_RETURN_VOID (for example "SAInserterHelper::execute";
    // null reads as the empty text). Exceptions other than SAException pass to the caller.
    // Inline, so that the length of a file text known where the guard is built (__FILE__) is
    // counted by the compiler, not on every call.
    CFMConnectionGuard(EFMConnectionGuardForm form, const char* file, long line,
                       const char* operationName = "")
        : CFMConnectionGuard(form, file, file != nullptr ? std::strlen(file) : 0, line,
                             operationName) {}
    // The same with the length of file given: file[0, fileLength) names the call site (file may
    // be null only when fileLength is 0).
    CFMConnectionGuard(EFMConnectionGuardForm form, const char* file, std::size_t fileLength,
                       long line, const char* operationName);
    // The members give back what they hold in the reverse order of taking: the guard's own
    // handle, the transaction, the maintainer, the thread count. Inline: every database operation
    // runs it.
    ~CFMConnectionGuard() = default;
    CFMConnectionGuard(const CFMConnectionGuard&) = delete;
    CFMConnectionGuard& operator=(const CFMConnectionGuard&) = delete;

    // True when the guard holds a connected connection.
    bool isConnected() const { return m_bConnected; }
    explicit operator bool() const { return m_bConnected; }

    // The maintainer the guard took its pool from, held for the guard's scope (a destroy() of
    // another thread meanwhile does not free it): the operation reads the data source and the
    // client type from it.
    CDBMaintain* maintainer() const { return m_maintainer.get(); }

    // The guarded connection (null when the guard failed).
    SAConnection* ptr() const { return m_pConnection->ptr(); }
    SAConnection* operator->() const { return m_pConnection->ptr(); }
    // The guard's own handle on the guarded connection (empty when the guard failed), which the
    // caller may copy or change: made on the first call, as a copy of the held transaction's
    // handle, so that a change never reaches the pool's.
    SAPooledConnection& connection() {
        if (m_pConnection != &m_ownConnection) {
            m_ownConnection = *m_pConnection;
            m_pConnection = &m_ownConnection;
        }
        return m_ownConnection;
    }

private:
    // A failed step gives back at once what was taken: connection, transaction, thread count.
    void giveBack();

    CFMThreadLimitSingle m_limiter;
    CDBMaintainHold m_maintainer;
    std::optional<FMAutoTransaction> m_transaction;
    // The guarded connection's handle: the held transaction's (which keeps the connection for
    // the guard's scope, so the guard needs no copy of its own), or m_ownConnection once
    // connection() made it, and while the guard holds no connection.
    SAPooledConnection m_ownConnection;
    SAPooledConnection* m_pConnection = &m_ownConnection;
    bool m_bConnected = false;
};

}  // namespace Orvofmdb
