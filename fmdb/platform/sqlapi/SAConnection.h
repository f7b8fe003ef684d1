// SAConnection: one session with a database through the driver of its client type.
// A connection starts in autocommit mode; BeginTrans opens a transaction that Commit or
// Rollback ends. One connection is used by one thread at a time.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "fmdb/platform/sqlapi/SAEnums.h"
#include "fmdb/platform/sqlapi/SAExport.h"
#include "fmdb/platform/sqlapi/SAString.h"

namespace sqlapi::driver {
class Connection;
}

class SQLAPI_EXPORT SAConnection {
public:
    SAConnection();
    explicit SAConnection(SAClient_t client);
    ~SAConnection();
    SAConnection(const SAConnection&) = delete;
    SAConnection& operator=(const SAConnection&) = delete;

    void setClient(SAClient_t client);
    SAClient_t Client() const { return m_eClient; }

    // Connection options handed to the driver at Connect (for SQLite "busyTimeoutMs").
    void setOption(const SAString& name, const SAString& value);
    SAString Option(const SAString& name) const;

    // Opens the session. database is the engine's address of the database (for SQLite the file
    // path, created if missing). A client given here replaces the one set before. Throws
    // SAException when no driver serves the client or the engine refuses.
    void Connect(const SAString& database, const SAString& user, const SAString& password,
                 SAClient_t client = SA_Client_NotSpecified);
    void Disconnect();
    bool isConnected() const;
    // True when the session answers; a dead session stays connected until Disconnect.
    bool isAlive() const;

    void BeginTrans();
    // Without an open transaction: nothing to commit, no error; throws when not connected.
    void Commit();
    // Without an open transaction (or when not connected): nothing to undo, no error.
    void Rollback();
    // True while a transaction is open (begun by BeginTrans or by an engine statement).
    bool isInTransaction() const;

    // The driver session for the library's own classes; throws SAException when not connected.
    sqlapi::driver::Connection& driverConnection() const;
    // Counts the sessions opened by Connect: a command prepared on an earlier session sees that
    // it must prepare again, even when the new session's object sits at the old one's address.
    unsigned long sessionSerial() const { return m_nSessionSerial; }

private:
    SAClient_t m_eClient = SA_Client_NotSpecified;
    std::map<std::string, std::string> m_mapOptions;
    std::unique_ptr<sqlapi::driver::Connection> m_pDriverConnection;
    unsigned long m_nSessionSerial = 0;
};
