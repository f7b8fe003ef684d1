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
namespace sqlapi {
class KeptCommands;
}
class SACommand;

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

    // A command of this connection for text that the connection keeps between uses, so that a
    // statement run again and again (a row insert) is prepared and described once: the
    // parameters keep their positions and the values last bound (bind every one before each
    // Execute). Made with type SA_CmdUnknown on first use. The reference is valid until the
    // next keptCommand call, Disconnect, Connect or the connection's end: the connection keeps
    // the 8 commands used last and destroys the others. Throws SAException as the command's
    // constructor would; never while connected.
    SACommand& keptCommand(const SAString& text);

private:
    SAClient_t m_eClient = SA_Client_NotSpecified;
    std::map<std::string, std::string> m_mapOptions;
    std::unique_ptr<sqlapi::driver::Connection> m_pDriverConnection;
    // Destroyed before the session goes (the destructor, Disconnect and Connect see to it).
    std::unique_ptr<sqlapi::KeptCommands> m_pKeptCommands;
};
