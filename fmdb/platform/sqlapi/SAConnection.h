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
    bool isConnected() const { return m_pDriverConnection != nullptr; }
    // True when the session answers; a dead session stays connected until Disconnect.
    bool isAlive() const;

    // Transactions. When the engine rolls back by itself a transaction begun here or by a
    // statement (after a full disk, an I/O error, a trigger's RAISE(ROLLBACK)), the connection
    // keeps it as an aborted transaction until Rollback: isInTransaction() stays true, and every
    // statement, BeginTrans and Commit throw SAException (SA_DBMS_API_Error, a text saying the
    // transaction was rolled back), so no statement runs outside the transaction the caller
    // believes open and no commit reports success for work that is gone.
    void BeginTrans();
    // Without an open transaction: nothing to commit, no error; throws when not connected or
    // when the transaction was aborted (see above).
    void Commit();
    // Without an open transaction (or when not connected): nothing to undo, no error. Ends an
    // aborted transaction too.
    void Rollback();
    // True while a transaction is open (begun by BeginTrans or by an engine statement), an
    // aborted one included.
    bool isInTransaction() const;
    // Ends every statement still running on the connection (open cursors and what they hold on
    // the engine, such as SQLite's read snapshot) and its open batch, whose rows are undone; the
    // pool calls it when the connection comes back. A batch command's next chunk or Execute then
    // throws SAException. The next FetchNext of a command whose cursor was open throws SAException,
    // and the cursor is at its end from then on; executed again, the command runs as usual. Leaves
    // the transaction as it is; never throws; nothing to do when not connected.
    void ResetStatements() noexcept;

    // text with its letters in the case in which the engine stores an identifier written unquoted
    // (SQLite: as given; PostgreSQL: ASCII letters lower-cased), LIKE patterns over names
    // included. Throws SAException when not connected.
    SAString unquotedIdentifierCase(const SAString& text) const;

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
    // Taken anew from a process-wide count whenever keptCommand makes a command (which may push
    // one out); 0 after Disconnect, Connect and on a new connection. While it reads as it did
    // when keptCommand returned a command, that command still stands, also across keptCommand
    // calls for other texts: a caller may keep it without looking its text up again.
    unsigned long keptCommandsGeneration() const { return m_nKeptGeneration; }

    // Counts the sessions opened by Connect, so a command tells a new session from the one it
    // prepared on even when the new one reuses the old one's address.
    unsigned long sessionSerial() const { return m_nSessionSerial; }
    // Whether the session of serial is the one open now: a command prepared on it may run.
    bool isSessionOpen(unsigned long serial) const {
        return m_pDriverConnection != nullptr && m_nSessionSerial == serial;
    }

private:
    SAClient_t m_eClient = SA_Client_NotSpecified;
    std::map<std::string, std::string> m_mapOptions;
    std::unique_ptr<sqlapi::driver::Connection> m_pDriverConnection;
    // Destroyed before the session goes (the destructor, Disconnect and Connect see to it).
    std::unique_ptr<sqlapi::KeptCommands> m_pKeptCommands;
    unsigned long m_nKeptGeneration = 0;
    unsigned long m_nSessionSerial = 0;
};
